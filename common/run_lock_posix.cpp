#include "common/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace belvane {

run_lock_status take_run_lock(run_lock& lock, const std::string& file, int& error) {
    lock.file = file;
    lock.descriptor.reset();
    for (;;) {
        // Never through a link: a link planted at the lock's name would make the run create or
        // lock a file elsewhere.
        file_descriptor descriptor(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!descriptor.is_open()) {
            error = errno;
            return run_lock_status::cannot_open;
        }
        if (flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            return error == EWOULDBLOCK ? run_lock_status::busy : run_lock_status::failed;
        }
        // A run that ends removes its lock file; when this one was removed between the open
        // and the lock, lock the file that now has the name instead.
        struct stat locked {};
        struct stat named {};
        if (fstat(descriptor.get(), &locked) == 0 && lstat(file.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            lock.descriptor = std::move(descriptor);
            return run_lock_status::taken;
        }
    }
}

void release_run_lock(run_lock& lock) {
    if (!lock.descriptor.is_open()) return;
    // Removed while still locked, so that no other run can hold a lock on a file without a name.
    unlink(lock.file.c_str());
    lock.descriptor.reset();
}

}  // namespace belvane
