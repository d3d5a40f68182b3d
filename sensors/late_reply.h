#pragma once
// Replies that come after the window a caller gave them. A sensor slower than the window is
// still a sensor: its reply arrives while the caller has moved on (asks the next address, or
// writes to the one it took for free), and taking that for silence loses the sensor or puts a
// second one onto its address. These read what the line still carries on a port held open and
// find whole replies in it, so that a late reply is seen for what it is.
//
//   const std::vector<uint8_t> late = sensors::take_until_quiet(port, 0.25);
//   for (unsigned address : sensors::register_replies_in(late)) ask_again(address);

#include <cstdint>
#include <span>
#include <vector>

namespace sensors {

// Reads what arrives on the open COM `port` until the line has been quiet for `quiet_gap`
// seconds, and at most that and the longest frame's line time in all (a chattering line ends
// too); 0 takes only the bytes that have arrived already. The port's time-out is set back to
// `timeout` afterwards.
std::vector<uint8_t> take_until_quiet(int port, double quiet_gap, double timeout);

// The addresses of the whole replies to a one-register read (function 3, one register: 7
// bytes) and the exception replies to it (5 bytes) found anywhere in `bytes` with a correct
// CRC, each address once, in the order they came. Noise has no correct CRC, so an address
// here has answered.
std::vector<unsigned> register_replies_in(std::span<const uint8_t> bytes);

}  // namespace sensors
