// Our master against a Modbus RTU slave that no one here wrote: libmodbus, serving a block
// of holding registers on its own pseudo-terminal. A relay joins that line to the one our
// master opens through its COM link, since both sides want a device path to open.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>

#include "app/state.h"
#include "modbus/frame.h"
#include "modbus/telegram.h"
#include "platform/serial/serial.h"
#include "tests/support/headless_ui.h"
#include "tests/support/libmodbus_slave.h"
#include "tests/support/pty_pair.h"
#include "tests/support/pty_relay.h"
#include "tests/support/temp_env.h"

namespace {

constexpr int kPort = 2;
constexpr int kSlave = 1;
constexpr int kRegisters = 16;

class LibmodbusInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        com_timeout = 0.5;
        ports_.link(kPort, ours_.slave_path());
    }
    void TearDown() override { CloseCom(kPort); }

    struct Reply {
        int status;
        int first;
        int second;
    };

    static Reply read_register(int address, unsigned reg) {
        Reply r{0, -7, -7};
        EXPECT_EQ(SendModbusTelegram(kPort, address, 3, reg, 1), kModbusOk);
        r.status = ReceiveModbusTelegram7(kPort, &r.first, &r.second);
        return r;
    }
    static Reply write_register(int address, unsigned reg, unsigned value) {
        Reply r{0, -7, -7};
        EXPECT_EQ(SendModbusTelegram(kPort, address, 6, reg, value), kModbusOk);
        r.status = ReceiveModbusTelegram(kPort, &r.first, &r.second);
        return r;
    }

    test_support::PtyPair ours_;
    test_support::PtyPair theirs_;
    test_support::PtyRelay relay_{ours_, theirs_};
    test_support::PortFolder ports_;
    test_support::LibmodbusSlave slave_{theirs_.slave_path(), kSlave, kRegisters};
};

struct RegisterCase {
    int index;
    uint16_t value;
    friend std::ostream& operator<<(std::ostream& out, const RegisterCase& c) {
        return out << "register " << c.index << " = " << c.value;
    }
};

class LibmodbusRead : public LibmodbusInterop,
                      public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(LibmodbusRead, ValueAndTranscript) {
    const RegisterCase& c = GetParam();
    slave_.set_holding(c.index, c.value);
    const Reply r = read_register(kSlave, static_cast<unsigned>(c.index));
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.first, c.value);
    EXPECT_EQ(r.second, 0);

    const auto request = modbus::build_request(kSlave, 3, static_cast<unsigned>(c.index), 1);
    const auto reply = modbus::build_read_reply(kSlave, std::span(&c.value, 1));
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "PC     --> Sensor: %02X %02X %02X %02X %02X %02X %02X %02X\n"
                  "Sensor --> PC    : %02X %02X %02X %02X %02X %02X %02X\n\n"
                  "Sensor address: 1\n\n",
                  request[0], request[1], request[2], request[3], request[4], request[5],
                  request[6], request[7], reply[0], reply[1], reply[2], reply[3], reply[4],
                  reply[5], reply[6]);
    EXPECT_EQ(test_support::message_box_text(), expected);
}

INSTANTIATE_TEST_SUITE_P(Interop, LibmodbusRead,
                         ::testing::Values(RegisterCase{0, 0}, RegisterCase{1, 100},
                                           RegisterCase{2, 0x8000}, RegisterCase{3, 0xFFFE},
                                           RegisterCase{kRegisters - 1, 0x1234}),
                         [](const auto& info) {
                             return "Register" + std::to_string(info.param.index);
                         });

TEST_F(LibmodbusInterop, WriteChangesTheSlavesRegister) {
    const Reply w = write_register(kSlave, 4, 0xBEEF);
    EXPECT_EQ(w.status, kModbusOk);
    EXPECT_EQ(w.first, 4);
    EXPECT_EQ(w.second, 0xBEEF);
    EXPECT_EQ(slave_.holding(4), 0xBEEF);

    const Reply r = read_register(kSlave, 4);
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.first, 0xBEEF);
}

// A broadcast write is carried out by every slave and answered by none.
TEST_F(LibmodbusInterop, BroadcastWriteIsDoneButNotAnswered) {
    EXPECT_EQ(write_register(0, 5, 77).status, kModbusReadFailed);
    EXPECT_EQ(slave_.holding(5), 77);
}

TEST_F(LibmodbusInterop, RequestForAnotherSlaveGoesUnanswered) {
    slave_.set_holding(0, 42);
    EXPECT_EQ(read_register(kSlave + 1, 0).status, kModbusReadFailed);
}

// libmodbus refuses a register it does not have with a five-byte exception, which our
// seven-byte reader cannot complete; the line is clean again for the next request.
TEST_F(LibmodbusInterop, RefusedRequestThenAGoodOne) {
    EXPECT_EQ(read_register(kSlave, kRegisters).status, kModbusReadFailed);
    slave_.set_holding(0, 9);
    const Reply r = read_register(kSlave, 0);
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.first, 9);
}

}  // namespace
