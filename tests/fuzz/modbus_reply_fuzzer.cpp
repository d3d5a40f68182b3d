// modbus::check_reply over any reply bytes, asked with any request: it must never read outside
// them, and what it reports must hold together with the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modbus/frame.h"
#include "modbus/master.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first six bytes are the request's address, function and two fields; the rest is the
    // reply.
    if (size < 6) {
        return 0;
    }
    const std::span<const uint8_t> request(data, 6);
    const unsigned address = data[0];
    const unsigned function = data[1];
    const std::span<const uint8_t> reply(data + 6, size - 6);
    const modbus::ReplyCheck c = modbus::check_reply(reply, request);
    switch (c.outcome) {
        case modbus::Outcome::kOk:
        case modbus::Outcome::kWrongAddress:
            check(modbus::crc_matches(reply));
            check((c.outcome == modbus::Outcome::kOk) == (address == 0 || reply[0] == address));
            check(reply[1] == function);
            if (function >= modbus::kReadCoils && function <= modbus::kReadInputRegisters) {
                check(c.values.size() == modbus::be16(request, 4));
            }
            break;
        case modbus::Outcome::kWrongReply:
            check(modbus::crc_matches(reply) && c.values.empty());
            check(c.mismatch != modbus::Mismatch::kNone);
            break;
        case modbus::Outcome::kException:
            check(reply.size() == modbus::kExceptionReplySize && modbus::crc_matches(reply));
            check(reply[1] == (function | modbus::kExceptionFlag));
            check(c.exception_code == reply[2]);
            break;
        case modbus::Outcome::kBadCrc:
            check(reply.size() < modbus::kExceptionReplySize || !modbus::crc_matches(reply));
            break;
        default:
            check(false);  // no other outcome comes from bytes alone
    }
    return 0;
}
