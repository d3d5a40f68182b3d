#pragma once
// A COM number that is a TCP connection to a serial device server: a box that forwards the
// bytes of its serial port over TCP ("raw TCP" mode), or a Modbus TCP gateway, which takes
// Modbus requests in their TCP form and puts them on its line itself. The port folder's entry
// comN is then a regular file whose first line is tcp://HOST:PORT or modbus-tcp://HOST:PORT.
// The serial layer opens such a port with the pieces here; above it, a raw-TCP port is a
// serial port like any other, and a Modbus TCP port one that carries Modbus TCP frames only
// (serial::speaks_modbus_tcp).
//
//   std::string why;
//   if (auto target = serial::read_tcp_entry(path, why)) {
//       serial::HostLookup lookup(*target);  // then wait_until(deadline)
//       std::size_t next = 0;  // on a failed connect_result, start_connect again from next
//       serial::UniqueSocket fd = serial::start_connect(*target, lookup.addresses(), next, why);
//       // wait for POLLOUT, then:
//       if (fd && serial::connect_result(fd.get(), *target, why) == 0) use(std::move(fd));
//   }

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial/host_lookup.h"
#include "platform/serial/sockets.h"
#include "platform/serial/unique_fd.h"

namespace serial {

struct TcpTarget {
    std::string host;         // a name, an IPv4 address, or an IPv6 address without brackets
    std::string service;      // the port number, as written
    bool modbus_tcp = false;  // modbus-tcp://: a Modbus TCP gateway, not a raw byte stream

    // The URL again (IPv6 in brackets), for the user and the port lists.
    std::string url() const;
};

// tcp://HOST:PORT or modbus-tcp://HOST:PORT with a port number from 1 to 65535;
// [ADDRESS]:PORT for IPv6. Nothing for any other text.
std::optional<TcpTarget> parse_tcp_url(std::string_view text);

// The target of a port folder entry that is a regular file (a link or a device is not one:
// nothing, and `why` stays empty). A regular file whose first line is no tcp:// URL gives
// nothing and a sentence in `why`.
std::optional<TcpTarget> read_tcp_entry(const std::string& path, std::string& why);

// Starts a non-blocking connect to the first of `addresses` from `next` on that takes one,
// and moves `next` past it; the socket (close-on-exec, TCP_NODELAY), or none with a sentence
// in `why` (kept when it holds one already). The caller waits for it to become writable, then
// asks connect_result, and when that failed calls again with the same `next`: the next
// address may be the one the server listens on.
UniqueSocket start_connect(const TcpTarget& target, const std::vector<HostAddress>& addresses,
                           std::size_t& next, std::string& why);

// 0 when the connect that start_connect began has succeeded, else the errno (on Windows the
// Winsock error), with a sentence.
int connect_result(NativeSocket fd, const TcpTarget& target, std::string& why);

// Sentences for a lookup that failed (`error`: an EAI_ code) and for one that did not answer
// within `limit` (as the user reads it: "5 s", "300 ms").
std::string lookup_failure(const TcpTarget& target, int error);
std::string lookup_too_slow(const TcpTarget& target, const std::string& limit);

// Whether each server accepts a connection within `limit`, all tried at once (their names
// looked up at once too), each connection closed again at once; empty text for one that did,
// the reason for one that did not.
std::vector<std::string> probe_servers(const std::vector<TcpTarget>& targets,
                                       std::chrono::milliseconds limit,
                                       Resolver resolver = system_resolver);

// Whether a program holds the lock on a port folder entry now. The entry itself is locked
// (flock; on Windows an EntryLock) while the port is open, so that two of our programs never
// talk through one server connection at once.
bool lock_is_held(const std::string& entry_path);

#ifdef _WIN32
// The path of a port folder entry (UTF-8) for the W calls. Windows reads a file name COM1 to
// COM9 (and LPT1, NUL, ...) in any folder as its own device, so an entry named com5 is reached
// only through the whole path with the \\?\ prefix, which turns that reading off.
std::wstring entry_native_path(const std::string& path);

// The lock on a port folder entry on Windows, where a lock is on a range of a file's bytes and
// keeps every other program from reading them: the locked byte lies far beyond the end of any
// entry, so that others can still read the entry (and list the port) while it is held. The
// entry is opened for reading and shared for everything, as flock() needs no more; a link is
// opened itself, not followed.
//
//   serial::EntryLock lock;
//   if (lock.take(path) == ERROR_LOCK_VIOLATION) return "in use";
class EntryLock {
  public:
    EntryLock() = default;
    EntryLock(EntryLock&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    EntryLock& operator=(EntryLock&& other) noexcept;
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    ~EntryLock() { release(); }

    // Opens the entry at `path` (UTF-8) and locks it without waiting: 0, or the Windows error
    // (ERROR_LOCK_VIOLATION while another program holds it).
    unsigned long take(const std::string& path);

    // Gives the lock back and closes the entry. Unlocked first: Windows frees the lock of a
    // closed handle only some time after, and the next program asks for it at once.
    void release() noexcept;

    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
#endif

}  // namespace serial
