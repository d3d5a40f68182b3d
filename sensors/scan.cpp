#include "sensors/scan.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "platform/serial/serial.h"
#include "ravo/link.h"
#include "sensors/late_reply.h"

namespace sensors {
namespace {

using Clock = std::chrono::steady_clock;

// Every sensor type holds register 0, and it is one register: the shortest reply there is.
constexpr unsigned kProbeRegister = 0;

// One character at 9600 baud, 8E1: start, 8 data bits, parity, stop.
constexpr double kCharacterSeconds = 11.0 / 9600;
constexpr double kRequestSeconds = 8 * kCharacterSeconds;
// Once a reply has begun, its bytes follow each other within 1.5 characters; a USB adapter
// hands them on in bursts at most its latency timer (16 ms) apart. A tenth of a second per
// byte lets every real reply through, where the normal two seconds would let one noise byte
// at an empty address cost two seconds of the scan.
constexpr double kProbeByteTimeout = 0.1;
// The least silence taken as "the line is quiet": longer than an adapter's latency timer, so
// bytes it still holds back are not taken for silence.
constexpr double kLeastQuietGap = 0.02;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A whole reply with a correct CRC from the address asked; an exception counts, because only a
// sensor at that address sends one.
bool answered_by(const modbus::Result& r, unsigned address) {
    return (r.outcome == modbus::Outcome::kOk || r.outcome == modbus::Outcome::kException) &&
           r.reply_address() == address;
}

// Asks `address` for register 0. When bytes came that are no answer from it (a slow neighbour's
// late reply that met this request, noise, a reply cut short), they go to `stray` with what
// follows them until the line fell silent, and the address is asked once more: the collision
// must not hide the sensor asked.
modbus::Result ask(const modbus::LineSettings& line, unsigned address, double quiet_gap,
                   std::vector<uint8_t>& stray) {
    modbus::Result r = modbus::read_register(line, address, kProbeRegister);
    if (!r.reply.empty() && !answered_by(r, address)) {
        stray.insert(stray.end(), r.reply.begin(), r.reply.end());
        const std::vector<uint8_t> rest = take_until_quiet(line.port, quiet_gap, line.timeout);
        stray.insert(stray.end(), rest.begin(), rest.end());
        r = modbus::read_register(line, address, kProbeRegister);
    }
    return r;
}

}  // namespace

ScanResult scan(const ScanSettings& settings, const ScanProgressFn& progress,
                std::stop_token stop) {
    const auto started = Clock::now();
    ScanResult result;
    auto finish = [&](ScanEnd end) {
        if (serial::is_open(settings.port)) {
            CloseCom(settings.port);
        }
        result.end = end;
        result.seconds = seconds_since(started);
        return result;
    };

    // The Ravo link opens the port with its own settings and closes it after the reply. A
    // Modbus TCP gateway passes no Ravo frame: the scan asks Modbus addresses only.
    const ravo::Result ravo = ravo::exchange(
        {.port = settings.port, .timeout = settings.ravo_timeout}, ravo::kFirmwareVersionCommand);
    if (ravo.outcome == ravo::Outcome::kCannotOpen && ravo.open_error != kSerialModbusOnly) {
        result.open_error = ravo.open_error;
        result.open_reason = ravo.open_reason;
        return finish(ScanEnd::kCannotOpen);
    }
    if (ravo.ok()) {
        result.ravo_firmware = ravo.text;
    }

    const modbus::LineSettings probe{.port = settings.port,
                                     .parity = settings.parity,
                                     .timeout = std::max(settings.reply_window, kProbeByteTimeout),
                                     .reply_window = settings.reply_window,
                                     .keep_open = true};
    modbus::LineSettings confirm = probe;
    confirm.timeout = settings.timeout;
    confirm.reply_window = 0;
    // A sensor that can be found begins its reply within the window; once the line has been
    // quiet that long, nothing more is on its way.
    const double quiet_gap = std::max(settings.reply_window, kLeastQuietGap);

    const unsigned first = std::max(settings.first, kFirstSensorAddress);
    const unsigned last = std::min(settings.last, kLastSensorAddress);
    // A whole reply in `stray` from an address asked before and not listed is a sensor slower
    // than the window: it is asked again with the normal time-out.
    auto take_late = [&](std::vector<uint8_t>& stray, unsigned asked_up_to) {
        for (const unsigned from : register_replies_in(stray)) {
            if (from < first || from >= asked_up_to || std::ranges::count(result.late, from) > 0 ||
                result.lists(from)) {
                continue;
            }
            result.late.insert(std::ranges::upper_bound(result.late, from), from);
            std::vector<uint8_t> more;
            modbus::Result r = ask(confirm, from, quiet_gap, more);
            if (answered_by(r, from)) {
                const auto at = std::ranges::find_if(
                    result.found, [from](const FoundSensor& f) { return f.address > from; });
                result.found.insert(at, {from, std::move(r.request), std::move(r.reply)});
            }
        }
        stray.clear();
    };
    std::vector<uint8_t> stray;
    const auto modbus_started = Clock::now();
    for (unsigned address = first; address <= last; ++address) {
        if (progress) {
            const double per_address = result.probed > 0
                                           ? seconds_since(modbus_started) / result.probed
                                           : settings.reply_window + kRequestSeconds;
            progress(
                {address, result.found.size(), per_address * (last - address + 1), result.found});
        }
        if (stop.stop_requested()) {
            return finish(ScanEnd::kStopped);
        }
        ++result.probed;
        // What came after the last window and before this request: the master would drop it.
        if (serial::is_open(settings.port)) {
            stray = take_until_quiet(settings.port, 0, probe.timeout);
        }
        modbus::Result r = ask(probe, address, quiet_gap, stray);
        const bool listed = answered_by(r, address) &&
                            answered_by(r = ask(confirm, address, quiet_gap, stray), address);
        take_late(stray, address);
        if (listed) {
            result.found.push_back({address, std::move(r.request), std::move(r.reply)});
            continue;
        }
        if (r.outcome == modbus::Outcome::kCannotOpen) {
            result.open_error = r.open_error;
            result.open_reason = r.open_reason;
            return finish(ScanEnd::kCannotOpen);
        }
        if (r.outcome == modbus::Outcome::kWriteFailed) {
            result.failed_at = address;
            return finish(ScanEnd::kLineFailed);
        }
    }
    // The last address's reply may begin after its window, with no request after it to meet.
    if (serial::is_open(settings.port)) {
        stray = take_until_quiet(settings.port, quiet_gap, probe.timeout);
        take_late(stray, last + 1);
    }
    return finish(ScanEnd::kDone);
}

bool ScanResult::lists(unsigned address) const {
    return std::ranges::any_of(found,
                               [address](const FoundSensor& f) { return f.address == address; });
}

}  // namespace sensors
