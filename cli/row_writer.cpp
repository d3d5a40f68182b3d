#include "cli/row_writer.h"

#ifdef _WIN32
#include <io.h>

#include <algorithm>
#include <climits>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

namespace cli {
namespace {

#ifdef _WIN32
long long write_some(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool wait_for_room(int /*fd*/, const WriteLimit& /*limit*/) {
    return false;  // never asked: no descriptor here is non-blocking
}
#else
ssize_t write_some(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

// A stop ends the wait within a slice, as it ends the serial layer's waits.
constexpr int kSliceMs = 20;

// Waits until `fd` takes bytes again; false when the limit came first. Room, or an error that
// the next write reports (the reader gone), ends the wait alike.
bool wait_for_room(int fd, const WriteLimit& limit) {
    for (;;) {
        if (limit.stop.stop_requested()) {
            return false;
        }
        int slice = kSliceMs;
        if (limit.until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *limit.until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, slice) > 0) {
            return true;
        }
    }
}
#endif

}  // namespace

Written write_within(int fd, std::string_view text, const WriteLimit& limit) {
    Written written;
    while (written.bytes < text.size()) {
        const auto n = write_some(fd, text.data() + written.bytes, text.size() - written.bytes);
        if (n > 0) {
            written.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for_room(fd, limit)) {
                written.stopped = true;
                return written;
            }
            continue;
        }
        written.error = n < 0 ? errno : ENOSPC;
        return written;
    }
    return written;
}

void say_not_written(const std::string& where, const Written& written, std::size_t size) {
    if (written.bytes == 0) {
        std::fprintf(stderr,
                     "fieldprobe: stopped while %s had no room: the last line (%zu bytes) was "
                     "not written\n",
                     where.c_str(), size);
    } else {
        std::fprintf(stderr,
                     "fieldprobe: stopped while %s had no room: the last line was cut short "
                     "after %zu of its %zu bytes\n",
                     where.c_str(), written.bytes, size);
    }
}

#ifdef _WIN32
RowWriter::RowWriter(int fd) : fd_(fd) {}

RowWriter::~RowWriter() = default;
#else
RowWriter::RowWriter(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        return;
    }
    // Opening the pipe anew through /proc gives a description of its own. A pipe with no
    // reader left does not open (ENXIO); the descriptor given then says so at the first row.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    own_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

RowWriter::~RowWriter() {
    if (own_ >= 0) {
        ::close(own_);
    }
}
#endif

}  // namespace cli
