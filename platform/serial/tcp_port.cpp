#include "platform/serial/tcp_port.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/serial/sockets.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kModbusScheme = "modbus-tcp://";
// The first line of an entry is a URL; anything longer than a host name's 253 characters
// and a port is no URL of ours, so the read stops there.
constexpr std::size_t kEntryLineLimit = 300;

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string connect_failure(const TcpTarget& target, int err) {
    return "Cannot connect to " + target.url() + ": " + socket_error_text(err) + ".";
}

#ifdef _WIN32
// No signal interrupts a Winsock call, and a connect under way reports that it would block.
constexpr int kInterrupted = WSAEINTR;
constexpr int kConnecting = WSAEWOULDBLOCK;
constexpr int kNoAddress = WSAEADDRNOTAVAIL;
using PollFd = WSAPOLLFD;

// poll() passes over a slot without a socket, and with none at all only waits; WSAPoll()
// skips such slots too but fails when none is left, so that wait is a sleep here.
int poll_sockets(PollFd* fds, std::size_t count, int timeout_ms) {
    if (std::all_of(fds, fds + count, [](const PollFd& p) { return p.fd == INVALID_SOCKET; })) {
        ::Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}

// A socket that is not inherited by a program we start (as SOCK_CLOEXEC), and does not block.
UniqueSocket open_socket(int family, int socktype, int protocol) {
    UniqueSocket s(
        ::WSASocketW(family, socktype, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    u_long on = 1;
    if (s && ::ioctlsocket(s.get(), FIONBIO, &on) != 0) {
        s.reset();
    }
    return s;
}

// The locked byte: far beyond the end of any entry, and where no reader of the entry looks.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;
constexpr DWORD kLockOffsetLow = 0;

OVERLAPPED lock_range() {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return at;
}
#else
constexpr int kInterrupted = EINTR;
constexpr int kConnecting = EINPROGRESS;
constexpr int kNoAddress = EADDRNOTAVAIL;
using PollFd = pollfd;

int poll_sockets(PollFd* fds, std::size_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
}

UniqueSocket open_socket(int family, int socktype, int protocol) {
    return UniqueSocket(::socket(family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
}
#endif

bool is_regular_entry(const std::string& path) {
#ifdef _WIN32
    // A link (a reparse point) is a device link, even one that points at a regular file.
    const DWORD attributes = ::GetFileAttributesW(entry_native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
#else
    struct stat st {};
    // lstat: a link is a device link, even one that points at a regular file.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

}  // namespace

std::string TcpTarget::url() const {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(modbus_tcp ? kModbusScheme : kRawScheme) + (v6 ? "[" + host + "]" : host) +
           ":" + service;
}

std::optional<TcpTarget> parse_tcp_url(std::string_view text) {
    TcpTarget t;
    if (text.starts_with(kModbusScheme)) {
        t.modbus_tcp = true;
        text.remove_prefix(kModbusScheme.size());
    } else if (text.starts_with(kRawScheme)) {
        text.remove_prefix(kRawScheme.size());
    } else {
        return std::nullopt;
    }
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        t.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        t.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        // An IPv6 address needs its brackets, or its last group would be taken for the port.
        if (t.host.find(':') != std::string::npos) {
            return std::nullopt;
        }
    }
    // Five digits at most: the number then fits an int whatever it is.
    if (t.host.empty() || t.host.find_first_of(" \t/") != std::string::npos || !all_digits(port) ||
        port.size() > 5) {
        return std::nullopt;
    }
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) {
        return std::nullopt;
    }
    t.service = std::to_string(number);
    return t;
}

std::optional<TcpTarget> read_tcp_entry(const std::string& path, std::string& why) {
    if (!is_regular_entry(path)) {
        return std::nullopt;
    }
#ifdef _WIN32
    std::ifstream in(std::filesystem::path(entry_native_path(path)));
#else
    std::ifstream in(path);
#endif
    std::string line;
    char c = 0;
    while (line.size() <= kEntryLineLimit && in.get(c) && c != '\n') {
        line += c;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    std::optional<TcpTarget> target = parse_tcp_url(line);
    if (!target) {
        why = path +
              " is neither a link to a device nor a file whose first line is "
              "tcp://HOST:PORT or modbus-tcp://HOST:PORT.";
    }
    return target;
}

UniqueSocket start_connect(const TcpTarget& target, const std::vector<HostAddress>& addresses,
                           std::size_t& next, std::string& why) {
    // One server is one box, but a name may stand for several addresses: "localhost" is ::1
    // and 127.0.0.1, and a server that listens on IPv4 only refuses the first of them, at once
    // or, as often, only after the connect is under way. An address that fails before the
    // connect is under way passes to the next here; one that fails later is the caller's to
    // pass on, by calling again with the same `next`.
    start_sockets();
    int err = kNoAddress;  // no address at all: nothing to connect to
    while (next < addresses.size()) {
        const HostAddress& a = addresses[next++];
        UniqueSocket fd = open_socket(a.family, a.socktype, a.protocol);
        if (!fd) {
            err = last_socket_error();
            continue;
        }
        // A request is a few bytes written at once; Nagle's algorithm would hold each one back
        // until the previous reply's acknowledgement, a delay of up to 40 ms per exchange.
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
            return fd;
        }
        err = last_socket_error();
        if (err == kConnecting) {
            return fd;
        }
    }
    if (why.empty()) {
        why = connect_failure(target, err);
    }
    return {};
}

int connect_result(NativeSocket fd, const TcpTarget& target, std::string& why) {
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size) != 0) {
        err = last_socket_error();
    }
    if (err != 0) {
        why = connect_failure(target, err);
    }
    return err;
}

std::string lookup_failure(const TcpTarget& target, int error) {
    return "Cannot find " + target.host + " (" + target.url() + "): " + lookup_error_text(error) +
           ".";
}

std::string lookup_too_slow(const TcpTarget& target, const std::string& limit) {
    return "The name " + target.host + " (" + target.url() + ") did not resolve within " + limit +
           ".";
}

std::vector<std::string> probe_servers(const std::vector<TcpTarget>& targets,
                                       std::chrono::milliseconds limit, Resolver resolver) {
    // While a name is still being looked up, the connects under way are looked at this often.
    constexpr auto kLookupSlice = std::chrono::milliseconds(10);
    const auto deadline = Clock::now() + limit;
    const std::string limit_text = std::to_string(limit.count()) + " ms";
    std::vector<std::string> outcome(targets.size());
    // Every name is looked up at once, so that one slow name costs the listing no more than
    // the limit, however many there are.
    std::vector<HostLookup> lookups;
    std::vector<bool> looking_up(targets.size(), true);
    lookups.reserve(targets.size());
    for (const TcpTarget& t : targets) {
        lookups.emplace_back(t, resolver);
    }
    std::vector<UniqueSocket> sockets(targets.size());
    std::vector<std::size_t> next_address(targets.size(), 0);
    // A slot with no connect under way holds no socket; poll() passes over such a slot.
    const NativeSocket none = UniqueSocket().get();
    std::vector<PollFd> fds(targets.size(), PollFd{none, POLLOUT, 0});
    for (;;) {
        const auto now = Clock::now();
        bool any_lookup = false;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!looking_up[i] || !lookups[i].wait_until(now)) {
                any_lookup = any_lookup || looking_up[i];
                continue;
            }
            looking_up[i] = false;
            if (lookups[i].error() != 0) {
                outcome[i] = lookup_failure(targets[i], lookups[i].error());
            } else {
                sockets[i] =
                    start_connect(targets[i], lookups[i].addresses(), next_address[i], outcome[i]);
                fds[i].fd = sockets[i].get();
            }
        }
        const bool connecting =
            std::any_of(fds.begin(), fds.end(), [none](const PollFd& p) { return p.fd != none; });
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if ((!connecting && !any_lookup) || left.count() <= 0) {
            break;
        }
        if (any_lookup) {
            left = std::min<std::chrono::milliseconds>(left, kLookupSlice);
        }
        const int n = poll_sockets(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && last_socket_error() != kInterrupted) {
            break;
        }
        for (std::size_t i = 0; i < fds.size() && n > 0; ++i) {
            if (fds[i].fd != none && fds[i].revents != 0) {
                const bool failed = connect_result(fds[i].fd, targets[i], outcome[i]) != 0;
                sockets[i].reset();
                fds[i].fd = none;
                if (failed && next_address[i] < lookups[i].addresses().size()) {
                    // The reason of the last address tried is the one the user reads.
                    outcome[i].clear();
                    sockets[i] = start_connect(targets[i], lookups[i].addresses(), next_address[i],
                                               outcome[i]);
                    fds[i].fd = sockets[i].get();
                }
            }
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (looking_up[i]) {
            outcome[i] = lookup_too_slow(targets[i], limit_text);
        } else if (fds[i].fd != none) {
            outcome[i] = "No answer from " + targets[i].url() + " within " + limit_text + ".";
        }
    }
    return outcome;
}

#ifdef _WIN32
std::wstring entry_native_path(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path entry = fs::u8path(path);
    // The folder made whole by the system, the entry's name put back unread: asked for whole,
    // "comN" itself would come back as the device \\.\COMN.
    std::error_code ec;
    fs::path whole =
        fs::absolute(entry.parent_path().empty() ? fs::path(".") : entry.parent_path(), ec);
    if (ec) {
        whole = entry.parent_path();
    }
    std::wstring native = (whole / entry.filename()).make_preferred().wstring();
    if (native.starts_with(LR"(\\?\)") || native.starts_with(LR"(\\.\)")) {
        return native;
    }
    if (native.starts_with(LR"(\\)")) {
        return LR"(\\?\UNC\)" + native.substr(2);  // a share: \\server\share\...
    }
    if (native.size() >= 2 && native[1] == L':') {
        return LR"(\\?\)" + native;
    }
    return native;  // not made whole: the name as given, for the error it brings
}

EntryLock& EntryLock::operator=(EntryLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

unsigned long EntryLock::take(const std::string& path) {
    release();
    HANDLE h = ::CreateFileW(entry_native_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    OVERLAPPED at = lock_range();
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return err;
    }
    handle_ = h;
    return 0;
}

void EntryLock::release() noexcept {
    if (handle_ != INVALID_HANDLE_VALUE) {
        OVERLAPPED at = lock_range();
        ::UnlockFileEx(handle_, 0, 1, 0, &at);
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

bool lock_is_held(const std::string& entry_path) {
    EntryLock lock;
    // Taken and given back at once.
    return lock.take(entry_path) == ERROR_LOCK_VIOLATION;
}
#else
bool lock_is_held(const std::string& entry_path) {
    const UniqueFd fd(::open(entry_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Taken and given back at once; closing the file releases it.
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}
#endif

}  // namespace serial
