#pragma once
// The socket headers, and the little that differs between POSIX sockets and Winsock around the
// calls themselves: Winsock must be started before its first use, reports its errors through
// WSAGetLastError() rather than errno, and has no strerror() for them. Internal to the serial
// layer.
//
//   serial::start_sockets();
//   serial::UniqueSocket s(::socket(AF_INET, SOCK_STREAM, 0));
//   if (!s) return "Cannot connect: " + serial::socket_error_text(serial::last_socket_error());

#include <string>

#include "platform/serial/unique_fd.h"

#ifdef _WIN32
#include <windows.h>
#include <ws2tcpip.h>

#include "platform/text/utf16_win.h"
#else
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#endif

namespace serial {

#ifdef _WIN32

// Once per process, before the first socket or name lookup; the lookup's own thread comes
// here too, and the static makes the two wait for one start. Never given back: the sockets
// live until the program ends.
inline void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

inline int last_socket_error() {
    return ::WSAGetLastError();
}

// The system's own sentence for a Winsock (or any Windows) error, in UTF-8 and without the
// full stop and line end it comes with, since the callers put the sentence's end themselves.
inline std::string socket_error_text(int err) {
    return text::windows_error_text(static_cast<unsigned long>(err));
}

// A failed lookup's EAI_ code is a Winsock error too; gai_strerror() would give the same
// sentence with a full stop and a space of its own at the end.
inline std::string lookup_error_text(int err) {
    return socket_error_text(err);
}

#else

inline void start_sockets() {}

inline int last_socket_error() {
    return errno;
}

inline std::string socket_error_text(int err) {
    return std::strerror(err);
}

inline std::string lookup_error_text(int err) {
    return ::gai_strerror(err);
}

#endif

}  // namespace serial
