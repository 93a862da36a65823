// The belvane-index that the collection fuzzer's runs start: the native one, or the Windows
// one under Wine when BELVANE_FUZZ_WINDOWS_PROGRAM names a belvane-index.exe. What differs
// between the two lies here: how a run is started, the names a Windows folder can hold, and
// how the Windows program's paths read in the native spelling (POSIX only, as the runs are).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_tool.hpp"

struct index_program {
    std::string native;       // the native belvane-index
    std::string windows;      // belvane-index.exe, absolute; empty for the native program
    std::string wine_prefix;  // the Wine prefix the Windows program runs in
    bool under_wine() const { return !windows.empty(); }
};

// The environment of a run under Wine, set in the child just before Wine starts: its prefix, no
// debugging output (which would reach standard error), and no installer of Mono or Gecko. The
// rest of the test's environment, BELVANE_INDEX_TEST_STOP among it, passes through Wine to the
// program.
inline void prepare_wine_environment(const index_program& program) {
    setenv("WINEPREFIX", program.wine_prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
}

// The program of the environment: BELVANE_FUZZ_WINDOWS_PROGRAM, when set, names the Windows
// program, run as `wine <exe> ...` in WINEPREFIX when that is set, or else in a prefix of the
// fuzzer's own in the temporary folder, made once with `wineboot --init` and kept for the next
// run of the tests. `problem` tells what stands in the way, empty when nothing does.
inline index_program index_program_of_environment(const std::string& native, std::string& problem) {
    index_program program;
    program.native = native;
    const char* windows = std::getenv("BELVANE_FUZZ_WINDOWS_PROGRAM");
    if (windows == nullptr || *windows == '\0') return program;
    std::error_code error;
    program.windows = std::filesystem::absolute(windows, error).string();
    if (!std::filesystem::is_regular_file(program.windows, error)) {
        problem = "BELVANE_FUZZ_WINDOWS_PROGRAM names no file: " + program.windows;
        return program;
    }
    const char* prefix = std::getenv("WINEPREFIX");
    program.wine_prefix = prefix != nullptr && *prefix != '\0'
                              ? std::string(prefix)
                              : (std::filesystem::temp_directory_path() /
                                 ("belvane-fuzz-wine-" + std::to_string(getuid())))
                                    .string();
    if (std::filesystem::exists(std::filesystem::path(program.wine_prefix) / "system.reg", error)) return program;
    // wineboot returns before the prefix is written whole; the server's end says it is.
    std::filesystem::create_directories(program.wine_prefix, error);
    const auto in_prefix = [&] { prepare_wine_environment(program); };
    const tool_result boot = run_in(program.wine_prefix, {"wineboot", "--init"}, in_prefix);
    const tool_result settled = run_in(program.wine_prefix, {"wineserver", "-w"}, in_prefix);
    if (boot.status != 0 || settled.status != 0 ||
        !std::filesystem::exists(std::filesystem::path(program.wine_prefix) / "system.reg", error)) {
        problem = "wineboot --init could not make the Wine prefix " + program.wine_prefix + ": " + boot.err;
    }
    return program;
}

// The start of a run's command: the program, or Wine and the program.
inline std::vector<std::string> command_start(const index_program& program) {
    if (program.under_wine()) return {"wine", program.windows};
    return {program.native};
}

// The mapping of the Windows program's paths to the native program's spelling, the one place
// that knows it: the Windows program joins names with '\' (what the collection was given keeps
// its own spelling: "coll" gives "coll\a\b.mod", "/tmp/x/coll" gives "/tmp/x/coll\a.mod"), and
// stores absolute paths on Wine's drive Z:, which is the native '/' ("Z:\tmp\x\coll\a.mod").
// Every '\' becomes '/', and a leading "Z:" goes. The generator's names hold no '\', so nothing
// else is changed by it. Names inside an archive are the archive's own and are not mapped.
inline std::string native_spelling_of_windows_path(const std::string& path) {
    std::string native = path;
    for (char& c : native) c = c == '\\' ? '/' : c;
    if (native.size() >= 3 && (native[0] == 'Z' || native[0] == 'z') && native[1] == ':' && native[2] == '/') {
        native.erase(0, 2);
    }
    return native;
}

// Why a Windows folder cannot hold a file of this name, empty when it can: a name of valid
// UTF-8 of at most 255 UTF-16 units, of no control byte and none of \ / : * ? " < > |, not
// ending with a dot or a space, and no device's (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to
// LPT9, alone or before a dot, in any case).
inline std::string windows_refuses_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "no name";
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                               : lead >= 0xE0 && lead <= 0xEF ? 3
                                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return "not UTF-8";
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return "not UTF-8";
        }
        const auto second = length > 1 ? static_cast<unsigned char>(name[i + 1]) : 0;
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F)) {
            return "not UTF-8 (an overlong or too large sequence)";
        }
        if (lead == 0xED && second >= 0xA0) return "a lone surrogate";
        if (lead < 0x20 || lead == 0x7F) return "a control byte";
        if (std::string("\\/:*?\"<>|").find(static_cast<char>(lead)) != std::string::npos) {
            return std::string("the character ") + static_cast<char>(lead);
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    if (units > 255) return "longer than 255 UTF-16 units";
    if (name.back() == '.' || name.back() == ' ') return "a trailing dot or space";
    std::string device = name.substr(0, name.find('.'));
    for (char& c : device) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    while (!device.empty() && device.back() == ' ') device.pop_back();  // "CON .txt" is CON too
    if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL" ||
        (device.size() == 4 && (device.rfind("COM", 0) == 0 || device.rfind("LPT", 0) == 0) &&
         device[3] >= '1' && device[3] <= '9')) {
        return "the device name " + device;
    }
    return "";
}

// A name as Windows compares names in a folder: without regard to case. The generator's names
// differ beyond ASCII by their numbers, so folding ASCII letters is enough here.
inline std::string windows_folded_name(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return folded;
}
