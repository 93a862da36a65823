// The Windows insides of common/, run under Wine (tests/windows/run_platform_checks.sh): one
// line per case, "ok: ..." or "FAIL: ...", and a non-zero status when any case fails.
//   platform_check.exe <scratch folder> <a UTF-8 argument: "é日本😀">
// The same program, started by itself, holds the locks from a second process:
//   platform_check.exe hold <file-lock|folder-lock|run-lock> <path> <ready file> <stop file>
//   platform_check.exe interrupt-twice | terminate-twice | kill-self | console-event
//   platform_check.exe console-event-twice | terminal (these two on a console of their own)
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_replacement.hpp"
#include "common/interrupt.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "common/run_lock.hpp"
#include "common/windows_text.hpp"

using namespace belvane;

namespace {

int failures = 0;

void check(bool good, const std::string& what, const std::string& detail = {}) {
    if (good) {
        std::printf("ok: %s\n", what.c_str());
    } else {
        std::printf("FAIL: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        ++failures;
    }
    std::fflush(stdout);
}

std::string error_text(int error) { return std::to_string(error) + " (" + std::strerror(error) + ")"; }

bool write_file(const std::string& path, const std::string& bytes) {
    int error = 0;
    file_descriptor file = create_new_file(path, error);
    if (!file.is_open()) return false;
    return write_some(file, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size());
}

std::string read_file(const std::string& path, int& error) {
    file_descriptor file = open_for_reading(path, false, error);
    std::string bytes;
    if (!file.is_open()) return bytes;
    char buffer[4096];
    for (;;) {
        const std::int64_t got = read_some(file, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool listed(const std::string& folder, const std::string& name, file_kind kind) {
    std::vector<folder_entry_name> entries;
    int error = 0;
    if (!list_folder_at(folder, entries, error)) return false;
    for (const folder_entry_name& entry : entries) {
        if (entry.name == name) return entry.kind == kind;
    }
    return false;
}

bool exists(const std::string& path) {
    file_status status;
    int error = 0;
    return status_of_path(path, false, status, error);
}

// ---- A second process ----

struct child {
    PROCESS_INFORMATION process{};
    bool started = false;
    std::string stop;  // the file that tells a holder to end
};

child start_self(const std::vector<std::string>& arguments) {
    wchar_t module[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring command = L"\"" + std::wstring(module) + L"\"";
    for (const std::string& argument : arguments) {
        std::wstring wide;
        wide_of_utf8(argument, wide);
        command += L" \"" + wide + L"\"";
    }
    child started;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started.started = CreateProcessW(module, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &started.process) != 0;
    return started;
}

// The child's status once it has ended (within 20 s), -1 when it does not end.
long wait_for(child& running) {
    if (!running.started) return -1;
    DWORD status = 0;
    if (WaitForSingleObject(running.process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(running.process.hProcess, 99);
        WaitForSingleObject(running.process.hProcess, 5000);
        status = static_cast<DWORD>(-1);
    } else {
        GetExitCodeProcess(running.process.hProcess, &status);
    }
    CloseHandle(running.process.hProcess);
    CloseHandle(running.process.hThread);
    running.started = false;
    return static_cast<long>(status);
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (exists(path)) return true;
        Sleep(20);
    }
    return false;
}

// A child that holds `kind` of lock on `path` until the stop file appears. True once it holds it.
bool start_holder(child& holder, const std::string& kind, const std::string& path, const std::string& scratch) {
    static int count = 0;
    const std::string ready = joined_path(scratch, "ready" + std::to_string(count));
    const std::string stop = joined_path(scratch, "stop" + std::to_string(count++));
    holder = start_self({"hold", kind, path, ready, stop});
    holder.stop = stop;
    return holder.started && wait_for_file(ready);
}

void stop_holder(child& holder) {
    write_file(holder.stop, "stop");
    wait_for(holder);
}

int hold(const std::string& kind, const std::string& path, const std::string& ready, const std::string& stop) {
    int error = 0;
    file_descriptor file;
    folder_handle folder;
    run_lock lock;
    bool taken = false;
    if (kind == "file-lock") {
        file = open_for_reading(path, false, error);
        taken = file.is_open() && lock_file(file, error) == lock_result::taken;
    } else if (kind == "folder-lock") {
        taken = lock_folder(path, folder, error) == lock_result::taken;
    } else if (kind == "run-lock") {
        taken = take_run_lock(lock, path, error) == run_lock_status::taken;
    }
    if (!taken) return 3;
    write_file(ready, "ready");
    for (int i = 0; i < 1000 && !exists(stop); ++i) Sleep(20);
    release_run_lock(lock);
    return 0;
}

// ---- The cases ----

void check_conversions() {
    const struct {
        const wchar_t* absolute;
        const wchar_t* long_form;
    } forms[] = {
        {L"C:\\a\\b.mod", L"\\\\?\\C:\\a\\b.mod"},
        {L"C:/a/b.mod", L"\\\\?\\C:\\a\\b.mod"},
        {L"\\\\srv\\sh\\a.mod", L"\\\\?\\UNC\\srv\\sh\\a.mod"},
        {L"//srv/sh/a.mod", L"\\\\?\\UNC\\srv\\sh\\a.mod"},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"},
        {L"\\\\?\\UNC\\srv\\sh", L"\\\\?\\UNC\\srv\\sh"},
    };
    for (const auto& form : forms) {
        check(long_path_form(form.absolute) == form.long_form,
              "long-path form of " + utf8_of_wide(form.absolute), utf8_of_wide(long_path_form(form.absolute)));
    }
    std::wstring wide;
    int error = 0;
    check(system_path("C:\\x\\..\\y.mod", wide, error) && wide == L"\\\\?\\C:\\y.mod",
          "system path of C:\\x\\..\\y.mod",
          utf8_of_wide(wide));
    check(system_path("\\\\srv\\sh\\a\\..\\b.mod", wide, error) && wide == L"\\\\?\\UNC\\srv\\sh\\b.mod",
          "system path of a share", utf8_of_wide(wide));
    const char* const invalid[] = {"\xFF.mod", "a\xC0\xAF.mod", "\xED\xA0\x80.mod", "\xE6\x97.mod"};
    for (const char* bytes : invalid) {
        error = 0;
        check(!system_path(bytes, wide, error) && error == EILSEQ, "bytes that are no UTF-8 are refused with EILSEQ",
              error_text(error));
    }
    const std::string round = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    check(wide_of_utf8(round, wide) && wide.size() == 10 && utf8_of_wide(wide) == round,
          "UTF-8 and UTF-16 there and back");
    check(root_length("C:\\a") == 3 && root_length("C:a") == 2 && root_length("\\a") == 1 &&
              root_length("\\\\srv\\sh\\a") == 9 && root_length("\\\\?\\C:\\a") == 7 && root_length("a") == 0,
          "the roots of paths");
}

void check_unicode_names(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "unicode");
    int error = 0;
    check(make_folder(folder, error), "a folder is made", error_text(error));
    const char* const names[] = {"\xC3\xA9.mod", "\xE6\x97\xA5\xE6\x9C\xAC.mod", "\xF0\x9F\x98\x80.mod"};
    for (const char* name : names) {
        const std::string path = joined_path(folder, name);
        const std::string bytes = std::string("bytes of ") + name;
        check(write_file(path, bytes), std::string("created: ") + name);
        check(listed(folder, name, file_kind::regular), std::string("listed as a regular file: ") + name);
        check(read_file(path, error) == bytes, std::string("read back: ") + name);
        const std::string renamed = joined_path(folder, std::string("\xC3\xBC-") + name);
        check(rename_replacing(path, renamed, error) && !exists(path) && read_file(renamed, error) == bytes,
              std::string("renamed: ") + name, error_text(error));
    }
}

void check_long_paths(const std::string& scratch) {
    std::string path = joined_path(scratch, "long");
    for (int i = 0; i < 6; ++i) path = joined_path(path, std::string(50, static_cast<char>('a' + i)));
    int error = 0;
    check(path.size() > 300 && make_folders(path, error), "nested folders past 260 characters are made",
          error_text(error));
    const std::string file = joined_path(path, "\xC3\xA9-deep.mod");
    check(write_file(file, "deep"), "a file past 260 characters is created");
    check(listed(path, "\xC3\xA9-deep.mod", file_kind::regular), "and listed");
    check(read_file(file, error) == "deep", "and read back", error_text(error));
    file_status status;
    check(status_of_path(file, false, status, error) && status.kind == file_kind::regular && status.size == 4,
          "and its status read");
    folder_handle open = open_folder(path, false, error);
    check(open.is_open() && status_in(open, "\xC3\xA9-deep.mod", status, error) && status.size == 4,
          "a folder past 260 characters is opened, a name in it looked up");
}

void check_separators(const std::string& scratch) {
    int error = 0;
    const std::string folder = joined_path(scratch, "slashes");
    make_folder(folder, error);
    write_file(folder + "\\a.mod", "slashes");
    std::string forward = folder;
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    check(read_file(forward + "/a.mod", error) == "slashes", "a path with '/' names what one with '\\' names",
          error_text(error));
    check(joined_path("C:\\a", "b.mod") == "C:\\a\\b.mod" && joined_path("C:\\a/", "b.mod") == "C:\\a/b.mod" &&
              joined_path("C:", "b.mod") == "C:b.mod" && joined_path("", "b.mod") == "b.mod",
          "joined paths");
    check(name_start("C:\\a\\b.mod") == 5 && name_start("C:/a/b.mod") == 5 && name_start("C:b.mod") == 2 &&
              name_start("b.mod") == 0,
          "where names start");
}

void check_refused_names(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "refused");
    int error = 0;
    make_folder(folder, error);
    folder_handle open = open_folder(folder, false, error);
    const char* const names[] = {"CON", "aux.mod", "NUL.txt", "com1", "LPT9.mod", "a.", "a ", "a:b", "con .mod"};
    for (const char* name : names) {
        const std::string path = joined_path(folder, name);
        error = 0;
        file_descriptor file = create_new_file(path, error);
        check(!file.is_open() && error == EINVAL, std::string("create_new_file refuses \"") + name + "\"",
              error_text(error));
        error = 0;
        file = create_new_file_in(open, name, error);
        check(!file.is_open() && error == EINVAL, std::string("create_new_file_in refuses \"") + name + "\"");
        error = 0;
        check(!make_folder(path, error) && error == EINVAL, std::string("make_folder refuses \"") + name + "\"");
        error = 0;
        check(!make_folders(joined_path(path, "x"), error) && error == EINVAL,
              std::string("make_folders refuses \"") + name + "\" on the way");
        error = 0;
        folder_handle made = open_folder_in(open, name, true, error);
        check(!made.is_open() && error == EINVAL, std::string("open_folder_in refuses to make \"") + name + "\"");
    }
    write_file(joined_path(folder, "plain.mod"), "plain");
    error = 0;
    check(!rename_replacing(joined_path(folder, "plain.mod"), joined_path(folder, "COM1"), error) && error == EINVAL,
          "a rename onto a device name is refused", error_text(error));
    error = 0;
    check(!rename_in(open, "plain.mod", "x.mod:stream", error) && error == EINVAL,
          "a rename onto a stream is refused");
    const char* const devices[] = {"NUL", "CON", "aux.mod"};
    for (const char* name : devices) {
        error = 0;
        file_descriptor file = open_for_reading(joined_path(folder, name), true, error);
        check(!file.is_open() && error == EINVAL, std::string("reading \"") + name + "\" opens no device",
              error_text(error));
    }
    std::vector<folder_entry_name> entries;
    list_folder(open, entries, error);
    check(entries.size() == 1 && entries[0].name == "plain.mod", "nothing was made in the folder",
          std::to_string(entries.size()) + " entries");
}

void check_statuses_and_errors(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "status");
    int error = 0;
    make_folder(folder, error);
    const std::string file = joined_path(folder, "a.mod");
    write_file(file, "12345");
    file_status status;
    check(status_of_path(file, false, status, error) && status.kind == file_kind::regular && status.size == 5 &&
              status.modified_ns > 1600000000LL * 1000000000 && status.file_id != 0,
          "a regular file's status");
    file_status same;
    file_descriptor open = open_for_reading(file, false, error);
    check(status_of_file(open, same, error) && same.device == status.device && same.file_id == status.file_id,
          "one file, one device and file id");
    check(status_of_path(folder, true, status, error) && status.kind == file_kind::folder, "a folder's status");
    error = 0;
    check(!status_of_path(joined_path(folder, "missing.mod"), false, status, error) && error == ENOENT,
          "a missing name: ENOENT", error_text(error));
    error = 0;
    check(!status_of_path(joined_path(folder, "missing\\deeper.mod"), false, status, error) && error == ENOENT,
          "a missing folder on the way: ENOENT", error_text(error));
    error = 0;
    file_descriptor again = create_new_file(file, error);
    check(!again.is_open() && error == EEXIST, "create_new_file on a taken name: EEXIST", error_text(error));
    error = 0;
    check(!make_folder(folder, error) && error == EEXIST, "make_folder on a taken name: EEXIST", error_text(error));
    error = 0;
    check(!make_folders(joined_path(file, "below"), error) && error == ENOTDIR,
          "make_folders through a file: ENOTDIR", error_text(error));
    error = 0;
    folder_handle not_folder = open_folder(file, true, error);
    check(!not_folder.is_open() && error == ENOTDIR, "open_folder of a file: ENOTDIR", error_text(error));
    check(make_folders(joined_path(folder, "x\\y/z"), error) && make_folders(joined_path(folder, "x\\y/z"), error),
          "make_folders makes each step, and is content when they are there");
    char buffer[3] = {};
    check(seek_file(open, 1, SEEK_SET) == 1 && read_at(open, buffer, 2, 3) == 2 && std::memcmp(buffer, "45", 2) == 0 &&
              read_some(open, buffer, 1) == 1 && buffer[0] == '2',
          "read_at leaves the position alone");
    check(read_at(open, buffer, 2, 5) == 0, "read_at at the end reads nothing");
    check(seek_file(open, 0, SEEK_END) == 5, "seek_file to the end");
    error = 0;
    check(!remove_file(joined_path(folder, "missing.mod"), error) && error == ENOENT,
          "remove_file of a missing name: ENOENT", error_text(error));
    std::vector<folder_entry_name> entries;
    check(list_folder_at(folder, entries, error) && entries.size() == 2, "list_folder_at lists every entry");
    for (const folder_entry_name& entry : entries) {
        check(entry.kind == (entry.name == "a.mod" ? file_kind::regular : file_kind::folder),
              "the listing tells the kind of " + entry.name);
    }
    error = 0;
    check(!list_folder_at(file, entries, error) && error != 0, "listing a file fails", error_text(error));
    check(std::string(std::strerror(EBUSY)).size() > 0, std::string("EBUSY reads \"") + std::strerror(EBUSY) + "\"");
}

void check_links(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "links");
    int error = 0;
    make_folder(folder, error);
    const std::string target = joined_path(folder, "target.mod");
    const std::string link = joined_path(folder, "link.mod");
    write_file(target, "target");
    std::wstring wide_link;
    system_path(link, wide_link, error);
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode on Windows 10 and later.
    if (!CreateSymbolicLinkW(wide_link.c_str(), L"target.mod", 0x2) || !listed(folder, "link.mod", file_kind::link)) {
        std::printf("note: no symbolic link can be made on this system (error %lu, %s): links left unchecked\n",
                    GetLastError(), exists(link) ? "a name that is no link" : "no name");
        return;
    }
    file_status status;
    check(status_of_path(link, false, status, error) && status.kind == file_kind::link, "a link's own status is link");
    check(status_of_path(link, true, status, error) && status.kind == file_kind::regular && status.size == 6,
          "through it, the file's");
    error = 0;
    file_descriptor refused = open_for_reading(link, false, error);
    check(!refused.is_open() && error == ELOOP, "a link is not opened when links are not followed", error_text(error));
    check(read_file(target, error) == "target", "its target is");
    check(listed(folder, "link.mod", file_kind::link), "the listing tells a link");
}

void check_sharing(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "sharing");
    int error = 0;
    make_folder(folder, error);
    const std::string file = joined_path(folder, "held.mod");
    write_file(file, "old bytes");
    std::wstring wide;
    system_path(file, wide, error);
    // Another program writing the file and sharing only reading.
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    check(read_file(file, error) == "old bytes", "a file another program writes, sharing reading, is read",
          error_text(error));
    CloseHandle(writer);
    // Another program that shares nothing.
    HANDLE exclusive =
        CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = 0;
    file_descriptor refused = open_for_reading(file, false, error);
    check(!refused.is_open() && error == EBUSY, "a file another program shares with nobody: EBUSY",
          error_text(error));
    file_status status;
    check(status_of_path(file, false, status, error) && status.kind == file_kind::regular,
          "its status is still read");
    CloseHandle(exclusive);
    // Our reader leaves others free to replace the file.
    file_descriptor reader = open_for_reading(file, false, error);
    replacement_file replacement;
    check(open_replacement(file, replacement), "a replacement is opened beside the file");
    std::fputs("new bytes", replacement.stream);
    const replacement_result result = commit_replacement(replacement, file);
    if (result.status == replacement_status::replaced) {
        check(read_file(file, error) == "new bytes", "a file our reader holds is replaced: the name has the new bytes");
    } else {
        // Without POSIX rename semantics (Wine, file systems other than NTFS, Windows before 10)
        // an open file is not replaced: the replacement must then fail whole.
        std::printf("note: a file our reader holds is not replaced on this system: %s\n", result.reason.c_str());
        check(result.status == replacement_status::cannot_rename && read_file(file, error) == "old bytes",
              "a replacement that cannot rename leaves the file as it was");
    }
    char buffer[16] = {};
    check(read_some(reader, buffer, sizeof buffer) == 9 && std::string(buffer) == "old bytes",
          "the reader reads the old bytes");
    reader.reset();
    replacement_file over;
    open_replacement(file, over);
    std::fputs("newest", over.stream);
    check(commit_replacement(over, file).status == replacement_status::replaced && read_file(file, error) == "newest",
          "a replacement over an existing file");
    std::vector<folder_entry_name> entries;
    list_folder_at(folder, entries, error);
    check(entries.size() == 1, "no temporary file is left", std::to_string(entries.size()) + " entries");
    const std::string unicode = joined_path(folder, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
    replacement_file named;
    check(open_replacement(unicode, named), "a replacement of a Unicode name");
    std::fputs("x", named.stream);
    check(commit_replacement(named, unicode).status == replacement_status::replaced && read_file(unicode, error) == "x",
          "is committed under that name");
}

void check_locks(const std::string& scratch) {
    const std::string folder = joined_path(scratch, "locks");
    int error = 0;
    make_folder(folder, error);
    const std::string file = joined_path(folder, "locked.db");
    write_file(file, "database bytes");

    // lock_file: a second handle of this process, then a second process.
    file_descriptor first = open_for_reading(file, false, error);
    file_descriptor second = open_for_reading(file, false, error);
    check(lock_file(first, error) == lock_result::taken, "lock_file is taken");
    check(lock_file(second, error) == lock_result::busy, "lock_file of a second open is busy");
    check(read_file(file, error) == "database bytes", "a locked file is still read");
    first.reset();
    check(lock_file(second, error) == lock_result::taken, "closing the holder releases it");
    second.reset();
    child holder;
    check(start_holder(holder, "file-lock", file, scratch), "a second process takes lock_file");
    file_descriptor mine = open_for_reading(file, false, error);
    check(lock_file(mine, error) == lock_result::busy, "lock_file is busy against it");
    stop_holder(holder);
    check(lock_file(mine, error) == lock_result::taken, "and taken once it has ended");
    mine.reset();

    // lock_folder: a second process, ended by force the second time.
    const std::string site = joined_path(folder, "site");
    make_folder(site, error);
    check(start_holder(holder, "folder-lock", site, scratch), "a second process takes lock_folder");
    folder_handle held;
    check(lock_folder(site, held, error) == lock_result::busy, "lock_folder is busy against it", error_text(error));
    std::string other_spelling = site;
    for (char& c : other_spelling) {
        if (c == '\\') c = '/';
    }
    check(lock_folder(other_spelling + "/.", held, error) == lock_result::busy,
          "also when the folder is spelled otherwise");
    stop_holder(holder);
    check(lock_folder(site, held, error) == lock_result::taken, "and taken once it has ended");
    check(held.is_open() && listed(folder, "site", file_kind::folder), "the held folder is still a folder");
    std::vector<folder_entry_name> entries;
    list_folder_at(site, entries, error);
    check(entries.empty(), "the folder gains no file from its lock");
    held.close();
    check(start_holder(holder, "folder-lock", site, scratch), "a second process takes it again");
    TerminateProcess(holder.process.hProcess, 137);
    wait_for(holder);
    check(lock_folder(site, held, error) == lock_result::taken, "a holder ended by force releases it");
    held.close();
    folder_handle twice;
    check(lock_folder(site, held, error) == lock_result::taken && lock_folder(site, twice, error) == lock_result::busy,
          "a second lock_folder in one process is busy");
    held.close();

    // The run lock: busy against a second process, its file gone once released.
    const std::string lock_path = joined_path(folder, "run.db-lock");
    check(start_holder(holder, "run-lock", lock_path, scratch), "a second process takes the run lock");
    run_lock lock;
    check(take_run_lock(lock, lock_path, error) == run_lock_status::busy, "the run lock is busy against it",
          error_text(error));
    stop_holder(holder);
    check(!exists(lock_path), "its holder removed the lock file");
    check(take_run_lock(lock, lock_path, error) == run_lock_status::taken && exists(lock_path),
          "the run lock is then taken", error_text(error));
    release_run_lock(lock);
    check(!exists(lock_path), "and its file removed on release");
}

void check_interrupts(const std::string& scratch) {
    (void)scratch;
    check(!interrupt_requested() && interrupt_signal() == 0, "no interrupt before any");
    catch_interrupt();
    { const interrupt_blocked blocked; }
    send_signal_to_self(SIGINT);
    check(interrupt_requested() && interrupt_signal() == SIGINT, "SIGINT to self is caught as signal 2",
          std::to_string(interrupt_signal()));
    child twice = start_self({"interrupt-twice"});
    const long twice_status = wait_for(twice);
    check(twice_status == 130, "a second SIGINT ends the process with status 130", std::to_string(twice_status));
    child term = start_self({"terminate-twice"});
    const long term_status = wait_for(term);
    check(term_status == 143, "a second SIGTERM ends the process with status 143", std::to_string(term_status));
    child killed = start_self({"kill-self"});
    const long killed_status = wait_for(killed);
    check(killed_status == 137, "kill_signal ends the process with status 137", std::to_string(killed_status));
    // Whether Wine hands a generated console event to the handler: told, never failed.
    child event = start_self({"console-event"});
    const long event_status = wait_for(event);
    std::printf("note: GenerateConsoleCtrlEvent(CTRL_C_EVENT) in a process without a console: %s (status %ld)\n",
                event_status == 0 ? "delivered to the handler" : "not delivered", event_status);
}

void check_rules() {
    const struct {
        const char* working;
        const char* path;
        const char* stored;
    } spellings[] = {
        {"C:\\w", "C:\\a\\..\\b", "C:\\b"},
        {"C:\\w", "C:/a//b/", "C:\\a\\b"},
        {"C:\\w", "\\\\srv\\sh\\a\\..\\..", "\\\\srv\\sh\\"},
        {"C:\\w", "\\\\srv\\sh\\a\\..\\..\\..\\x", "\\\\srv\\sh\\x"},
        {"C:\\w", "x\\.\\y.mod", "C:\\w\\x\\y.mod"},
        {"C:\\w", "..\\..\\..", "C:\\"},
        {"C:\\w", "c:\\A", "C:\\A"},
        {"C:\\w", "\\a", "C:\\a"},
        {"C:\\w", "D:x", "D:\\x"},
        {"C:\\w", "C:x", "C:\\w\\x"},
        {"C:\\w", "\\\\?\\C:\\long\\.\\a", "C:\\long\\a"},
        {"C:\\w", "\\\\?\\UNC\\srv\\sh\\a", "\\\\srv\\sh\\a"},
        {"\\\\srv\\sh\\w", "a.mod", "\\\\srv\\sh\\w\\a.mod"},
    };
    for (const auto& spelling : spellings) {
        const std::string stored = stored_path(spelling.working, spelling.path);
        check(stored == spelling.stored, std::string("stored_path of ") + spelling.path + " is " + spelling.stored,
              stored);
    }
    check(stored_prefix("C:\\") == "C:\\" && stored_prefix("C:\\a") == "C:\\a\\", "stored prefixes");
    const std::string working = working_folder_now();
    check(working.size() >= 3 && working[1] == ':' && working[2] == '\\', "the working folder: " + working);
    const struct {
        const char* pattern;
        const char* path_below;
        bool passed_over;
    } exclusions[] = {
        {"sub\\*", "sub/a.mod", true},     {"sub/*", "sub/a.mod", true},      {"sub\\*", "sub/deep/a.mod", false},
        {"*.mod", "\xC3\xA9.mod", true},   {"?.mod", "\xC3\xA9.mod", true},   {"?.mod", "ab.mod", false},
        {"[!a]*", "b.mod", true},          {"[!a]*", "a.mod", false},         {"[a-c].mod", "b.mod", true},
        {"[[:digit:]]*", "1.mod", true},   {"*\\a.mod", "x/a.mod", true},     {"*.MOD", "a.mod", false},
    };
    for (const auto& exclusion : exclusions) {
        const std::string path = exclusion.path_below;
        check(matches_exclusion({exclusion.pattern}, path.substr(path.rfind('/') + 1), path) == exclusion.passed_over,
              std::string("--exclude ") + exclusion.pattern + (exclusion.passed_over ? " passes over " : " keeps ") +
                  exclusion.path_below);
    }
}

void check_streams(const std::string& scratch, const std::string& argument) {
    memory_stream memory;
    int error = 0;
    std::string bytes;
    check(open_memory_stream(memory, error), "a memory stream opens", error_text(error));
    std::fputs("line one\nline two\n", memory.stream.get());
    check(finish_memory_stream(memory, bytes, error) && bytes == "line one\nline two\n",
          "its bytes come back as written");
    memory_stream large;
    open_memory_stream(large, error);
    const std::string block(1000, 'b');
    for (int i = 0; i < 300; ++i) std::fwrite(block.data(), 1, block.size(), large.stream.get());
    check(finish_memory_stream(large, bytes, error) && bytes.size() == 300000 &&
              bytes.find_first_not_of('b') == std::string::npos,
          "a memory stream of 300,000 bytes comes back whole");
    const std::string path = joined_path(scratch, "\xF0\x9F\x98\x80-stream.txt");
    file_stream out = open_stream(path, "wb", error);
    check(out != nullptr, "open_stream writes a Unicode name", error_text(error));
    std::fputs("a\nb\n", out.get());
    close_stream(out);
    check(read_file(path, error) == "a\nb\n", "in binary: no CR added");
    error = 0;
    check(open_stream(joined_path(scratch, "PRN"), "wb", error) == nullptr && error == EINVAL,
          "open_stream refuses to write a device name");
    check(!is_terminal(1) && !is_terminal(2), "a pipe is no terminal");
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    CreatePipe(&reading, &writing, nullptr, 0);
    CloseHandle(reading);
    const file_descriptor pipe(_open_osfhandle(reinterpret_cast<intptr_t>(writing), _O_WRONLY | _O_BINARY));
    errno = 0;
    check(write_some(pipe, "x", 1) == -1 && errno == EPIPE, "a write to a pipe nobody reads: EPIPE",
          error_text(errno));
    errno = 0;
    const output_piece broken[] = {{"a", 1}, {"b", 1}};
    check(write_pieces(pipe.get(), broken, 2) == -1 && errno == EPIPE, "write_pieces to it: EPIPE too");
    const std::string pieces_path = joined_path(scratch, "pieces.jsonl");
    {
        const file_descriptor pieces_file = create_new_file(pieces_path, error);
        const std::string large(300000, 'p');
        const output_piece pieces[] = {{"{\"a\":1}\n", 8}, {"", 0}, {"{\"b\":2}\n", 8}, {large.data(), large.size()}};
        std::int64_t total = 0;
        std::size_t first = 0;
        std::size_t skip = 0;  // bytes of pieces[first] already written
        while (first < 4) {
            output_piece rest[4];
            std::size_t count = 0;
            for (std::size_t i = first; i < 4; ++i) rest[count++] = pieces[i];
            rest[0].bytes = static_cast<const char*>(rest[0].bytes) + skip;
            rest[0].length -= skip;
            std::int64_t moved = write_pieces(pieces_file.get(), rest, count);
            if (moved <= 0 && rest[0].length != 0) break;
            total += moved;
            // Past the pieces this call took whole, into the one it took part of.
            std::size_t left = static_cast<std::size_t>(moved) + skip;
            skip = 0;
            while (first < 4 && left >= pieces[first].length) left -= pieces[first++].length;
            skip = left;
        }
        check(total == 300016, "write_pieces writes every piece, in order", std::to_string(total));
    }
    const std::string written = read_file(pieces_path, error);
    check(written.size() == 300016 && written.rfind("{\"a\":1}\n{\"b\":2}\npp", 0) == 0,
          "and adds no CR");
    check(signal_that_ends_at_once() == kill_signal, "the signal that ends at once is kill_signal (9)");
    const std::vector<std::string> arguments = program_arguments(0, nullptr);
    const std::string expected = "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";  // é日本😀
    check(arguments.size() == 3 && arguments[2] == argument && argument == expected,
          "program_arguments are UTF-8 from the UTF-16 command line",
          arguments.size() == 3 ? arguments[2] : std::to_string(arguments.size()));
    check(process_id() == GetCurrentProcessId(), "the process id");
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    if (arguments.size() == 6 && arguments[1] == "hold") {
        return hold(arguments[2], arguments[3], arguments[4], arguments[5]);
    }
    if (arguments.size() == 2 && (arguments[1] == "interrupt-twice" || arguments[1] == "terminate-twice")) {
        const int signal = arguments[1] == "interrupt-twice" ? SIGINT : SIGTERM;
        catch_interrupt();
        send_signal_to_self(signal);
        if (interrupt_signal() != signal) return 4;
        send_signal_to_self(signal);
        return 5;
    }
    if (arguments.size() == 2 && arguments[1] == "kill-self") {
        catch_interrupt();
        send_signal_to_self(kill_signal);
        return 6;
    }
    if (arguments.size() == 2 && (arguments[1] == "console-event" || arguments[1] == "console-event-twice")) {
        catch_interrupt();
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 7;
        for (int i = 0; i < 100 && !interrupt_requested(); ++i) Sleep(20);
        if (interrupt_signal() != SIGINT) return 8;
        if (arguments[1] == "console-event") return 0;
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Sleep(5000);
        return 9;
    }
    if (arguments.size() == 2 && arguments[1] == "standard-error") {
        write_to_standard_error("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n");
        return 0;
    }
    if (arguments.size() == 2 && arguments[1] == "terminal") {
        prepare_standard_streams();
        return is_terminal(1) && is_terminal(2) ? 0 : 10;
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: platform_check <scratch folder> <argument>\n");
        return 2;
    }
    prepare_standard_streams();
    const std::string scratch = arguments[1];
    check_conversions();
    check_unicode_names(scratch);
    check_long_paths(scratch);
    check_separators(scratch);
    check_refused_names(scratch);
    check_statuses_and_errors(scratch);
    check_links(scratch);
    check_sharing(scratch);
    check_locks(scratch);
    check_rules();
    check_streams(scratch, arguments[2]);
    check_interrupts(scratch);
    if (failures != 0) {
        std::printf("%d platform check(s) failed\n", failures);
        return 1;
    }
    std::printf("all platform checks passed\n");
    return 0;
}
