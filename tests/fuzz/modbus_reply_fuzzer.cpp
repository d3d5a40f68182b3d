// modbus::check_reply over any reply bytes, asked with any address and function: it must never
// read outside them, and what it reports must hold together with the bytes.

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
    // The first two bytes choose the request's address and function; the rest is the reply.
    if (size < 2) {
        return 0;
    }
    const unsigned address = data[0];
    const unsigned function = data[1];
    const std::span<const uint8_t> reply(data + 2, size - 2);
    const modbus::ReplyCheck c = modbus::check_reply(reply, address, function);
    switch (c.outcome) {
        case modbus::Outcome::kOk:
        case modbus::Outcome::kWrongAddress:
            check(modbus::crc_matches(reply));
            check((c.outcome == modbus::Outcome::kOk) == (address == 0 || reply[0] == address));
            break;
        case modbus::Outcome::kException:
            check(reply.size() == modbus::kExceptionReplySize && modbus::crc_matches(reply));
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
