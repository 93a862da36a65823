// Runs the built tool as a separate process, for the end-to-end tests (POSIX only).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/module_builder.hpp"

struct tool_result {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended the process, when one did
    std::string out;
    std::string err;
};

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A report without its banner: what follows the first empty line, or nothing without one.
inline std::string after_banner(const std::string& report) {
    const std::size_t end = report.find("\n\n");
    return end == std::string::npos ? "" : report.substr(end + 2);
}

// "<prefix><number>.mod", appended: g++ 12 warns falsely about "m" + std::to_string(number).
inline std::string numbered_module(const char* prefix, int number) {
    std::string name = prefix;
    name.append(std::to_string(number)).append(".mod");
    return name;
}

// As root, permission bits stop nothing; an unprivileged user is needed to make them count.
// Whether `setpriv` can run the tool as another user, or the tests run as one already.
inline bool can_drop_root() {
    return geteuid() != 0 || std::system("setpriv --version > /dev/null 2>&1") == 0;
}

// `command` run as nobody when the tests run as root.
inline std::vector<std::string> as_unprivileged(const std::vector<std::string>& command) {
    if (geteuid() != 0) return command;
    std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

// The lines of a tool's output, each without its line feed; a last line without one is left out.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `command` (the program first, found on PATH when it has no slash) in `directory`;
// `prepare_child`, when given, runs in the child just before the program starts.
inline tool_result run_in(const std::filesystem::path& directory,
                          const std::vector<std::string>& command,
                          const std::function<void()>& prepare_child = {}) {
    const std::filesystem::path out_path = directory.parent_path() / (directory.filename().string() + ".stdout");
    const std::filesystem::path err_path = directory.parent_path() / (directory.filename().string() + ".stderr");
    tool_result result;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        if (prepare_child) prepare_child();
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) return result;
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    result.out = file_text(out_path);
    result.err = file_text(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

// A program started in `directory` in the background, its standard input a pipe that the test
// writes and closes, its standard output and error in the files `out` and `err`.
struct background_run {
    pid_t child = -1;
    int input = -1;  // the write end of the child's standard input
    std::filesystem::path out;
    std::filesystem::path err;

    background_run(const std::filesystem::path& directory, const std::vector<std::string>& command,
                   std::filesystem::path out_path, std::filesystem::path err_path)
        : out(std::move(out_path)), err(std::move(err_path)) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return;
        child = fork();
        if (child == 0) {
            const int out_file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out_file < 0 || err_file < 0 || chdir(directory.c_str()) != 0) _exit(127);
            dup2(pipe_ends[0], 0);
            dup2(out_file, 1);
            dup2(err_file, 2);
            close(pipe_ends[1]);
            std::vector<char*> argv;
            for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipe_ends[0]);
        input = pipe_ends[1];
    }

    void close_input() {
        if (input >= 0) close(input);
        input = -1;
    }

    bool send(const std::string& text) const {
        return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Waits for the end. Without `signal`, standard input is closed first, so that the program
    // reads to its end; with one, the signal is sent and standard input stays open until the
    // program has ended, so that only the signal can end it. `status` is the exit status, or
    // -signal when a signal ended the process.
    tool_result finish(int signal = 0) {
        if (signal != 0) {
            kill(child, signal);
        } else {
            close_input();
        }
        int wait_status = 0;
        const bool waited = child >= 0 && waitpid(child, &wait_status, 0) == child;
        close_input();
        tool_result result;
        if (!waited) return result;
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
        result.out = file_text(out);
        result.err = file_text(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return result;
    }
};

// A fresh, empty folder for one test, removed afterwards.
struct scratch_folder {
    std::filesystem::path path;

    scratch_folder() {
        std::string templ = (std::filesystem::temp_directory_path() / "belvane-test-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~scratch_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
