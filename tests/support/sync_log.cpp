/*
 * Stands in for rename() and fsync() at link time, calls the real ones and notes each call in a
 * global list while a SyncLog is alive. One mutex guards the list and the recording flag.
 */
#include "tests/support/sync_log.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <mutex>

namespace {

std::mutex g_mutex;
bool g_recording = false;
std::vector<std::string> g_events;

void record(std::string event) {
    std::lock_guard lock(g_mutex);
    if (g_recording) {
        g_events.push_back(std::move(event));
    }
}

std::string path_of(int fd) {
    std::array<char, PATH_MAX> buf{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "?";
}

}  // namespace

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __real_fsync(int fd);

extern "C" int __wrap_rename(const char* from, const char* to) {
    const int rc = __real_rename(from, to);
    // Noted after the call whatever its result, so a rename that failed is listed too.
    record("rename " + std::string(to));
    return rc;
}

extern "C" int __wrap_fsync(int fd) {
    record("fsync " + path_of(fd));
    return __real_fsync(fd);
}

namespace test_support {

SyncLog::SyncLog() {
    std::lock_guard lock(g_mutex);
    // Drops what an earlier log left behind, as the destructor stops the recording but keeps the
    // events.
    g_events.clear();
    g_recording = true;
}

SyncLog::~SyncLog() {
    std::lock_guard lock(g_mutex);
    g_recording = false;
}

std::vector<std::string> SyncLog::events() const {
    std::lock_guard lock(g_mutex);
    return g_events;
}

}  // namespace test_support
