#pragma once
// The one owner of a file descriptor in the serial layer: a terminal, a socket, a lock file.
// Every descriptor the layer opens goes into one at once, so that each early return of an
// open that fails half-way gives back what it took, and a lock file's flock goes with it.
//
//   serial::UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
//   if (!fd) return error_for_open(errno, path);
//   if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return kSerialBusy;  // fd closes here
//   keep(std::move(fd));

#include <unistd.h>

#include <utility>

namespace serial {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Closes what it holds and takes `fd` instead. A failed close is not retried: on Linux the
    // descriptor is gone either way, and a retry could close one another thread just opened.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace serial
