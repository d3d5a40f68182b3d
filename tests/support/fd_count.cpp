/*
 * Counts this process's open descriptors from the entries of /proc/self/fd, throwing
 * std::system_error when that directory cannot be opened.
 */
#include "tests/support/fd_count.h"

#include <dirent.h>

#include <cerrno>
#include <system_error>

namespace test_support {

int open_fd_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        throw std::system_error(errno, std::generic_category(), "opendir /proc/self/fd");
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..", which are not descriptors.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the listing's own descriptor
}

}  // namespace test_support
