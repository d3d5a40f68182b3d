#pragma once
// Low latency for USB serial adapters. Their driver holds received bytes until its latency
// timer runs out (16 ms by default on the common chips) before it hands them on, so every
// read of a short reply waits that long; with ASYNC_LOW_LATENCY set the driver passes bytes
// on at once (the timer drops to 1 ms). A scan that waits a few milliseconds per address for
// a first byte cannot afford the 16.
//
//   const int fd = ::open(device, O_RDWR | O_NOCTTY);
//   serial::request_low_latency(fd);  // whatever it answers, the port works as before

namespace serial {

enum class LowLatency {
    kOn,           // the flag is set (it was, or it is now)
    kUnsupported,  // the device keeps no such setting (a pseudo-terminal, most built-in UARTs)
    kRefused,      // the driver would not take it; the port works, only slower
};

// Asks the driver of the open terminal `fd` for low latency. Never fails the caller: the flag
// only makes replies arrive sooner.
LowLatency request_low_latency(int fd);

}  // namespace serial
