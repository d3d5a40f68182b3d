#include "sim/faults.h"

#include <exception>

#include "modbus/frame.h"
#include "modbus/tcp_frame.h"

namespace sim {
namespace {

struct Named {
    FaultKind kind;
    std::string_view name;
};

constexpr Named kNames[] = {
    {FaultKind::kSilent, "silent"},
    {FaultKind::kBadCrc, "bad-crc"},
    {FaultKind::kShort, "short"},
    {FaultKind::kGarbagePrefix, "garbage-prefix"},
    {FaultKind::kException, "exception"},
    {FaultKind::kWrongAddress, "wrong-address"},
    {FaultKind::kWrongFunction, "wrong-function"},
    {FaultKind::kWrongByteCount, "wrong-byte-count"},
    {FaultKind::kWrongEcho, "wrong-echo"},
};

bool answers_read(const std::vector<uint8_t>& reply) {
    return reply[1] >= modbus::kReadCoils && reply[1] <= modbus::kReadInputRegisters;
}

bool answers_write(const std::vector<uint8_t>& reply) {
    return reply[1] == modbus::kWriteSingleCoil || reply[1] == modbus::kWriteSingleRegister ||
           reply[1] == modbus::kWriteMultipleCoils || reply[1] == modbus::kWriteMultipleRegisters;
}

// A Modbus reply with one byte changed and its CRC made good again, so that only a master that
// checks what the reply says catches it.
std::vector<uint8_t> lie(std::vector<uint8_t> reply, std::size_t at, uint8_t value) {
    reply.resize(reply.size() - 2);
    reply[at] = value;
    modbus::append_crc(reply);
    return reply;
}

// Modbus exception code 04: the device could not do what was asked.
constexpr uint8_t kServerDeviceFailure = 4;

}  // namespace

std::optional<Fault> parse_fault(std::string_view text) {
    Fault fault;
    std::string_view name = text;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        const std::string number(text.substr(colon + 1));
        try {
            size_t used = 0;
            fault.probability = std::stod(number, &used);
            if (used != number.size()) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!(fault.probability >= 0.0 && fault.probability <= 1.0)) {
            return std::nullopt;
        }
    }
    for (const Named& n : kNames) {
        if (n.name == name) {
            fault.kind = n.kind;
            return fault;
        }
    }
    return std::nullopt;
}

std::string_view fault_name(FaultKind kind) {
    for (const Named& n : kNames) {
        if (n.kind == kind) {
            return n.name;
        }
    }
    return "?";
}

std::optional<std::vector<uint8_t>> apply_fault(FaultKind kind, ReplyKind reply_kind,
                                                std::vector<uint8_t> reply) {
    switch (kind) {
        case FaultKind::kSilent:
            return std::nullopt;
        case FaultKind::kBadCrc:
            // The last byte is a CRC byte in both framings.
            reply.back() ^= 0xFF;
            return reply;
        case FaultKind::kShort:
            reply.resize((reply.size() + 1) / 2);
            return reply;
        case FaultKind::kGarbagePrefix:
            reply.insert(reply.begin(), std::begin(kGarbage), std::end(kGarbage));
            return reply;
        case FaultKind::kException:
            if (reply_kind == ReplyKind::kModbus) {
                return modbus::build_exception(reply[0], reply[1], kServerDeviceFailure);
            }
            return reply;
        case FaultKind::kWrongAddress:
            if (reply_kind == ReplyKind::kModbus) {
                const auto next = static_cast<uint8_t>(reply[0] % 247 + 1);
                return lie(std::move(reply), 0, next);
            }
            return reply;
        case FaultKind::kWrongFunction:
            if (reply_kind == ReplyKind::kModbus && (answers_read(reply) || answers_write(reply))) {
                const auto next = static_cast<uint8_t>(reply[1] + 1);
                return lie(std::move(reply), 1, next);
            }
            return reply;
        case FaultKind::kWrongByteCount:
            if (reply_kind == ReplyKind::kModbus && answers_read(reply)) {
                const auto more = static_cast<uint8_t>(reply[2] + 2);
                return lie(std::move(reply), 2, more);
            }
            return reply;
        case FaultKind::kWrongEcho:
            // A coil the other state (FF00 and 0000 differ in their high byte); a register's
            // value or a count one off in its low byte.
            if (reply_kind == ReplyKind::kModbus && answers_write(reply)) {
                const std::size_t at = reply[1] == modbus::kWriteSingleCoil ? 4 : 5;
                const auto other = static_cast<uint8_t>(reply[at] ^ (at == 4 ? 0xFF : 0x01));
                return lie(std::move(reply), at, other);
            }
            return reply;
    }
    return reply;
}

std::optional<std::vector<uint8_t>> apply_tcp_fault(FaultKind kind, std::vector<uint8_t> adu) {
    switch (kind) {
        case FaultKind::kBadCrc: {
            // No CRC to spoil: the check a master makes instead is that the reply's header
            // answers its request, so the reply comes with the next transaction number.
            const uint16_t transaction = static_cast<uint16_t>(modbus::be16(adu, 0) + 1);
            adu[0] = static_cast<uint8_t>(transaction >> 8);
            adu[1] = static_cast<uint8_t>(transaction);
            return adu;
        }
        case FaultKind::kShort:
            // The header still promises the whole reply; the rest never comes.
            adu.resize((adu.size() + 1) / 2);
            return adu;
        case FaultKind::kSilent:
        case FaultKind::kGarbagePrefix:
            // Stray bytes ahead of the header put the stream out of step as they put a line.
            return apply_fault(kind, ReplyKind::kModbus, std::move(adu));
        case FaultKind::kException:
        case FaultKind::kWrongAddress:
        case FaultKind::kWrongFunction:
        case FaultKind::kWrongByteCount:
        case FaultKind::kWrongEcho: {
            // Faults of the content: the same reply as on the line, in the TCP framing.
            const uint16_t transaction = static_cast<uint16_t>(modbus::be16(adu, 0));
            const std::optional<std::vector<uint8_t>> rtu =
                apply_fault(kind, ReplyKind::kModbus, modbus::tcp_to_rtu(adu));
            return modbus::rtu_to_tcp(*rtu, transaction);
        }
    }
    return adu;
}

}  // namespace sim
