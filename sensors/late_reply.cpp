/*
 * Collects the bytes still arriving on an open port and searches a run of bytes for whole replies
 * to a one-register read. The two public functions share no state: a caller passes what the first
 * gathered to the second, which tries every offset, so noise ahead of a reply does not hide it.
 */
#include "sensors/late_reply.h"

#include <algorithm>
#include <chrono>

#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"

namespace sensors {
namespace {

using Clock = std::chrono::steady_clock;

// The longest frame the line carries, 256 bytes of 11 bits at 9600 baud.
constexpr double kLongestFrameSeconds = 256 * 11.0 / 9600;
// Address, function, byte count 2, one register, CRC.
constexpr std::size_t kOneRegisterReplySize = 7;

bool answers_register_read(std::span<const uint8_t> frame) {
    // Address 0 takes a reply from any address; any register will do.
    const auto one_register = modbus::build_request(0, modbus::kReadHoldingRegisters, 0, 1);
    const modbus::ReplyCheck check = modbus::check_reply(frame, one_register);
    return check.outcome == modbus::Outcome::kException || check.outcome == modbus::Outcome::kOk;
}

}  // namespace

std::vector<uint8_t> take_until_quiet(int port, double quiet_gap, double timeout) {
    std::vector<uint8_t> bytes;
    // 256 * 11 / 9600 is about 0.29 s, so a gap of 0.25 s puts the limit near 0.54 s.
    const auto limit =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(quiet_gap + kLongestFrameSeconds));
    SetComTime(port, quiet_gap);
    for (int b = ComRdByte(port); b >= 0; b = ComRdByte(port)) {
        bytes.push_back(static_cast<uint8_t>(b));
        // Tested only after a byte, since silence ends the loop by itself.
        if (Clock::now() >= limit) {
            break;
        }
    }
    SetComTime(port, timeout);
    return bytes;
}

std::vector<unsigned> register_replies_in(std::span<const uint8_t> bytes) {
    std::vector<unsigned> addresses;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const std::size_t size : {kOneRegisterReplySize, modbus::kExceptionReplySize}) {
            // The size test must come first, as a subspan past the end is undefined; in 7 bytes
            // the 5-byte form fits offsets 0 to 2.
            if (at + size <= bytes.size() && answers_register_read(bytes.subspan(at, size)) &&
                std::ranges::find(addresses, bytes[at]) == addresses.end()) {
                addresses.push_back(bytes[at]);
            }
        }
    }
    return addresses;
}

}  // namespace sensors
