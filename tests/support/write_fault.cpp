/*
 * Stands in for write() and makes one chosen byte to one character device fail. The fault object
 * fills in the shared atomics and arms them; the wrapper then counts bytes and calls until the
 * object is destroyed. There is one set of atomics, so one fault can be active at a time.
 */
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
std::atomic<int> g_calls{0};

// Compares the device number, so the path used to open the device does not matter.
bool is_target(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_device.load();
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    if (!g_armed.load() || count == 0 || !is_target(fd)) {
        return __real_write(fd, buffer, count);
    }
    ++g_calls;
    const int seen = g_seen.load();
    const int nth = g_nth.load();
    // With nth 5 and 3 bytes seen, a write of 1 passes, while a write of 4 goes on below with 1
    // byte ahead.
    if (seen >= nth || seen + static_cast<int>(count) < nth) {
        // Past the failed byte, or short of it: the bytes go through.
        const ssize_t n = __real_write(fd, buffer, count);
        if (n > 0) {
            g_seen += static_cast<int>(n);
        }
        return n;
    }
    // This write carries the failing byte: the bytes ahead of it go, it does not.
    const auto ahead = static_cast<size_t>(nth - 1 - seen);
    // Counting the failed byte as seen lets later writes through.
    if (ahead == 0) {
        g_seen = nth;
        errno = EIO;
        return -1;
    }
    const ssize_t n = __real_write(fd, buffer, ahead);
    if (n > 0) {
        g_seen += static_cast<int>(n);
    }
    return n;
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
    g_calls = 0;
    // Armed last, once the target and counters are set.
    g_armed = true;
}

WriteFault::~WriteFault() {
    g_armed = false;
}

int WriteFault::bytes_seen() const {
    return g_seen.load();
}

int WriteFault::writes_seen() const {
    return g_calls.load();
}

}  // namespace test_support
