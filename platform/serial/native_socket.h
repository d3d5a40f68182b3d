#pragma once
// What a socket is to the system: a descriptor on Linux, a SOCKET on Windows. Named here without
// Winsock's headers, which have to come before windows.h in every file that includes both, so
// that a file that waits (waits.h) but opens no socket, such as the COM device backend, need
// not care. unique_fd.h checks that it is Winsock's SOCKET.

#ifdef _WIN32
#include <cstdint>
#endif

namespace serial {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET is a UINT_PTR
#else
using NativeSocket = int;
#endif

}  // namespace serial
