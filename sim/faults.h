#pragma once
// Faults a simulated sensor can be told to make, for tests and training: each spoils a reply
// the way a real line or a real sensor does, so the tool's failure texts can be seen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultKind {
    kSilent,         // no reply at all
    kBadCrc,         // the reply's CRC is wrong
    kShort,          // only the first half of the reply goes out
    kGarbagePrefix,  // stray bytes (never a Ravo start byte) ahead of the reply
    kException,      // a Modbus exception reply (04, device failure) instead of the answer
    kWrongAddress,   // a correct Modbus reply from the next address up
    // A device that lies: a Modbus reply with a correct CRC that does not answer the request.
    kWrongFunction,   // the reply names the next function code up
    kWrongByteCount,  // a read's reply says two bytes more than it carries
    kWrongEcho,       // a write's reply confirms another value (a coil the other state) or
                      // another count than was written
};

struct Fault {
    FaultKind kind = FaultKind::kSilent;
    double probability = 1.0;  // of spoiling any one reply
};

// "KIND" or "KIND:PROBABILITY" (0 to 1); nothing when the text is not one of these.
std::optional<Fault> parse_fault(std::string_view text);
std::string_view fault_name(FaultKind kind);

enum class ReplyKind { kModbus, kRavo };

// The reply as the fault leaves it; nothing: stay silent. Faults that only make sense for
// Modbus (exception, wrong address, the lies) leave a Ravo reply as it is; a lie about a read
// leaves a write's reply as it is, and the other way round.
std::optional<std::vector<uint8_t>> apply_fault(FaultKind kind, ReplyKind reply_kind,
                                                std::vector<uint8_t> reply);

// A whole Modbus TCP reply (`adu`) as the fault leaves it; nothing: stay silent. TCP checks
// what it carries, so the faults of the line become their nearest TCP form.
std::optional<std::vector<uint8_t>> apply_tcp_fault(FaultKind kind, std::vector<uint8_t> adu);

// The bytes put ahead of a reply by kGarbagePrefix.
inline constexpr uint8_t kGarbage[] = {0x00, 0xFF, 0x3C};

}  // namespace sim
