#include "cli/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/session.h"

namespace cli {
namespace {

// Enough of the first line to tell a header from another: far more than any header is long.
constexpr std::size_t kFirstLineLimit = 64 * 1024;
constexpr std::size_t kChunk = 4096;

// Where the last whole line of the file ends: just past its last line break, 0 when it has
// none; -1 when it cannot be read.
off_t end_of_last_line(int fd, off_t size) {
    char buffer[kChunk];
    off_t end = size;
    while (end > 0) {
        const off_t start = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(end - start), start);
        if (n != end - start) {
            return -1;
        }
        for (ssize_t i = n; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                return start + i;
            }
        }
        end = start;
    }
    return 0;
}

std::optional<std::string> read_first_line(int fd) {
    std::string line;
    char buffer[kChunk];
    for (off_t at = 0; line.size() < kFirstLineLimit;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            break;
        }
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        const std::size_t brk = got.find('\n');
        line.append(got.substr(0, brk));
        if (brk != std::string_view::npos) {
            break;
        }
        at += n;
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

RecordFile::RecordFile(const std::string& path) : path_(path) {
    // Read and write: the cut-back and the first line read what is there. O_APPEND puts every
    // row at the end, whoever else appends.
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw UsageError{"cannot open " + path + " to append: " + std::strerror(errno)};
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return;  // a device or a pipe: nothing to cut or to read back
    }
    const off_t whole = end_of_last_line(fd_, st.st_size);
    if (whole >= 0 && whole < st.st_size) {
        if (::ftruncate(fd_, whole) != 0) {
            const int error = errno;
            ::close(fd_);
            throw UsageError{
                path + " ends in a partial line that cannot be cut off: " + std::strerror(error)};
        }
        std::fprintf(stderr,
                     "fieldprobe: %s ended in a partial line (%lld bytes, a row cut short); "
                     "cut back to its last whole line\n",
                     path.c_str(), static_cast<long long>(st.st_size - whole));
    }
    first_line_ = read_first_line(fd_);
}

RecordFile::~RecordFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordFile::write(const std::string& text) {
    if (failed_) {
        return false;
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RecordFile::close() {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            fail(errno);
        }
    }
    return !failed_;
}

void RecordFile::fail(int error) {
    if (!failed_) {
        std::fprintf(stderr, "fieldprobe: cannot write to %s: %s\n", path_.c_str(),
                     std::strerror(error));
    }
    failed_ = true;
}

}  // namespace cli
