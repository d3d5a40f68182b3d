#pragma once
// Finding the sensors on a line when nobody knows their addresses. One Ravo probe comes first,
// because a sensor in Ravo mode answers no Modbus address; then every address from `first` to
// `last` is asked for register 0 with function 3, which every sensor type holds. An address
// where no one answers costs the request's line time and one reply window, not a time-out.
// An address that answered is asked once more with the normal time-out before it is listed,
// so that line noise never invents a sensor.
//
// Nothing here writes a message box or keeps state between calls: the command line runs the
// scan on its main thread, the window on its own thread as an operation whose waits serve the
// window's events. The port is held open for the whole scan and closed at the end; nothing
// else may use it meanwhile.
//
//   std::stop_source cancel;  // a Cancel button or Ctrl-C requests the stop
//   const sensors::ScanResult r = sensors::scan(
//       {.port = 1}, [&](const sensors::ScanProgress& p) { show(p.address, p.found,
//       p.seconds_left); }, cancel.get_token());
//   for (const sensors::FoundSensor& s : r.found) list(s.address, s.reply);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "modbus/master.h"

namespace sensors {

// The addresses a sensor can take (0 is broadcast, 248 and up are reserved).
inline constexpr unsigned kFirstSensorAddress = 1;
inline constexpr unsigned kLastSensorAddress = 247;

inline constexpr double kDefaultReplyWindow = 0.050;  // seconds
// Long enough for a Ravo sensor's answer to begin (they answer within a few milliseconds),
// short enough not to weigh on a scan of a Modbus line.
inline constexpr double kRavoProbeTimeout = 0.1;  // seconds
inline constexpr double kNormalTimeout = 2.0;     // seconds per byte, as every operation uses

struct ScanSettings {
    int port = 0;  // COM number
    modbus::Parity parity = modbus::Parity::kEven;
    unsigned first = kFirstSensorAddress;  // addresses outside 1..247 are not asked
    unsigned last = kLastSensorAddress;
    // Seconds an address has to begin its reply once the request has left the line.
    double reply_window = kDefaultReplyWindow;
    // Seconds per byte while a listed address confirms its answer.
    double timeout = kNormalTimeout;
    // Seconds per byte of the Ravo probe.
    double ravo_timeout = kRavoProbeTimeout;
};

struct FoundSensor {
    unsigned address = 0;
    // The confirming request as it went (an RTU frame, or a Modbus TCP one through a gateway)
    // and its reply, whole: a normal reply or an exception reply from that address.
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
};

// Told before each address is asked.
struct ScanProgress {
    unsigned address = 0;
    std::size_t found = 0;    // listed so far
    double seconds_left = 0;  // an estimate for the rest of the range, this address included
    // The sensors listed so far, ascending, so that a window can show each as it is found; valid
    // during the call only.
    std::span<const FoundSensor> listed;
};

// Called on the scanning thread, before the address is asked; a stop requested in it ends the
// scan there.
using ScanProgressFn = std::function<void(const ScanProgress&)>;

enum class ScanEnd {
    kDone,        // every address of the range was asked
    kStopped,     // a stop was requested
    kCannotOpen,  // the port did not open; nothing was sent
    kLineFailed,  // a request did not go out (an adapter pulled, say)
};

struct ScanResult {
    ScanEnd end = ScanEnd::kDone;
    // A sensor in Ravo mode: its answer to "GetFirmwareVersion!" (CP1252, as it came).
    std::optional<std::string> ravo_firmware;
    std::vector<FoundSensor> found;  // ascending
    unsigned probed = 0;             // Modbus addresses asked
    double seconds = 0;              // the whole scan, the Ravo probe included
    // kCannotOpen: the serial layer's code and a sentence on why.
    int open_error = 0;
    std::string open_reason;
    // kLineFailed: the address whose request did not go out.
    unsigned failed_at = 0;
    // Addresses whose reply came after the window (it met a later request, or came after the
    // last window), ascending. Each was asked again with the normal time-out and is in `found`
    // when it answered then: a wider window finds such a sensor at once.
    std::vector<unsigned> late;

    [[nodiscard]] bool found_any() const { return ravo_firmware.has_value() || !found.empty(); }
    // Whether a Modbus sensor at `address` is in `found`.
    [[nodiscard]] bool lists(unsigned address) const;
};

// A stop ends the scan before the next address, with what it found so far, and the port
// closed. An exchange that waits meanwhile runs to its time-out unless the serial layer's wait
// hook cuts it short: the window's hook does, and so does the command line's.
[[nodiscard]] ScanResult scan(const ScanSettings& settings, const ScanProgressFn& progress = {},
                              std::stop_token stop = {});

}  // namespace sensors
