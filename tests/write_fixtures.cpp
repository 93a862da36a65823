// Writes the test modules into a folder, for checks that run another build of the tool on
// them (the Windows program under Wine):  write_fixtures <folder>
#include <cstdio>
#include <string>

#include "tests/fixtures.hpp"

namespace {

bool write(const std::string& path, const module_builder& module) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = module.bytes.empty() ||
                         std::fwrite(module.bytes.data(), 1, module.bytes.size(), out) ==
                             module.bytes.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixtures <folder>\n");
        return 1;
    }
    const std::string folder = std::string(argv[1]) + "/";
    for (const named_module& fixture : named_fixtures()) {
        if (!write(folder + fixture.name, fixture.module)) {
            std::fprintf(stderr, "write_fixtures: cannot write %s%s\n", folder.c_str(), fixture.name.c_str());
            return 1;
        }
    }
    return 0;
}
