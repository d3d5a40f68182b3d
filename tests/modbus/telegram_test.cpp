// The Modbus master's exchanges over a real pseudo-terminal, against a scripted sensor, with
// the application's panels loaded headless so the transcript lands in the real message box.

#include "modbus/telegram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/state.h"
#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "tests/modbus/request_vectors.h"
#include "tests/support/fd_count.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;
using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 4;
constexpr double kShortTimeout = 0.2;

const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const std::string kReadRequestLine = "PC     --> Sensor: 01 03 00 00 00 01 84 0A\n";
const Bytes kReply100{0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
const std::string kReply100Lines =
    "Sensor --> PC    : 01 03 02 00 64 B9 AF\n\nSensor address: 1\n\n";

const Bytes kWriteRequest{0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};
const std::string kWriteRequestLine = "PC     --> Sensor: 01 06 00 04 00 02 49 CA\n";

// What the caller sees after one exchange.
struct Outcome {
    int send = 0;
    int receive = 0;
    int first = 0;
    int second = 0;
};

class ModbusExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        com_timeout = kShortTimeout;
        ports_.link(kPort, pty_.slave_path());
        serial::clear_open_log();
    }
    void TearDown() override { CloseCom(kPort); }

    using Reader = int (*)(int, int*, int*);

    // One request and its reply; the outputs start as a value no reader would produce, so a
    // reader that forgets to set them shows.
    static Outcome exchange(int function, unsigned field1, unsigned field2, Reader reader) {
        Outcome o{.first = -7, .second = -7};
        o.send = SendModbusTelegram(kPort, 1, function, field1, field2);
        o.receive = reader(kPort, &o.first, &o.second);
        return o;
    }
    static Outcome read_register() { return exchange(3, 0, 1, ReceiveModbusTelegram7); }
    static Outcome write_register() { return exchange(6, 4, 2, ReceiveModbusTelegram); }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
};

struct ReplyCase {
    const char* name;
    Script sensor;
    int status;
    int first;
    int second;
    std::string transcript_after_request;
    friend std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }
};

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) {
    return info.param.name;
}

// Every reply, good or bad, through the same checks: the exact request on the wire, the
// outputs, the exact transcript, and the port closed with no descriptor left behind (the
// master a sensor hung up is the one descriptor fewer).
void check_exchange(const test_support::PtyPair& pty, ScriptedPeer& peer, const Outcome& o,
                    const ReplyCase& c, const std::string& request_line, const Bytes& request,
                    int fds_before) {
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    ASSERT_FALSE(peer.reads().empty());
    EXPECT_EQ(peer.reads().front(), request);
    EXPECT_EQ(o.send, kModbusOk);
    EXPECT_EQ(o.receive, c.status);
    EXPECT_EQ(o.first, c.first);
    EXPECT_EQ(o.second, c.second);
    EXPECT_EQ(test_support::message_box_text(), request_line + c.transcript_after_request);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_before - (pty.master_fd() < 0 ? 1 : 0));
}

Script request() {
    return Script().read_modbus_request();
}

class ReadReply : public ModbusExchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReadReply, OutcomeAndTranscript) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    const int fds_before = test_support::open_fd_count();
    const Outcome o = read_register();
    check_exchange(pty_, peer, o, GetParam(), kReadRequestLine, kReadRequest, fds_before);
}

const std::string kNothing;

INSTANTIATE_TEST_SUITE_P(
    Modbus, ReadReply,
    ::testing::Values(
        ReplyCase{"Good", request().send(kReply100), kModbusOk, 100, 0, kReply100Lines},
        ReplyCase{"HighValueStaysUnsigned",
                  request().send({0x01, 0x03, 0x02, 0xFF, 0xFE, 0x78, 0x34}), kModbusOk, 65534, 0,
                  "Sensor --> PC    : 01 03 02 FF FE 78 34\n\nSensor address: 1\n\n"},
        // The reader does not check who answered; the address line shows it.
        ReplyCase{"FromAnotherAddress", request().send({0x07, 0x03, 0x02, 0x00, 0x64, 0x31, 0xAF}),
                  kModbusOk, 100, 0,
                  "Sensor --> PC    : 07 03 02 00 64 31 AF\n\nSensor address: 7\n\n"},
        // The time-out runs per byte, not per reply: a slow sensor that never pauses longer
        // than the time-out is heard even when the whole reply takes longer.
        ReplyCase{"SlowByByte", request().send_slowly(kReply100, Millis(60)), kModbusOk, 100, 0,
                  kReply100Lines},
        ReplyCase{"ThenTheLineGoes", request().reply_then_hang_up(kReply100), kModbusOk, 100, 0,
                  kReply100Lines},
        ReplyCase{"WrongCrc", request().send({0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}),
                  kModbusBadCrc, 0, 0,
                  "Sensor --> PC    : 01 03 02 00 64 B9 AE\n\nSensor address: 1\n\n"},
        // A fixed-length reader does not hunt for the start of a frame: one stray byte ahead
        // of the reply shifts it, and the CRC catches that.
        ReplyCase{"GarbageFirst", request().reply_after_garbage({0x00}, kReply100), kModbusBadCrc,
                  0, 0, "Sensor --> PC    : 00 01 03 02 00 64 B9\n\nSensor address: 0\n\n"},
        ReplyCase{"Silent", request(), kModbusReadFailed, 0, 0, kNothing},
        ReplyCase{"CutShort", request().reply_cut_short(kReply100, 4), kModbusReadFailed, 0, 0,
                  kNothing},
        ReplyCase{"CutShortThenTheLineGoes", request().reply_cut_short(kReply100, 4).hang_up(),
                  kModbusReadFailed, 0, 0, kNothing},
        // Five bytes where seven are awaited: the reader runs into its time-out.
        ReplyCase{"Exception", request().send(modbus::build_exception(1, 3, 2)), kModbusReadFailed,
                  0, 0, kNothing}),
    case_name);

class WriteEcho : public ModbusExchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WriteEcho, OutcomeAndTranscript) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    const int fds_before = test_support::open_fd_count();
    const Outcome o = write_register();
    check_exchange(pty_, peer, o, GetParam(), kWriteRequestLine, kWriteRequest, fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Modbus, WriteEcho,
    ::testing::Values(
        ReplyCase{"Good", request().send(kWriteRequest), kModbusOk, 4, 2,
                  "Sensor --> PC    : 01 06 00 04 00 02 49 CA\n\nSensor address: 1\n\n"},
        ReplyCase{"WrongCrc", request().send({0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCB}),
                  kModbusBadCrc, 0, 0,
                  "Sensor --> PC    : 01 06 00 04 00 02 49 CB\n\nSensor address: 1\n\n"},
        ReplyCase{"Silent", request(), kModbusReadFailed, 0, 0, kNothing},
        // Seven bytes (a read reply's length) must not satisfy the eight-byte reader.
        ReplyCase{"SevenBytesOnly", request().reply_cut_short(kWriteRequest, 7), kModbusReadFailed,
                  0, 0, kNothing}),
    case_name);

TEST_F(ModbusExchange, SilentSensorFailsAfterOneTimeout) {
    com_timeout = 0.5;
    ScriptedPeer peer(pty_, request());
    ASSERT_EQ(SendModbusTelegram(kPort, 1, 3, 0, 1), kModbusOk);
    int first = -7;
    int second = -7;
    const auto start = Clock::now();
    EXPECT_EQ(ReceiveModbusTelegram7(kPort, &first, &second), kModbusReadFailed);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, com_timeout * 0.95);
    EXPECT_LT(waited, 2 * com_timeout) << "the reader must give up at the first silent byte";
}

struct SkipCase {
    const char* name;
    Script sensor;
    int flag_after;
    std::string transcript_after_request;
    friend std::ostream& operator<<(std::ostream& out, const SkipCase& c) { return out << c.name; }
};

class SkipAddressLine : public ModbusExchange, public ::testing::WithParamInterface<SkipCase> {};

// A caller that prints its own address line sets the flag; only a reply that came complete
// uses it up, so after a failed read it is still there for the retry.
TEST_P(SkipAddressLine, UsedUpOnlyByACompleteReply) {
    ScriptedPeer peer(pty_, GetParam().sensor);
    skip_address_line = 1;
    read_register();
    EXPECT_EQ(skip_address_line, GetParam().flag_after);
    EXPECT_EQ(test_support::message_box_text(),
              kReadRequestLine + GetParam().transcript_after_request);
}

INSTANTIATE_TEST_SUITE_P(
    Modbus, SkipAddressLine,
    ::testing::Values(SkipCase{"Good", request().send(kReply100), 0,
                               "Sensor --> PC    : 01 03 02 00 64 B9 AF\n\n"},
                      SkipCase{"WrongCrc",
                               request().send({0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}), 0,
                               "Sensor --> PC    : 01 03 02 00 64 B9 AE\n\n"},
                      SkipCase{"Silent", request(), 1, kNothing},
                      SkipCase{"CutShort", request().reply_cut_short(kReply100, 6), 1, kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModbusExchange, PortWithoutADeviceCannotOpen) {
    constexpr int kUnlinked = kPort + 1;
    message_box_append("earlier text\n");
    const int fds_before = test_support::open_fd_count();

    EXPECT_EQ(SendModbusTelegram(kUnlinked, 1, 3, 0, 1), kModbusCannotOpen);
    EXPECT_EQ(test_support::message_box_text(), "Error: Cannot open specified ComPort!\n\n");
    EXPECT_FALSE(serial::is_open(kUnlinked));
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

TEST_F(ModbusExchange, RequestThatCannotBeWrittenClosesThePortWithoutTrace) {
    // Nobody reads the master and the line is full: the first request byte waits out the
    // time-out. The kernel moves bytes on to the master's side for a while after a write
    // was refused, so fill until a refusal holds after a pause.
    const int keeper = pty_.slave_keeper_fd();
    ASSERT_EQ(::fcntl(keeper, F_SETFL, ::fcntl(keeper, F_GETFL) | O_NONBLOCK), 0);
    const std::vector<uint8_t> filler(4096, 0x55);
    bool full = false;
    for (int round = 0; round < 1000 && !full; ++round) {
        full = ::write(keeper, filler.data(), filler.size()) < 0;
        while (::write(keeper, filler.data(), filler.size()) > 0) {
        }
        ::usleep(2000);
    }
    ASSERT_TRUE(full);
    message_box_append("earlier text\n");
    const int fds_before = test_support::open_fd_count();

    EXPECT_EQ(SendModbusTelegram(kPort, 1, 3, 0, 1), kModbusWriteFailed);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::message_box_text(), "earlier text\n");
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

class RequestOnTheWire : public ModbusExchange,
                         public ::testing::WithParamInterface<modbus_vectors::RequestVector> {};

TEST_P(RequestOnTheWire, BytesAndTraceLine) {
    const auto& v = GetParam();
    ScriptedPeer peer(pty_, Script().read_bytes(modbus::kRequestSize));
    ASSERT_EQ(SendModbusTelegram(kPort, v.address, v.function, v.field1, v.field2), kModbusOk);
    // The sender leaves the port open for the reader that follows.
    EXPECT_TRUE(serial::is_open(kPort));
    EXPECT_DOUBLE_EQ(serial::port_timeout(kPort), kShortTimeout);
    ASSERT_TRUE(peer.wait_done());
    ASSERT_EQ(peer.reads().size(), 1u);
    EXPECT_EQ(peer.reads().front(), v.wire);

    std::string line = "PC     --> Sensor:";
    for (uint8_t b : v.wire) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        line += {' ', kHex[b >> 4], kHex[b & 0xF]};
    }
    EXPECT_EQ(test_support::message_box_text(), line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Modbus, RequestOnTheWire,
                         ::testing::ValuesIn(modbus_vectors::request_vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

// The parity switch is read at every request, not once: a change shows at the next open.
TEST_F(ModbusExchange, ParitySwitchIsReadAtEverySend) {
    struct Step {
        int switch_value;
        int parity_opened;
    };
    const Step steps[] = {{1, kParityNone}, {0, kParityEven}, {1, kParityNone}};
    ScriptedPeer peer(pty_, Script().read_bytes(modbus::kRequestSize * std::size(steps)));
    for (const Step& step : steps) {
        ASSERT_EQ(
            SetCtrlValAnsi(advanced_settings_panel, res::ADVANCED_PARITY_SWITCH, step.switch_value),
            0);
        ASSERT_EQ(SendModbusTelegram(kPort, 1, 3, 0, 1), kModbusOk);
        EXPECT_EQ(parity_none, step.switch_value);
        ASSERT_EQ(CloseCom(kPort), 0);
    }
    const auto& log = serial::open_log();
    ASSERT_EQ(log.size(), std::size(steps));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].parity, steps[i].parity_opened) << "send " << i;
        EXPECT_EQ(log[i].baud_rate, 9600);
        EXPECT_EQ(log[i].data_bits, 8);
        EXPECT_EQ(log[i].stop_bits, 1);
        EXPECT_EQ(log[i].input_queue_size, 512);
        EXPECT_EQ(log[i].output_queue_size, 512);
    }
}

}  // namespace
