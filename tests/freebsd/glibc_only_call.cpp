// A program that calls fopen64, which glibc has and FreeBSD's libc does not (FreeBSD's off_t is
// 64 bits wide everywhere): the FreeBSD link check must reject it, and only it. The C++ runtime
// symbols that the string needs are accepted as usual.
#include <cstdio>
#include <string>

extern "C" std::FILE* fopen64(const char* path, const char* mode);

int main(int argc, char* argv[]) {
    std::string report_path = argc > 1 ? argv[1] : "module.mod";
    report_path += ".txt";
    std::FILE* report = fopen64(report_path.c_str(), "wb");
    return report == nullptr ? 2 : 0;
}
