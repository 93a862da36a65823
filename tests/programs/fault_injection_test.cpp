// System-call faults, one at a time, under strace: every call the program makes after start-up
// is made to fail, and then to kill the program, in turn. Whatever fails, the module is never
// changed, the report path holds the old report or the complete new one, and a failure never
// passes for a report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/run_tool.hpp"

namespace fs = std::filesystem;

namespace {

const std::string tool = BELVANE_PATH;

struct traced_call {
    std::string name;
    int ordinal = 0;  // 1 for the first call of this name in the whole run, as strace counts
    std::string line;
};

// The calls of a trace written with `strace -f -o`, from the first one that names the module
// on: what comes before is the runtime's start-up, before the program's own code runs.
std::vector<traced_call> calls_after_start(const std::string& trace, const std::string& module) {
    std::vector<traced_call> calls;
    std::map<std::string, int> seen;
    bool started = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // "PID  name(arguments) = result", the process id padded with spaces.
        const std::size_t name_start = line.find_first_not_of(' ', line.find(' '));
        const std::size_t name_end = line.find('(', name_start);
        if (name_start == std::string::npos || name_end == std::string::npos) continue;
        const std::string name = line.substr(name_start, name_end - name_start);
        if (name.empty() || name.find_first_of(" -+") != std::string::npos) continue;
        const int ordinal = ++seen[name];
        // The program's arguments name the module too; its first own call comes after them.
        started = started || (name != "execve" && line.find("\"" + module + "\"") != std::string::npos);
        if (started && name != "exit_group") calls.push_back({name, ordinal, line});
    }
    return calls;
}

// An error that the call can really return, so that the program meets the failure it would
// meet on a real machine.
std::string fitting_error(const std::string& call) {
    static const std::map<std::string, std::string> errors = {
        {"read", "EIO"},        {"pread64", "EIO"},      {"write", "ENOSPC"},
        {"writev", "ENOSPC"},   {"openat", "EACCES"},    {"open", "EACCES"},
        {"newfstatat", "EACCES"}, {"fstat", "EIO"},      {"statx", "EACCES"},
        {"lseek", "EINVAL"},    {"close", "EIO"},        {"fsync", "EIO"},
        {"fdatasync", "EIO"},   {"rename", "EACCES"},    {"renameat", "EACCES"},
        {"renameat2", "EACCES"}, {"unlink", "EACCES"},   {"unlinkat", "EACCES"},
        {"fcntl", "EINVAL"},    {"brk", "ENOMEM"},       {"mmap", "ENOMEM"},
        {"munmap", "EINVAL"},   {"mremap", "ENOMEM"},    {"mprotect", "ENOMEM"},
        {"madvise", "EINVAL"},  {"getrandom", "EAGAIN"},
    };
    const auto found = errors.find(call);
    return found != errors.end() ? found->second : "EPERM";
}

// The calls that act on the report's temporary file, from its exclusive creation to its rename:
// a failure of any of them must end with status 2, never with a report that looks complete.
std::set<std::size_t> calls_on_the_new_report(const std::vector<traced_call>& calls) {
    std::set<std::size_t> on_report;
    std::string descriptor;  // while the temporary file is open
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const traced_call& call = calls[i];
        if (call.name == "openat" && call.line.find("O_EXCL") != std::string::npos) {
            descriptor = call.line.substr(call.line.rfind("= ") + 2);
            on_report.insert(i);
        } else if (call.name == "rename" && call.line.find(".txt.tmp") != std::string::npos) {
            on_report.insert(i);
        } else if (!descriptor.empty() &&
                   (call.name == "write" || call.name == "close") &&
                   (call.line.find(call.name + "(" + descriptor + ",") != std::string::npos ||
                    call.line.find(call.name + "(" + descriptor + ")") != std::string::npos)) {
            on_report.insert(i);
            if (call.name == "close") descriptor.clear();
        }
    }
    return on_report;
}

bool strace_works() {
    return std::system("strace -qq -o /dev/null true > /dev/null 2>&1") == 0;
}

struct sweep_setup {
    std::vector<std::uint8_t> module;
    std::string old_report = "the report of an earlier run\n";
    std::string clean_report;
};

// A fresh folder with the module and the old report; the module's name is fixed so that the
// traces of every run agree.
void lay_out(const scratch_folder& folder, const sweep_setup& setup) {
    write_file(folder.path / "song.mod", setup.module);
    write_file(folder.path / "song.mod.txt",
               std::vector<std::uint8_t>(setup.old_report.begin(), setup.old_report.end()));
}

std::vector<std::string> traced(const std::vector<std::string>& strace_options) {
    std::vector<std::string> command = {"strace", "-qq", "-f"};
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.insert(command.end(), {"--", tool, "song.mod"});
    return command;
}

// The sanitizers' runtime allocates its memory through these calls and ends the process with
// its own message when they fail: that is the runtime's behaviour, not the program's.
bool left_to_the_sanitizer_runtime(const std::string& call) {
#ifdef BELVANE_SANITIZED
    return call == "mmap" || call == "munmap" || call == "mprotect" || call == "madvise" ||
           call == "brk" || call == "mremap";
#else
    (void)call;
    return false;
#endif
}

void sweep(sweep_setup& setup) {
    // The sanitizers' leak check cannot run under a tracer.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<traced_call> calls;
    {
        scratch_folder folder;
        lay_out(folder, setup);
        const fs::path trace = folder.path.parent_path() / (folder.path.filename().string() + ".trace");
        const tool_result clean = run_in(folder.path, traced({"-o", trace.string()}));
        ASSERT_EQ(clean.status, 0) << clean.err;
        setup.clean_report = file_text(folder.path / "song.mod.txt");
        calls = calls_after_start(file_text(trace), "song.mod");
        fs::remove(trace);
    }
    ASSERT_FALSE(calls.empty());
    const std::set<std::size_t> on_report = calls_on_the_new_report(calls);
    const std::string module_bytes(setup.module.begin(), setup.module.end());

    for (std::size_t index = 0; index < calls.size(); ++index) {
        const traced_call& call = calls[index];
        if (left_to_the_sanitizer_runtime(call.name)) continue;
        const std::string which = call.name + ":when=" + std::to_string(call.ordinal);
        const std::string error = fitting_error(call.name);
        SCOPED_TRACE(call.line + "  <- " + error);
        {
            scratch_folder folder;
            lay_out(folder, setup);
            const tool_result r = run_in(
                folder.path,
                traced({"-o", "/dev/null", "-e", "inject=" + call.name + ":error=" + error +
                                                     ":when=" + std::to_string(call.ordinal)}));
            ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
                << "status " << r.status << "\n" << r.err;
            EXPECT_EQ(file_text(folder.path / "song.mod"), module_bytes);
            if (r.status == 0) {
                EXPECT_EQ(file_text(folder.path / "song.mod.txt"), setup.clean_report);
            } else {
                EXPECT_FALSE(r.out.empty() && r.err.empty()) << "a failure without a message";
                EXPECT_EQ(file_text(folder.path / "song.mod.txt"), setup.old_report);
            }
            if (on_report.count(index) != 0) {
                EXPECT_EQ(r.status, 2) << "a failed report passed for a written one";
            }
            EXPECT_EQ(folder.entries(), (std::vector<std::string>{"song.mod", "song.mod.txt"}))
                << "a temporary file was left behind";
        }
        {
            scratch_folder folder;
            lay_out(folder, setup);
            run_in(folder.path,
                   traced({"-o", "/dev/null", "-e", "inject=" + which + ":signal=KILL"}));
            EXPECT_EQ(file_text(folder.path / "song.mod"), module_bytes);
            const std::string at_report = file_text(folder.path / "song.mod.txt");
            EXPECT_TRUE(at_report == setup.old_report || at_report == setup.clean_report)
                << "killed here, the report path holds: " << at_report.substr(0, 200);
        }
    }
    // The creation, write, close and rename of the new report.
    EXPECT_GE(on_report.size(), 4u);
}

TEST(fault_injection, every_failing_call_of_a_small_module_keeps_the_old_report_or_writes_the_new) {
    if (!strace_works()) GTEST_SKIP() << "strace is missing or cannot trace here";
    module_builder module = module_builder::with_31_samples(2);
    module.title("fault sweep");
    module.song(2, 0x7F, {0, 1});
    module.cell(1, 5, 1, 428, 0xC, 0x40);
    sweep_setup setup;
    setup.module = module.bytes;
    sweep(setup);
}

TEST(fault_injection, every_failing_call_of_a_module_read_in_several_pieces_keeps_the_old_report) {
    if (!strace_works()) GTEST_SKIP() << "strace is missing or cannot trace here";
    // 40 patterns and sample data: the patterns take several reads, past the stream's buffer.
    module_builder module = module_builder::with_31_samples(40);
    std::vector<std::uint8_t> list;
    for (std::uint8_t p = 0; p < 40; ++p) list.push_back(p);
    module.song(40, 0x7F, list);
    module.resize(module.bytes.size() + 70000);
    sweep_setup setup;
    setup.module = module.bytes;
    sweep(setup);
}

}  // namespace
