#include "tests/support/write_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<dev_t> g_device{0};
std::atomic<int> g_nth{0};
std::atomic<int> g_seen{0};

bool is_target(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_device.load();
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    if (g_armed.load() && is_target(fd) && ++g_seen == g_nth.load()) {
        errno = EIO;
        return -1;
    }
    return __real_write(fd, buffer, count);
}

namespace test_support {

WriteFault::WriteFault(const std::string& device_path, int nth) {
    struct stat st {};
    if (::stat(device_path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        throw std::runtime_error("no terminal device at " + device_path);
    }
    g_device = st.st_rdev;
    g_nth = nth;
    g_seen = 0;
    g_armed = true;
}

WriteFault::~WriteFault() {
    g_armed = false;
}

int WriteFault::writes_seen() const {
    return g_seen.load();
}

}  // namespace test_support
