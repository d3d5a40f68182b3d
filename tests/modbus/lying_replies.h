#pragma once
// Replies with a correct CRC that do not answer the request, and a few that do: one table for
// the master on a serial line (master_test) and behind a Modbus TCP gateway (master_tcp_test).
// A device that lies this way must never have its reply taken: a value shown as read, or a
// write shown as done, would be false.
//
// On a serial line the master reads as many bytes as the request's answer takes, so a reply of
// another length fails there as one cut short (fewer bytes) or with a CRC that does not match
// (more bytes: the CRC is not where the reader looks). A Modbus TCP header says how long the
// reply is, so every lie reaches the checks of what the reply says.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <vector>

#include "modbus/frame.h"
#include "modbus/master.h"

namespace lying_replies {

using Bytes = std::vector<uint8_t>;
using modbus::Mismatch;
using modbus::Outcome;

// The requests of the table, all to address 1.
enum class Ask {
    kReadOne,         // function 3, register 0, count 1
    kReadThree,       // function 3, register 0, count 3
    kReadTenCoils,    // function 1, coil 0, count 10
    kWriteRegister,   // function 6, register 20, value 1234
    kWriteRegisters,  // function 16, registers 20 to 22, values 1, 2, 3
    kWriteCoil,       // function 5, coil 20 on
};

inline modbus::Result ask(const modbus::LineSettings& line, Ask what) {
    static constexpr uint16_t kThree[] = {1, 2, 3};
    static constexpr uint16_t kOn[] = {1};
    switch (what) {
        case Ask::kReadOne:
            return modbus::read_register(line, 1, 0);
        case Ask::kReadThree:
            return modbus::read_registers(line, 1, 0, 3);
        case Ask::kReadTenCoils:
            return modbus::read_table(line, 1, modbus::Table::kCoils, 0, 10);
        case Ask::kWriteRegister:
            return modbus::write_register(line, 1, 20, 1234);
        case Ask::kWriteRegisters:
            return modbus::write_table(line, 1, modbus::Table::kHoldingRegisters, 20, kThree);
        case Ask::kWriteCoil:
            return modbus::write_table(line, 1, modbus::Table::kCoils, 20, kOn);
    }
    return {};
}

// A frame body with its CRC, as a device that computes its CRC correctly sends it.
inline Bytes frame(std::initializer_list<uint8_t> body) {
    Bytes f(body);
    modbus::append_crc(f);
    return f;
}

struct Case {
    const char* name;
    Ask request;
    Bytes reply;  // the RTU frame; behind a gateway it goes in its TCP form
    Outcome on_line;
    Outcome behind_gateway;
    Mismatch mismatch = Mismatch::kNone;  // for kWrongReply
    std::vector<uint16_t> values{};       // for kOk
    friend std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }
};

inline std::vector<Case> cases() {
    constexpr auto kWrong = Outcome::kWrongReply;
    return {
        // Honest replies, so that the table shows the checks let a true answer through.
        {"ReadThreeAnswered",
         Ask::kReadThree,
         frame({1, 3, 6, 0, 10, 0, 11, 0, 12}),
         Outcome::kOk,
         Outcome::kOk,
         Mismatch::kNone,
         {10, 11, 12}},
        {"TenCoilsAnswered",
         Ask::kReadTenCoils,
         frame({1, 1, 2, 0x05, 0x02}),
         Outcome::kOk,
         Outcome::kOk,
         Mismatch::kNone,
         {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"WriteRegisterEchoed", Ask::kWriteRegister, frame({1, 6, 0, 20, 0x04, 0xD2}), Outcome::kOk,
         Outcome::kOk, Mismatch::kNone, std::vector<uint16_t>{20, 1234}},
        {"WriteRegistersConfirmed", Ask::kWriteRegisters, frame({1, 16, 0, 20, 0, 3}), Outcome::kOk,
         Outcome::kOk, Mismatch::kNone, std::vector<uint16_t>{20, 3}},
        {"WriteCoilEchoed", Ask::kWriteCoil, frame({1, 5, 0, 20, 0xFF, 0x00}), Outcome::kOk,
         Outcome::kOk, Mismatch::kNone, std::vector<uint16_t>{20, 0xFF00}},

        // Another function code.
        {"ReadAnsweredAsFunction4", Ask::kReadThree, frame({1, 4, 6, 0, 10, 0, 11, 0, 12}), kWrong,
         kWrong, Mismatch::kFunction},
        {"WriteAnsweredAsFunction16", Ask::kWriteRegister, frame({1, 16, 0, 20, 0x04, 0xD2}),
         kWrong, kWrong, Mismatch::kFunction},
        // An exception to another request than this one; on a line the reader takes its five
        // bytes for the start of the normal reply.
        {"ExceptionToAnotherFunction", Ask::kReadThree, frame({1, 0x84, 2}), Outcome::kShortReply,
         kWrong, Mismatch::kFunction},

        // A byte count that lies: the frame has the length of the answer asked for.
        {"ByteCountTooSmall", Ask::kReadThree, frame({1, 3, 4, 0, 10, 0, 11, 0, 12}), kWrong,
         kWrong, Mismatch::kByteCount},
        {"ByteCountTooLarge", Ask::kReadThree, frame({1, 3, 8, 0, 10, 0, 11, 0, 12}), kWrong,
         kWrong, Mismatch::kByteCount},
        {"CoilByteCountTooLarge", Ask::kReadTenCoils, frame({1, 1, 3, 0x05, 0x02}), kWrong, kWrong,
         Mismatch::kByteCount},

        // Another number of values than asked, the byte count saying so honestly.
        {"OneValueOfThree", Ask::kReadThree, frame({1, 3, 2, 0, 10}), Outcome::kShortReply, kWrong,
         Mismatch::kByteCount},
        {"FiveValuesOfThree", Ask::kReadThree, frame({1, 3, 10, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14}),
         Outcome::kBadCrc, kWrong, Mismatch::kByteCount},
        // Not one register: a missing value must not become a raw 0 somewhere above.
        {"NoRegisterAtAll", Ask::kReadOne, frame({1, 3, 0}), Outcome::kShortReply, kWrong,
         Mismatch::kByteCount},

        // The byte count as asked, the data another length.
        {"FewerBytesThanTheByteCount", Ask::kReadThree, frame({1, 3, 6, 0, 10, 0, 11}),
         Outcome::kShortReply, kWrong, Mismatch::kValueCount},
        {"MoreBytesThanTheByteCount", Ask::kReadThree, frame({1, 3, 6, 0, 10, 0, 11, 0, 12, 0, 12}),
         Outcome::kBadCrc, kWrong, Mismatch::kValueCount},

        // A write's echo other than what was written.
        {"EchoOfAnotherRegister", Ask::kWriteRegister, frame({1, 6, 0, 21, 0x04, 0xD2}), kWrong,
         kWrong, Mismatch::kEchoRegister},
        {"EchoOfAnotherValue", Ask::kWriteRegister, frame({1, 6, 0, 20, 0x04, 0xD7}), kWrong,
         kWrong, Mismatch::kEchoValue},
        {"ConfirmsAnotherFirstRegister", Ask::kWriteRegisters, frame({1, 16, 0, 19, 0, 3}), kWrong,
         kWrong, Mismatch::kEchoRegister},
        {"ConfirmsAnotherCount", Ask::kWriteRegisters, frame({1, 16, 0, 20, 0, 4}), kWrong, kWrong,
         Mismatch::kEchoCount},
        {"CoilEchoedOff", Ask::kWriteCoil, frame({1, 5, 0, 20, 0x00, 0x00}), kWrong, kWrong,
         Mismatch::kEchoValue},
    };
}

}  // namespace lying_replies
