// The Windows inside of the run lock: a byte-range lock on a file that others may still open,
// rename and delete, and that the holder deletes while it still holds the lock.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <utility>

#include "common/run_lock.hpp"
#include "common/windows_text.hpp"

namespace belvane {

namespace {

bool same_file(const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second) {
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// The information of the file that now has the name, not through a link.
bool information_of_name(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    return known;
}

}  // namespace

run_lock_status take_run_lock(run_lock& lock, const std::string& file, int& error) {
    lock.file = file;
    lock.descriptor.reset();
    std::wstring path;
    if (has_refused_component(file)) {
        error = EINVAL;
        return run_lock_status::cannot_open;
    }
    if (!system_path(file, path, error)) return run_lock_status::cannot_open;
    for (;;) {
        // Never through a link; DELETE, so that the holder can remove it while it holds it.
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = last_error_number();
            return run_lock_status::cannot_open;
        }
        const int descriptor_number = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor_number < 0) {
            CloseHandle(handle);
            error = EMFILE;
            return run_lock_status::failed;
        }
        file_descriptor descriptor(descriptor_number);
        OVERLAPPED whole{};
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
            const DWORD code = GetLastError();
            error = errno_of_windows_error(code);
            return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? run_lock_status::busy
                                                                            : run_lock_status::failed;
        }
        // A run that ends removes its lock file; when this one was removed between the open
        // and the lock, lock the file that now has the name instead.
        BY_HANDLE_FILE_INFORMATION locked{};
        BY_HANDLE_FILE_INFORMATION named{};
        if (GetFileInformationByHandle(handle, &locked) && information_of_name(path, named) &&
            same_file(locked, named)) {
            lock.descriptor = std::move(descriptor);
            return run_lock_status::taken;
        }
    }
}

void release_run_lock(run_lock& lock) {
    if (!lock.descriptor.is_open()) return;
    // Deleted while still locked, so that no other run can hold a lock on a file without a
    // name: the name goes when the handle closes.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(lock.descriptor.get()));
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        std::wstring path;
        int error = 0;
        if (system_path(lock.file, path, error)) DeleteFileW(path.c_str());
    }
    lock.descriptor.reset();
}

}  // namespace belvane
