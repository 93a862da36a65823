// Where the JSON Lines go (--jsonl): standard output, a file that exists and is no regular file
// (written directly), or a regular file replaced through a temporary file once the run is
// complete. The lines are handed to the system straight from the workers' buffers, many in one
// call. Failures come back as one line for the run to say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"
#include "common/platform.hpp"
#include "index/outputs/json_line.hpp"

namespace belvane {

enum class output_kind { none, standard_output, direct, replacement };

struct jsonl_output {
    output_kind kind = output_kind::none;
    std::string name;  // for messages
    std::FILE* stream = nullptr;  // standard output, `direct_file` or `file`'s stream
    file_stream direct_file;      // the file that is no regular file, open while `direct`
    replacement_file file;
    int descriptor = -1;  // the lines are written to it directly, never through `stream`
    bool failed = false;
};

// Lines handed to the system in one call: POSIX guarantees at least 16, Linux takes 1024.
inline constexpr std::size_t lines_per_write = 256;

// JSON lines gathered for one call of the system.
struct line_batch {
    std::array<output_piece, lines_per_write> pieces;
    std::size_t count = 0;
};

// Opens the output `given_path` names ("-": standard output; empty: none). False with
// "PATH: reason" in `message`.
bool open_jsonl(jsonl_output& out, const std::string& given_path, std::string& message);

// True while lines are to be written: there is an output and no write to it has failed.
inline bool jsonl_writing(const jsonl_output& out) {
    return out.kind != output_kind::none && !out.failed;
}

// Adds a line to the batch, which stays in place until it is flushed. True when the batch is
// full and must be flushed now.
inline bool add_line(line_batch& batch, json_line& line) {
    batch.pieces[batch.count++] = {line.units.data(), line.length};
    return batch.count == batch.pieces.size();
}

// Writes the batch and empties it. False on the output's first failure, with one line in
// `message` (empty when a failure was told before).
bool flush_lines(jsonl_output& out, line_batch& batch, std::string& message);

// Ends the JSON Lines: a replaced file is renamed into place only when every line reached it;
// when the run stopped before its end (`stop` says why: "interrupted", "stopped"; nullptr when
// it did not) it keeps its temporary name, so that nothing incomplete looks complete, and
// `note` says where the lines are. Once renamed, the temporary files that earlier runs left
// beside it (killed or stopped, last changed before `leftovers_before_ns`) are removed, and
// `note` says how many. False with `failure` (empty when it was told before) when the output
// failed.
bool close_jsonl(jsonl_output& out, const char* stop, std::int64_t leftovers_before_ns, std::string& note,
                 std::string& failure);

}  // namespace belvane
