#pragma once
// The one owner of a file descriptor in the serial layer: a terminal, a socket, a lock file.
// Every descriptor the layer opens goes into one at once, so that each early return of an
// open that fails half-way gives back what it took, and a lock file's flock goes with it.
//
//   serial::UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
//   if (!fd) return error_for_open(errno, path);
//   if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return kSerialBusy;  // fd closes here
//   keep(std::move(fd));
//
// A socket is a descriptor on Linux, but a SOCKET on Windows, given back with closesocket():
// UniqueSocket owns one there and is UniqueFd here, so that the device server code names one
// type on both. NativeSocket is what it holds.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <unistd.h>
#endif

#include <type_traits>
#include <utility>

#include "platform/serial/native_socket.h"

namespace serial {

#ifdef _WIN32

static_assert(std::is_same_v<NativeSocket, SOCKET>);

class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET socket) noexcept : socket_(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept
        : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.socket_, INVALID_SOCKET));
        }
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }

    [[nodiscard]] SOCKET get() const noexcept { return socket_; }
    explicit operator bool() const noexcept { return socket_ != INVALID_SOCKET; }

    void reset(SOCKET socket = INVALID_SOCKET) noexcept {
        if (socket_ != INVALID_SOCKET) {
            ::closesocket(socket_);
        }
        socket_ = socket;
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
};

#else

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

using UniqueSocket = UniqueFd;

#endif

}  // namespace serial
