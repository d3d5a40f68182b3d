#include "cli/record_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/text/utf16_win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/row_writer.h"
#include "cli/session.h"

namespace cli {
namespace {

// The file operations the record needs, in each system's own calls; each sets errno as the
// POSIX one does.
#ifdef _WIN32
using FileOffset = long long;

int open_to_append(const std::string& path) {
    // The C library's append mode puts every write at the end of the file; binary, so that a
    // row's line break stays one byte, as the files written on Linux have it.
    return ::_wopen(text::utf8_to_utf16(path).c_str(),
                    _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

long long read_at(int fd, char* buffer, std::size_t size, FileOffset at) {
    // The position moves; no matter, as every write goes to the end anyway.
    if (::_lseeki64(fd, at, SEEK_SET) != at) {
        return -1;
    }
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}

// The size of a regular file; false for anything else (a device such as NUL or CON).
bool regular_file_size(int fd, FileOffset& size) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    size = st.st_size;
    return true;
}

int cut_to(int fd, FileOffset size) {
    if (const errno_t error = ::_chsize_s(fd, size); error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int close_file(int fd) {
    return ::_close(fd);
}
#else
using FileOffset = off_t;

int open_to_append(const std::string& path) {
    // Read and write: the cut-back and the first line read what is there. O_APPEND puts every
    // row at the end, whoever else appends. Non-blocking, so that a FIFO whose reader takes
    // nothing holds a row only until the run's stop (row_writer.h); a regular file ignores it.
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
}

ssize_t read_at(int fd, char* buffer, std::size_t size, FileOffset at) {
    return ::pread(fd, buffer, size, at);
}

bool regular_file_size(int fd, FileOffset& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = st.st_size;
    return true;
}

int cut_to(int fd, FileOffset size) {
    return ::ftruncate(fd, size);
}

int close_file(int fd) {
    return ::close(fd);
}
#endif

// Enough of the first line to tell a header from another: far more than any header is long.
constexpr std::size_t kFirstLineLimit = 64 * 1024;
constexpr std::size_t kChunk = 4096;

// Where the last whole line of the file ends: just past its last line break, 0 when it has
// none; -1 when it cannot be read.
FileOffset end_of_last_line(int fd, FileOffset size) {
    char buffer[kChunk];
    FileOffset end = size;
    while (end > 0) {
        const FileOffset start =
            end > static_cast<FileOffset>(kChunk) ? end - static_cast<FileOffset>(kChunk) : 0;
        const auto n = read_at(fd, buffer, static_cast<std::size_t>(end - start), start);
        if (n != end - start) {
            return -1;
        }
        for (auto i = n; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                return start + i;
            }
        }
        end = start;
    }
    return 0;
}

std::string read_first_line(int fd) {
    std::string line;
    char buffer[kChunk];
    for (FileOffset at = 0; line.size() < kFirstLineLimit;) {
        const auto n = read_at(fd, buffer, sizeof buffer, at);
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
    return line;
}

// A line of nothing but blanks (a CR of a Windows line break among them).
bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

RecordFile::RecordFile(const std::string& path) : path_(path) {
    fd_ = open_to_append(path);
    if (fd_ < 0) {
        throw UsageError{"cannot open " + path + " to append: " + std::strerror(errno)};
    }
    FileOffset size = 0;
    if (!regular_file_size(fd_, size) || size == 0) {
        return;  // a device or a pipe: nothing to cut or to read back
    }
    const FileOffset whole = end_of_last_line(fd_, size);
    if (whole >= 0 && whole < size) {
        if (cut_to(fd_, whole) != 0) {
            const int error = errno;
            close_file(fd_);
            throw UsageError{
                path + " ends in a partial line that cannot be cut off: " + std::strerror(error)};
        }
        std::fprintf(stderr,
                     "fieldprobe: %s ended in a partial line (%lld bytes, a row cut short); "
                     "cut back to its last whole line\n",
                     path.c_str(), static_cast<long long>(size - whole));
        if (whole == 0) {
            return;  // nothing left
        }
    }
    first_line_ = read_first_line(fd_);
    // Taken for empty, such a file would have a header written after its first line, where
    // no reader looks for one, and one more at every run; the rows under it would be read
    // under whatever the first line is.
    if (blank(*first_line_)) {
        close_file(fd_);
        fd_ = -1;
        throw UsageError{path +
                         " begins with a blank line, not a record's first line; append to a "
                         "record fieldprobe began, or to a new file"};
    }
}

RecordFile::~RecordFile() {
    if (fd_ >= 0) {
        close_file(fd_);
    }
}

bool RecordFile::write(const std::string& text, const WriteLimit& limit) {
    if (failed_) {
        return false;
    }
    const Written written = write_within(fd_, text, limit);
    if (written.stopped) {
        say_not_written(path_, written, text.size());
        failed_ = true;
    } else if (written.error != 0) {
        fail(written.error);
    }
    return !failed_;
}

bool RecordFile::close() {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (close_file(fd) != 0 && errno != EINTR) {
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
