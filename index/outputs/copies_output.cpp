// `belvane-index --db FILE --copies`: the files the rule of the kept file does not keep, as TSV
// on standard output, read from the database alone. Nothing is deleted or moved.
#include <cerrno>
#include <cstdio>

#include "common/file_replacement.hpp"
#include "common/platform.hpp"
#include "common/text_encoding.hpp"
#include "database/reading/kept_files.hpp"
#include "index/index.hpp"

namespace belvane {

int write_copies(const std::string& database, const std::vector<std::string>& prefer) {
    database_reading reading;
    std::string reason;
    std::vector<copy_line> lines;
    if (!open_database_reading(reading, database, reason) ||
        !read_copy_lines(reading, prefer, lines, reason)) {
        close_database_reading(reading);
        write_message_line(terminal_text(reason));
        return 2;
    }
    close_database_reading(reading);
    std::string out;
    for (const copy_line& line : lines) {
        append_copy_line(out, line, prefer);
        if (out.size() < (1U << 16)) continue;
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
        out.clear();
    }
    errno = 0;
    if ((!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) ||
        std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        write_message_line("--copies: cannot write to standard output: " + reason_of(errno));
        return 2;
    }
    return 0;
}

}  // namespace belvane
