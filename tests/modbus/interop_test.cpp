// Our master against a Modbus RTU slave that no one here wrote: libmodbus, serving a block of
// holding registers on its own pseudo-terminal. A relay joins that line to the one our
// master opens through its COM link, since both sides want a device path to open.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "tests/support/libmodbus_slave.h"
#include "tests/support/pty_pair.h"
#include "tests/support/pty_relay.h"
#include "tests/support/temp_env.h"

namespace {

using modbus::Outcome;
using modbus::Result;
using Bytes = std::vector<uint8_t>;
using Values = std::vector<uint16_t>;

constexpr int kPort = 2;
constexpr int kSlave = 1;
constexpr int kRegisters = 16;

// libmodbus's line settings (9600 8E1) are the master's defaults.
constexpr modbus::LineSettings kLine{.port = kPort, .timeout = 0.5};

class LibmodbusInterop : public ::testing::Test {
  protected:
    void SetUp() override { ports_.link(kPort, ours_.slave_path()); }
    void TearDown() override { CloseCom(kPort); }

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

// The value, and the reply byte for byte as our frame code would build it: the two sides
// agree on the layout and the CRC.
TEST_P(LibmodbusRead, ValueAndBytes) {
    const RegisterCase& c = GetParam();
    slave_.set_holding(c.index, c.value);
    const auto reg = static_cast<unsigned>(c.index);
    const Result r = modbus::read_register(kLine, kSlave, reg);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, Values{c.value});

    const auto request = modbus::build_request(kSlave, modbus::kReadHoldingRegisters, reg, 1);
    EXPECT_EQ(r.request, Bytes(request.begin(), request.end()));
    EXPECT_EQ(r.reply, modbus::build_read_reply(kSlave, std::span(&c.value, 1)));
}

INSTANTIATE_TEST_SUITE_P(Interop, LibmodbusRead,
                         ::testing::Values(RegisterCase{0, 0}, RegisterCase{1, 100},
                                           RegisterCase{2, 0x8000}, RegisterCase{3, 0xFFFE},
                                           RegisterCase{kRegisters - 1, 0x1234}),
                         [](const auto& info) {
                             return "Register" + std::to_string(info.param.index);
                         });

TEST_F(LibmodbusInterop, ReadsSeveralRegistersInOneRequest) {
    const Values values{0x0102, 0xFFFF, 0};
    for (std::size_t i = 0; i < values.size(); ++i) {
        slave_.set_holding(5 + static_cast<int>(i), values[i]);
    }
    const Result r = modbus::read_registers(kLine, kSlave, 5, 3);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, values);
}

TEST_F(LibmodbusInterop, WriteChangesTheSlavesRegister) {
    const Result w = modbus::write_register(kLine, kSlave, 4, 0xBEEF);
    EXPECT_EQ(w.outcome, Outcome::kOk) << modbus::to_string(w.outcome);
    EXPECT_EQ(w.values, (Values{4, 0xBEEF}));
    EXPECT_EQ(slave_.holding(4), 0xBEEF);

    const Result r = modbus::read_register(kLine, kSlave, 4);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, Values{0xBEEF});
}

// A broadcast write is carried out by every slave and answered by none.
TEST_F(LibmodbusInterop, BroadcastWriteIsDoneButNotAnswered) {
    EXPECT_EQ(modbus::write_register(kLine, 0, 5, 77).outcome, Outcome::kNoReply);
    EXPECT_EQ(slave_.holding(5), 77);
}

TEST_F(LibmodbusInterop, RequestForAnotherSlaveGoesUnanswered) {
    slave_.set_holding(0, 42);
    EXPECT_EQ(modbus::read_register(kLine, kSlave + 1, 0).outcome, Outcome::kNoReply);
}

// libmodbus refuses a register it does not have with exception 02 (illegal data address); the
// master takes the five bytes for what they are, and the line is clean for the next request.
TEST_F(LibmodbusInterop, RefusedRequestThenAGoodOne) {
    const Result refused = modbus::read_register(kLine, kSlave, kRegisters);
    EXPECT_EQ(refused.outcome, Outcome::kException) << modbus::to_string(refused.outcome);
    EXPECT_EQ(refused.exception_code, 2);
    EXPECT_EQ(refused.reply, modbus::build_exception(kSlave, modbus::kReadHoldingRegisters, 2));

    slave_.set_holding(0, 9);
    const Result r = modbus::read_register(kLine, kSlave, 0);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, Values{9});
}

}  // namespace
