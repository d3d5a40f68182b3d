// The transcript the technician reads of an exchange, and the status left for the operations:
// narrate_modbus and narrate_ravo on the headless panels, with a scripted sensor on a real
// pseudo-terminal. The transcripts are the ones the window has always shown, byte for byte.

#include "app/narration.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "ravo/frame.h"
#include "tests/modbus/request_vectors.h"
#include "tests/support/fd_count.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"
#include "tests/support/write_fault.h"

namespace {

using test_support::Bytes;
using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;

constexpr int kPort = 4;
constexpr double kShortTimeout = 0.2;

const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const std::string kReadRequestLine = "PC     --> Sensor: 01 03 00 00 00 01 84 0A\n";
const Bytes kReply100{0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
const std::string kReply100Lines =
    "Sensor --> PC    : 01 03 02 00 64 B9 AF\n\nSensor address: 1\n\n";

const Bytes kWriteRequest{0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};
const std::string kWriteRequestLine = "PC     --> Sensor: 01 06 00 04 00 02 49 CA\n";

const std::string kNothing;

app::Session& session() {
    return test_support::session();
}

// Forwards to the narration's trace and notes what the message box showed right after it, and
// the port's time-out then: the request line is there before the wait for the reply.
class BoxWhenSent : public modbus::Trace {
  public:
    explicit BoxWhenSent(modbus::Trace* narration) : narration_(narration) {}
    void request_sent(std::span<const uint8_t> request) override {
        narration_->request_sent(request);
        box = test_support::message_box_text();
        port_timeout = serial::port_timeout(kPort);
    }

    std::string box;
    double port_timeout = -1;

  private:
    modbus::Trace* narration_;
};

class ModbusNarration : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        session().com_timeout = kShortTimeout;
        link_ = ports_.link(kPort, pty_.slave_path());
        serial::clear_open_log();
    }
    void TearDown() override { CloseCom(kPort); }

    // Function 3 for register 0, or function 6 writing 2 into register 4, at address 1.
    void read_register() {
        narrate([](const modbus::LineSettings& line,
                   modbus::Trace* t) { return modbus::read_register(line, 1, 0, t); },
                kPort);
    }
    void write_register() {
        narrate([](const modbus::LineSettings& line,
                   modbus::Trace* t) { return modbus::write_register(line, 1, 4, 2, t); },
                kPort);
    }
    // Runs the exchange through narrate_modbus, noting what the box showed once the request
    // was out. The caller gets the master's result as it was: the narration only tells of it.
    void narrate(const ModbusExchange& exchange, int port) {
        modbus::Result exchanged;
        const modbus::Result r = narrate_modbus(
            session(), port, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
                BoxWhenSent spy(trace);
                exchanged = exchange(line, &spy);
                box_when_sent_ = spy.box;
                port_timeout_when_sent_ = spy.port_timeout;
                return exchanged;
            });
        EXPECT_EQ(r.outcome, exchanged.outcome);
        EXPECT_EQ(r.request, exchanged.request);
        EXPECT_EQ(r.reply, exchanged.reply);
        EXPECT_EQ(r.values, exchanged.values);
    }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_;
    std::string box_when_sent_;
    double port_timeout_when_sent_ = -1;
};

struct ReplyCase {
    const char* name;
    Script sensor;
    app::Status status;
    std::string transcript_after_request;
    friend std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }
};

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) {
    return info.param.name;
}

Script request() {
    return Script().read_modbus_request();
}

// Every reply through the same checks: the exact request on the wire, last_status, the exact
// transcript with the request line shown before the wait, and the port closed with no
// descriptor left behind.
void check_narration(const test_support::PtyPair& pty, ScriptedPeer& peer, const ReplyCase& c,
                     const std::string& request_line, const Bytes& request,
                     const std::string& box_when_sent, int fds_before) {
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    ASSERT_FALSE(peer.reads().empty());
    EXPECT_EQ(peer.reads().front(), request);
    EXPECT_EQ(session().last_status, c.status);
    EXPECT_EQ(box_when_sent, request_line);
    EXPECT_EQ(test_support::message_box_text(), request_line + c.transcript_after_request);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_before - (pty.master_fd() < 0 ? 1 : 0));
}

class ReadTranscript : public ModbusNarration, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReadTranscript, StatusAndTranscript) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    const int fds_before = test_support::open_fd_count();
    read_register();
    check_narration(pty_, peer, GetParam(), kReadRequestLine, kReadRequest, box_when_sent_,
                    fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Narration, ReadTranscript,
    ::testing::Values(
        ReplyCase{"Good", request().send(kReply100), kModbusOk, kReply100Lines},
        ReplyCase{"HighValueStaysUnsigned",
                  request().send({0x01, 0x03, 0x02, 0xFF, 0xFE, 0x78, 0x34}), kModbusOk,
                  "Sensor --> PC    : 01 03 02 FF FE 78 34\n\nSensor address: 1\n\n"},
        // Taken as an answer; the address line shows who gave it.
        ReplyCase{"FromAnotherAddress", request().send({0x07, 0x03, 0x02, 0x00, 0x64, 0x31, 0xAF}),
                  kModbusOk, "Sensor --> PC    : 07 03 02 00 64 31 AF\n\nSensor address: 7\n\n"},
        ReplyCase{"WrongCrc", request().send({0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}),
                  kModbusBadCrc,
                  "Sensor --> PC    : 01 03 02 00 64 B9 AE\n\nSensor address: 1\n\n"},
        // One stray byte ahead of the reply shifts it; the line shows the bytes as read.
        ReplyCase{"GarbageFirst", request().reply_after_garbage({0x00}, kReply100), kModbusBadCrc,
                  "Sensor --> PC    : 00 01 03 02 00 64 B9\n\nSensor address: 0\n\n"},
        // A refusal is shown whole, with what its code means.
        ReplyCase{"Exception", request().send(modbus::build_exception(1, 3, 2)), kModbusException,
                  "Sensor --> PC    : 01 83 02 C0 F1\n\nSensor address: 1\n\n"
                  "Error: Exception 02 from sensor: the register does not exist on this sensor. "
                  "Please check the sensor type!\n\n"},
        ReplyCase{"Silent", request(), kModbusReadFailed, kNothing},
        ReplyCase{"CutShort", request().reply_cut_short(kReply100, 4), kModbusReadFailed,
                  kNothing}),
    case_name);

class WriteTranscript : public ModbusNarration, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WriteTranscript, StatusAndTranscript) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    const int fds_before = test_support::open_fd_count();
    write_register();
    check_narration(pty_, peer, GetParam(), kWriteRequestLine, kWriteRequest, box_when_sent_,
                    fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Narration, WriteTranscript,
    ::testing::Values(
        ReplyCase{"Good", request().send(kWriteRequest), kModbusOk,
                  "Sensor --> PC    : 01 06 00 04 00 02 49 CA\n\nSensor address: 1\n\n"},
        ReplyCase{"WrongCrc", request().send({0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCB}),
                  kModbusBadCrc,
                  "Sensor --> PC    : 01 06 00 04 00 02 49 CB\n\nSensor address: 1\n\n"},
        ReplyCase{"Silent", request(), kModbusReadFailed, kNothing},
        ReplyCase{"SevenBytesOnly", request().reply_cut_short(kWriteRequest, 7), kModbusReadFailed,
                  kNothing}),
    case_name);

struct SkipCase {
    const char* name;
    Script sensor;
    int flag_after;
    std::string transcript_after_request;
    friend std::ostream& operator<<(std::ostream& out, const SkipCase& c) { return out << c.name; }
};

class SkipAddressLine : public ModbusNarration, public ::testing::WithParamInterface<SkipCase> {};

// A caller that prints its own address line sets the flag; only a reply that came complete
// uses it up, so after a failed read it is still there for the retry.
TEST_P(SkipAddressLine, UsedUpOnlyByACompleteReply) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    session().skip_address_line = 1;
    read_register();
    EXPECT_EQ(session().skip_address_line, GetParam().flag_after);
    EXPECT_EQ(test_support::message_box_text(),
              kReadRequestLine + GetParam().transcript_after_request);
}

INSTANTIATE_TEST_SUITE_P(
    Narration, SkipAddressLine,
    ::testing::Values(SkipCase{"Good", request().send(kReply100), 0,
                               "Sensor --> PC    : 01 03 02 00 64 B9 AF\n\n"},
                      SkipCase{"WrongCrc",
                               request().send({0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}), 0,
                               "Sensor --> PC    : 01 03 02 00 64 B9 AE\n\n"},
                      SkipCase{"Silent", request(), 1, kNothing},
                      SkipCase{"CutShort", request().reply_cut_short(kReply100, 6), 1, kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModbusNarration, PortWithoutADeviceReplacesTheTranscriptWithTheError) {
    session().message_box_append("earlier text\n");
    const int fds_before = test_support::open_fd_count();
    narrate([](const modbus::LineSettings& line,
               modbus::Trace* t) { return modbus::read_register(line, 1, 0, t); },
            kPort + 1);
    EXPECT_EQ(session().last_status, kModbusCannotOpen);
    EXPECT_EQ(test_support::message_box_text(), "Error: Cannot open specified ComPort!\n\n");
    EXPECT_FALSE(serial::is_open(kPort + 1));
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

TEST_F(ModbusNarration, RequestThatCannotBeWrittenLeavesNoTrace) {
    ScriptedPeer peer(pty_, Script().read_bytes(2));
    session().message_box_append("earlier text\n");
    const int fds_before = test_support::open_fd_count();
    test_support::WriteFault fault(link_, 3);
    read_register();
    EXPECT_EQ(session().last_status, kModbusWriteFailed);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::message_box_text(), "earlier text\n");
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

class RequestLine : public ModbusNarration,
                    public ::testing::WithParamInterface<modbus_vectors::RequestVector> {};

// Each request shape's line, shown once the request is out and before any reply, on a port
// at the session's time-out.
TEST_P(RequestLine, ShownBeforeTheWait) {
    const auto& v = GetParam();
    // The silence that follows is not what is looked at here.
    session().com_timeout = 0.05;
    ScriptedPeer peer(pty_, Script().read_bytes(modbus::kRequestSize));
    narrate(
        [&](const modbus::LineSettings& line, modbus::Trace* t) {
            const auto address = static_cast<unsigned>(v.address);
            return v.function == modbus::kReadHoldingRegisters
                       ? modbus::read_registers(line, address, v.field1, v.field2, t)
                       : modbus::write_register(line, address, v.field1, v.field2, t);
        },
        kPort);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().front(), v.wire);

    std::string line = "PC     --> Sensor:";
    for (uint8_t b : v.wire) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        line += {' ', kHex[b >> 4], kHex[b & 0xF]};
    }
    EXPECT_EQ(box_when_sent_, line + "\n");
    EXPECT_DOUBLE_EQ(port_timeout_when_sent_, 0.05);
    EXPECT_EQ(test_support::message_box_text(), line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Narration, RequestLine,
                         ::testing::ValuesIn(modbus_vectors::request_vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

// The parity switch is read at every exchange, not once: a change shows at the next open.
TEST_F(ModbusNarration, ParitySwitchIsReadAtEveryExchange) {
    struct Step {
        int switch_value;
        int parity_opened;
    };
    const Step steps[] = {{1, kParityNone}, {0, kParityEven}, {1, kParityNone}};
    Script sensor;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        sensor.read_modbus_request().send(kReply100);
    }
    ScriptedPeer peer(pty_, sensor);
    for (const Step& step : steps) {
        ASSERT_EQ(SetCtrlValAnsi(session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                                 step.switch_value),
                  0);
        read_register();
        EXPECT_EQ(session().last_status, kModbusOk);
        EXPECT_EQ(session().parity_none, step.switch_value);
    }
    const auto& log = serial::open_log();
    ASSERT_EQ(log.size(), std::size(steps));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].parity, steps[i].parity_opened) << "exchange " << i;
    }
}

// narrate_ravo: the reply text in the session's reply buffer, terminated, and last_status.
class RavoNarration : public ModbusNarration {};

Bytes ravo_frame(std::string_view text) {
    return ravo::build_frame(0, 0,
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST_F(RavoNarration, ReplyLandsInTheReplyBufferTerminated) {
    constexpr const char* kCommand = "GetFirmwareVersion!";
    // The longest text the buffer holds next to its terminating zero.
    const std::string longest(app::kReplyBufferSize - 1, 'v');
    const Bytes abc = ravo_frame("abc");
    struct Case {
        const char* name;
        Bytes reply;  // nothing: the sensor stays silent
        app::Status status;
        std::string buffer;
    };
    const Case cases[] = {
        {"a reply", ravo_frame("FW 2.05"), kRavoOk, "FW 2.05"},
        {"the longest reply the buffer holds", ravo_frame(longest), kRavoOk, longest},
        {"one character more than it holds", ravo_frame(longest + "v"), kRavoReplyTooLong, ""},
        // Whatever part of the text came, as the receive has always left it.
        {"cut off in the text", Bytes(abc.begin(), abc.begin() + 13), kRavoBadFrame, "ab"},
        {"silence", {}, kRavoNoStartByte, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session().reply_buffer.fill('Z');
        Script sensor;
        sensor.read_bytes(ravo_frame(kCommand).size());
        if (!c.reply.empty()) {
            sensor.send(c.reply);
        }
        ScriptedPeer peer(pty_, sensor);
        const ravo::Result r = narrate_ravo(session(), kPort, kCommand);
        EXPECT_EQ(session().last_status, c.status) << ravo::to_string(r.outcome);
        EXPECT_EQ(std::string(session().reply_buffer.data()), c.buffer);
        EXPECT_FALSE(serial::is_open(kPort));
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(peer.reads().front(), ravo_frame(kCommand));
    }
}

TEST_F(RavoNarration, PortWithoutADeviceIsCannotOpen) {
    session().reply_buffer.fill('Z');
    const ravo::Result r = narrate_ravo(session(), kPort + 1, "GetFirmwareVersion!");
    EXPECT_EQ(r.outcome, ravo::Outcome::kCannotOpen) << ravo::to_string(r.outcome);
    EXPECT_EQ(session().last_status, kRavoCannotOpen);
    EXPECT_STREQ(session().reply_buffer.data(), "");
    EXPECT_TRUE(serial::open_log().empty());
}

}  // namespace
