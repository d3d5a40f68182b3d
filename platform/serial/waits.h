#pragma once
// The waits every transport shares: poll() on a descriptor within the port's time-out, cut into
// slices while a front end's wait hook is set (serial.h says why), and the conversion of the
// callers' seconds into poll()'s milliseconds. On Windows the descriptor is a socket, waited on
// with WSAPoll(); a COM device waits its own way. Internal to the serial layer.
//
//   const int ready = serial::wait_for(fd, POLLIN, serial::ms_of(timeout_seconds));
//   if (ready != 1) return ready;  // kSerialTimeout, kSerialCancelled or kSerialIoError

#include "platform/serial/native_socket.h"

namespace serial {

// True when the hook asks to stop waiting; false without a hook.
bool wait_cancelled();

// Milliseconds for poll(), rounded up so that a wait is never shorter than asked; negative
// seconds wait nothing.
int ms_of(double seconds);

// Waits until the descriptor is ready for `events` or `total_ms` passes. Returns 1 when ready,
// kSerialTimeout, kSerialCancelled when the hook stopped it, or kSerialIoError when the line is
// gone.
int wait_for(NativeSocket fd, short events, int total_ms);

}  // namespace serial
