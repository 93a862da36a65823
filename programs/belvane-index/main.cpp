// belvane-index: every MOD module of a collection in one run, as JSON Lines and reports.
#include <clocale>

#include "common/platform.hpp"
#include "programs/belvane-index/index_command_line.hpp"

int main(int argc, char* argv[]) {
    belvane::prepare_standard_streams();
    // libarchive converts member names to the locale's character set, and in the "C" locale
    // it gives up on every name beyond ASCII; in UTF-8 the names come through whole.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return belvane::run_index_command_line(belvane::program_arguments(argc, argv));
}
