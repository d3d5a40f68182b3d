// The Modbus master over a real pseudo-terminal, against a scripted sensor: the exact bytes on
// the wire, the typed outcome with the values and the reply bytes, and the port closed with no
// descriptor left behind. No window is loaded: the master knows of none, and what the
// technician reads of an exchange is narration_test's business.

#include "modbus/master.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "tests/modbus/lying_replies.h"
#include "tests/modbus/request_vectors.h"
#include "tests/support/fd_count.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"
#include "tests/support/timed_modbus_peer.h"
#include "tests/support/write_fault.h"

namespace {

using modbus::Outcome;
using modbus::Result;
using test_support::Bytes;
using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;
using Values = std::vector<uint16_t>;

constexpr int kPort = 4;
// Long enough for a loaded machine to answer within it, short enough to keep the silent
// cases quick; the cases where the time-out is the subject set their own.
constexpr double kShortTimeout = 0.2;

// Written out by hand from the RTU layout, not built by the code under test.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kReadRequestToAddress0{0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x85, 0xDB};
const Bytes kReply100{0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
const Bytes kReply100From2{0x02, 0x03, 0x02, 0x00, 0x64, 0xFD, 0xAF};
const Bytes kException02{0x01, 0x83, 0x02, 0xC0, 0xF1};
const Bytes kWriteRequest{0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the master tells its trace, and the state of the port at that moment: the request is
// out and the port still open with the line's time-out for the wait that follows.
class RecordingTrace : public modbus::Trace {
  public:
    void request_sent(std::span<const uint8_t> request) override {
        ++calls;
        sent.assign(request.begin(), request.end());
        port_open = serial::is_open(kPort);
        port_timeout = serial::port_timeout(kPort);
    }

    int calls = 0;
    Bytes sent;
    bool port_open = false;
    double port_timeout = -1;
};

class MasterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = ports_.link(kPort, pty_.slave_path());
        serial::clear_open_log();
    }
    void TearDown() override { CloseCom(kPort); }

    static modbus::LineSettings line(double timeout = kShortTimeout,
                                     modbus::Parity parity = modbus::Parity::kEven) {
        return {.port = kPort, .parity = parity, .timeout = timeout};
    }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_;
};

Script request() {
    return Script().read_modbus_request();
}

// A sensor that hangs up does so once our side has had what it sent: a hang-up drops whatever
// is still on its way, and the kernel hands written bytes to the other side a moment after the
// write (too late, now and then, for Script::wait_until_taken's first look). Well inside the
// time-out, so the reader is still waiting when the line goes.
constexpr Millis kBeforeHangUp(50);

struct ReplyCase {
    const char* name;
    Script sensor;
    Outcome outcome;
    Values values{};
    Bytes reply{};  // every byte the result keeps of the reply
    uint8_t exception_code = 0;
    unsigned address = 1;
    Bytes request = kReadRequest;
    friend std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }
};

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) {
    return info.param.name;
}

// Every reply, good or bad, through the same checks: the exact request on the wire, the
// outcome, values and reply bytes, the trace told once with the port open, and the port closed
// with no descriptor left behind (a sensor that hung up takes the pty's master with it).
void check_exchange(const test_support::PtyPair& pty, ScriptedPeer& peer, const Result& r,
                    const RecordingTrace& trace, const ReplyCase& c, int fds_before) {
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    ASSERT_FALSE(peer.reads().empty());
    EXPECT_EQ(peer.reads().front(), c.request);
    EXPECT_EQ(r.request, c.request);
    EXPECT_EQ(r.outcome, c.outcome) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, c.values);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.exception_code, c.exception_code);
    EXPECT_EQ(trace.calls, 1);
    EXPECT_EQ(trace.sent, c.request);
    EXPECT_TRUE(trace.port_open);
    EXPECT_DOUBLE_EQ(trace.port_timeout, kShortTimeout);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_before - (pty.master_fd() < 0 ? 1 : 0));
}

// The outcomes a sensor's answer to a read can give, each from a sensor that produces it.
class ReadReply : public MasterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReadReply, OutcomeValuesAndBytes) {
    const ReplyCase& c = GetParam();
    ScriptedPeer peer(pty_, c.sensor);
    const int fds_before = test_support::open_fd_count();
    RecordingTrace trace;
    const Result r = modbus::read_register(line(), c.address, 0, &trace);
    check_exchange(pty_, peer, r, trace, c, fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Master, ReadReply,
    ::testing::Values(
        ReplyCase{"Ok", request().send(kReply100), Outcome::kOk, {100}, kReply100},
        ReplyCase{"HighValueStaysUnsigned",
                  request().send({0x01, 0x03, 0x02, 0xFF, 0xFE, 0x78, 0x34}),
                  Outcome::kOk,
                  {65534},
                  {0x01, 0x03, 0x02, 0xFF, 0xFE, 0x78, 0x34}},
        // A whole reply with a good CRC from another sensor than the one asked: the values are
        // there for a lenient caller, the outcome says whose they are.
        ReplyCase{"WrongAddress",
                  request().send(kReply100From2),
                  Outcome::kWrongAddress,
                  {100},
                  kReply100From2},
        // Address 0 asks whoever is on the line: a sensor answers with its own address.
        ReplyCase{.name = "AddressZeroTakesAnyReplier",
                  .sensor = request().send(kReply100From2),
                  .outcome = Outcome::kOk,
                  .values = {100},
                  .reply = kReply100From2,
                  .address = 0,
                  .request = kReadRequestToAddress0},
        // The time-out runs per byte, not per reply: a slow sensor that never pauses longer
        // than the time-out is heard even when the whole reply takes longer (0.24 s here),
        // as long as it stays inside the exchange's deadline (one time-out more).
        ReplyCase{"SlowByByte",
                  request().send_slowly(kReply100, Millis(40)),
                  Outcome::kOk,
                  {100},
                  kReply100},
        ReplyCase{"ThenTheLineGoes",
                  request().send(kReply100).pause(kBeforeHangUp).hang_up(),
                  Outcome::kOk,
                  {100},
                  kReply100},
        ReplyCase{
            "Exception02", request().send(kException02), Outcome::kException, {}, kException02, 2},
        ReplyCase{"BadCrc",
                  request().send({0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}),
                  Outcome::kBadCrc,
                  {},
                  {0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAE}},
        ReplyCase{"ExceptionWithBadCrc",
                  request().send({0x01, 0x83, 0x02, 0xC0, 0xF0}),
                  Outcome::kBadCrc,
                  {},
                  {0x01, 0x83, 0x02, 0xC0, 0xF0}},
        // The reader does not hunt for the start of a frame: one stray byte ahead of the reply
        // shifts it, and the CRC catches that.
        ReplyCase{"GarbageFirst",
                  request().reply_after_garbage({0x00}, kReply100),
                  Outcome::kBadCrc,
                  {},
                  {0x00, 0x01, 0x03, 0x02, 0x00, 0x64, 0xB9}},
        // Only the request's own function code with the top bit set makes an exception: noise
        // ahead of a reply that happens to have the top bit set must not cut the reply to five
        // bytes and leave the rest of it on the line.
        ReplyCase{"NoiseWithTheTopBitAheadOfTheReply",
                  request().reply_after_garbage({0x00, 0xFF}, kReply100),
                  Outcome::kBadCrc,
                  {},
                  {0x00, 0xFF, 0x01, 0x03, 0x02, 0x00, 0x64}},
        ReplyCase{"CutShort",
                  request().reply_cut_short(kReply100, 4),
                  Outcome::kShortReply,
                  {},
                  {0x01, 0x03, 0x02, 0x00}},
        ReplyCase{"CutShortThenTheLineGoes",
                  request().reply_cut_short(kReply100, 4).pause(kBeforeHangUp).hang_up(),
                  Outcome::kShortReply,
                  {},
                  {0x01, 0x03, 0x02, 0x00}},
        // Four bytes of an exception: not yet whole, and the line fell silent.
        ReplyCase{"ExceptionCutShort",
                  request().reply_cut_short(kException02, 4),
                  Outcome::kShortReply,
                  {},
                  {0x01, 0x83, 0x02, 0xC0}},
        ReplyCase{"NoReply", request(), Outcome::kNoReply, {}, {}}),
    case_name);

class WriteEcho : public MasterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WriteEcho, OutcomeValuesAndBytes) {
    const ReplyCase& c = GetParam();
    ScriptedPeer peer(pty_, c.sensor);
    const int fds_before = test_support::open_fd_count();
    RecordingTrace trace;
    const Result r = modbus::write_register(line(), 1, 4, 2, &trace);
    check_exchange(pty_, peer, r, trace, c, fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Master, WriteEcho,
    ::testing::Values(ReplyCase{.name = "Ok",
                                .sensor = request().send(kWriteRequest),
                                .outcome = Outcome::kOk,
                                .values = {4, 2},
                                .reply = kWriteRequest,
                                .request = kWriteRequest},
                      ReplyCase{.name = "BadCrc",
                                .sensor = request().send({0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49,
                                                          0xCB}),
                                .outcome = Outcome::kBadCrc,
                                .reply = {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCB},
                                .request = kWriteRequest},
                      ReplyCase{.name = "Exception03",
                                .sensor = request().send({0x01, 0x86, 0x03, 0x02, 0x61}),
                                .outcome = Outcome::kException,
                                .reply = {0x01, 0x86, 0x03, 0x02, 0x61},
                                .exception_code = 3,
                                .request = kWriteRequest},
                      // Seven bytes (a read reply's length) must not satisfy the eight-byte reader.
                      ReplyCase{.name = "SevenBytesOnly",
                                .sensor = request().reply_cut_short(kWriteRequest, 7),
                                .outcome = Outcome::kShortReply,
                                .reply = Bytes(kWriteRequest.begin(), kWriteRequest.begin() + 7),
                                .request = kWriteRequest},
                      ReplyCase{.name = "NoReply",
                                .sensor = request(),
                                .outcome = Outcome::kNoReply,
                                .request = kWriteRequest}),
    case_name);

// A reply with a correct CRC is taken only when it answers the request: its function code, its
// byte count and values, a write's echo. Anything else fails the exchange and hands on no value.
class LyingDevice : public MasterTest, public ::testing::WithParamInterface<lying_replies::Case> {};

TEST_P(LyingDevice, ItsReplyIsTakenOnlyWhenItAnswersTheRequest) {
    const lying_replies::Case& c = GetParam();
    ScriptedPeer peer(pty_, request().send(c.reply));
    const Result r = lying_replies::ask(line(), c.request);
    EXPECT_EQ(r.outcome, c.on_line) << modbus::to_string(r.outcome);
    if (c.on_line == Outcome::kWrongReply) {
        EXPECT_EQ(r.mismatch, c.mismatch);
        EXPECT_EQ(r.reply, c.reply) << "the transcript shows the reply that was refused";
    }
    EXPECT_EQ(r.values, c.on_line == Outcome::kOk ? c.values : Values{});
    EXPECT_FALSE(serial::is_open(kPort));
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(Master, LyingDevice, ::testing::ValuesIn(lying_replies::cases()),
                         [](const ::testing::TestParamInfo<lying_replies::Case>& info) {
                             return std::string(info.param.name);
                         });

// The numbers the cause names: what the request asked and what the reply said.
TEST_F(MasterTest, AWrongReplySaysWhatWasAskedAndWhatCame) {
    ScriptedPeer peer(pty_, request().send(lying_replies::frame({1, 6, 0, 4, 0, 7})));
    const Result r = modbus::write_register(line(), 1, 4, 2);
    EXPECT_EQ(r.outcome, Outcome::kWrongReply) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.mismatch, modbus::Mismatch::kEchoValue);
    EXPECT_EQ(r.expected, 2u);
    EXPECT_EQ(r.got, 7u);
    EXPECT_FALSE(r.accepted());
    EXPECT_TRUE(r.reply_complete());
}

TEST_F(MasterTest, ReadsSeveralRegistersInOneRequest) {
    const Bytes reply{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};
    ScriptedPeer peer(pty_, request().send(reply));
    const Result r = modbus::read_registers(line(), 1, 0, 2);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().front(), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, (Values{1, 2}));
    EXPECT_EQ(r.reply, reply);
}

// An exception reply is five bytes whatever was asked. Waiting for the seven of a normal reply
// would hold the caller for the whole time-out after the sensor has said no.
TEST_F(MasterTest, ExceptionEndsTheExchangeAsSoonAsItsFiveBytesAreIn) {
    constexpr double kTimeout = 2.0;
    ScriptedPeer peer(pty_, request().send(kException02));  // and then silence
    const auto start = Clock::now();
    const Result r = modbus::read_register(line(kTimeout), 1, 0);
    const double waited = seconds_since(start);
    EXPECT_EQ(r.outcome, Outcome::kException) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.exception_code, 2);
    EXPECT_LT(waited, kTimeout / 2) << "the reader waited for bytes an exception does not have";
}

TEST_F(MasterTest, SilentSensorFailsAfterOneTimeout) {
    constexpr double kTimeout = 0.5;
    ScriptedPeer peer(pty_, request());
    const auto start = Clock::now();
    EXPECT_EQ(modbus::read_register(line(kTimeout), 1, 0).outcome, Outcome::kNoReply);
    const double waited = seconds_since(start);
    EXPECT_GE(waited, kTimeout * 0.95);
    EXPECT_LT(waited, 2 * kTimeout) << "the reader must give up at the first silent byte";
}

// Line time of `bytes` reply bytes at 9600 baud, eleven bits each (the 8E1 character).
double line_seconds(std::size_t bytes) {
    return static_cast<double>(bytes) * 11 / 9600;
}

// The time-out runs per byte, so a sensor that sends one byte just inside every time-out
// would hold the exchange for as long as it kept going. The whole reply gets the first byte's
// wait, one more time-out and the line time of the longest reply the request can get.
TEST_F(MasterTest, TrickledReplyEndsAtTheExchangesDeadline) {
    constexpr double kTimeout = 0.2;
    constexpr unsigned kRegisters = 10;
    const Millis just_inside(150);
    const std::vector<uint16_t> values(kRegisters, 0x5555);
    const Bytes reply = modbus::build_read_reply(1, values);  // 25 bytes: 3.6 s at that pace
    struct Case {
        const char* name;
        Script sensor;
    };
    const Case cases[] = {
        {"from the first byte", request().send_slowly(reply, just_inside)},
        {"after a first byte just inside the time-out",
         request().pause(just_inside).send_slowly(reply, just_inside)},
    };
    const double deadline = 2 * kTimeout + line_seconds(reply.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(pty_, c.sensor);
        const auto start = Clock::now();
        const Result r = modbus::read_registers(line(kTimeout), 1, 0, kRegisters);
        const double waited = seconds_since(start);
        EXPECT_EQ(r.outcome, Outcome::kShortReply) << modbus::to_string(r.outcome);
        EXPECT_EQ(r.line_error, 0) << "a trickle is a silent line, not a failed one";
        EXPECT_FALSE(r.reply.empty());
        EXPECT_LT(r.reply.size(), reply.size());
        // Generous for a loaded machine, and still far below the trickle's 3.6 s.
        EXPECT_LT(waited, deadline + 0.6) << "deadline " << deadline << " s";
        EXPECT_FALSE(serial::is_open(kPort));
        peer.stop();
    }
}

// A stop (the window's button, a signal to the command line) reaches a trickled reply within a
// wait slice, long before the exchange's own deadline.
TEST_F(MasterTest, StopEndsATrickledReplyWithinAWaitSlice) {
    constexpr double kTimeout = 2.0;  // a deadline of over 4 s
    static Clock::time_point stop_at;
    stop_at = Clock::now() + Millis(300);
    serial::set_wait_hook([](void*) { return Clock::now() >= stop_at; }, nullptr);
    ScriptedPeer peer(
        pty_, request().send_slowly(Bytes(kReply100.begin(), kReply100.end()), Millis(1500)));
    const auto start = Clock::now();
    const Result r = modbus::read_register(line(kTimeout), 1, 0);
    const double waited = seconds_since(start);
    serial::set_wait_hook(nullptr, nullptr);
    EXPECT_EQ(r.outcome, Outcome::kCancelled) << modbus::to_string(r.outcome);
    EXPECT_LT(waited, 1.3) << "the stop waited for the trickle";
    EXPECT_FALSE(serial::is_open(kPort));
    peer.stop();
}

struct WriteFaultCase {
    const char* name;
    int failing_byte;  // counting from 1
    friend std::ostream& operator<<(std::ostream& out, const WriteFaultCase& c) {
        return out << c.name;
    }
};

const auto kWriteFaultCases =
    ::testing::Values(WriteFaultCase{"FirstByte", 1}, WriteFaultCase{"LastByte", 8});

// A request byte that does not go out (an adapter pulled mid-request): the exchange ends
// there, nothing more is written, no reply is awaited and the port is closed again.
class RequestThatCannotBeWritten : public MasterTest,
                                   public ::testing::WithParamInterface<WriteFaultCase> {
  protected:
    // The bytes ahead of the failed one, as the sensor saw them.
    Bytes check_line(test_support::WriteFault& fault, ScriptedPeer& peer) {
        EXPECT_EQ(fault.bytes_seen(), GetParam().failing_byte)
            << "nothing is written after the failed byte";
        EXPECT_FALSE(serial::is_open(kPort));
        EXPECT_TRUE(peer.wait_done());
        peer.stop();
        return peer.received();
    }
    std::size_t bytes_before_fault() const {
        return static_cast<std::size_t>(GetParam().failing_byte - 1);
    }
};

TEST_P(RequestThatCannotBeWritten, EndsTheExchange) {
    ScriptedPeer peer(pty_, Script().read_bytes(bytes_before_fault()));
    const int fds_before = test_support::open_fd_count();
    test_support::WriteFault fault(link_, GetParam().failing_byte);
    RecordingTrace trace;
    const Result r = modbus::read_register(line(), 1, 0, &trace);
    EXPECT_EQ(r.outcome, Outcome::kWriteFailed) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.request, kReadRequest);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(trace.calls, 0) << "a request that did not go out is not traced as sent";
    EXPECT_EQ(check_line(fault, peer),
              Bytes(kReadRequest.begin(), kReadRequest.begin() + bytes_before_fault()));
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

TEST_P(RequestThatCannotBeWritten, SendRequestCountsWhatWentOut) {
    ScriptedPeer peer(pty_, Script().read_bytes(bytes_before_fault()));
    test_support::WriteFault fault(link_, GetParam().failing_byte);
    const modbus::SendResult s = modbus::send_request(line(), kWriteRequest);
    EXPECT_EQ(s.outcome, Outcome::kWriteFailed) << modbus::to_string(s.outcome);
    EXPECT_EQ(s.written, bytes_before_fault());
    EXPECT_EQ(s.request, kWriteRequest);
    EXPECT_EQ(check_line(fault, peer),
              Bytes(kWriteRequest.begin(), kWriteRequest.begin() + bytes_before_fault()));
}

INSTANTIATE_TEST_SUITE_P(Master, RequestThatCannotBeWritten, kWriteFaultCases,
                         [](const auto& info) { return std::string(info.param.name); });

// A request leaves in one write(2). Bytes handed over one call at a time reach the line with a
// gap wherever the program was not scheduled between two calls (or a window's wait hook served
// its events there), and 1.5 characters of silence end an RTU frame early for every receiver.
TEST_F(MasterTest, ARequestGoesOutInOneWrite) {
    ScriptedPeer peer(pty_, request().send(kReply100));
    // A byte that never comes: the seam only counts.
    test_support::WriteFault seam(link_, std::numeric_limits<int>::max());
    const Result r = modbus::read_register(line(), 1, 0);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(seam.bytes_seen(), static_cast<int>(kReadRequest.size()));
    EXPECT_EQ(seam.writes_seen(), 1);
    peer.stop();
}

// A port that does not open: nothing is sent, and the result says why in words a person can
// act on.
TEST_F(MasterTest, PortThatDoesNotOpenGivesItsReason) {
    struct Case {
        const char* name;
        int port;
        bool held_elsewhere;
        int open_error;
        const char* in_reason;
    };
    const Case cases[] = {
        {"no device linked to the COM number", kPort + 1, false, kSerialNoDevice, "COM5"},
        {"another program holds the port", kPort, true, kSerialBusy, "in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(pty_, Script());
        int holder = -1;
        if (c.held_elsewhere) {
            holder = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        serial::clear_open_log();
        const int fds_before = test_support::open_fd_count();
        RecordingTrace trace;
        const Result r =
            modbus::read_register({.port = c.port, .timeout = kShortTimeout}, 1, 0, &trace);
        EXPECT_EQ(r.outcome, Outcome::kCannotOpen) << modbus::to_string(r.outcome);
        EXPECT_EQ(r.open_error, c.open_error);
        EXPECT_NE(r.open_reason.find(c.in_reason), std::string::npos) << r.open_reason;
        EXPECT_EQ(r.request, kReadRequest);
        EXPECT_EQ(trace.calls, 0);
        EXPECT_TRUE(serial::open_log().empty());
        EXPECT_FALSE(serial::is_open(c.port));
        EXPECT_EQ(test_support::open_fd_count(), fds_before);
        if (holder >= 0) {
            ::close(holder);
        }
        peer.stop();
        EXPECT_TRUE(peer.received().empty());
    }
}

class RequestOnTheWire : public MasterTest,
                         public ::testing::WithParamInterface<modbus_vectors::RequestVector> {};

// Each request shape through the call that builds it; the sensor reads it and stays silent.
TEST_P(RequestOnTheWire, BytesAsTheVectorsSay) {
    const auto& v = GetParam();
    ScriptedPeer peer(pty_, Script().read_bytes(modbus::kRequestSize));
    // Nothing waits on the silence here; a short wait keeps the table quick.
    const modbus::LineSettings quick = line(0.05);
    const auto address = static_cast<unsigned>(v.address);
    const Result r = v.function == modbus::kReadHoldingRegisters
                         ? modbus::read_registers(quick, address, v.field1, v.field2)
                         : modbus::write_register(quick, address, v.field1, v.field2);
    EXPECT_EQ(r.request, v.wire);
    EXPECT_EQ(r.outcome, Outcome::kNoReply) << modbus::to_string(r.outcome);
    ASSERT_TRUE(peer.wait_done());
    ASSERT_EQ(peer.reads().size(), 1u);
    EXPECT_EQ(peer.reads().front(), v.wire);
}

INSTANTIATE_TEST_SUITE_P(Master, RequestOnTheWire,
                         ::testing::ValuesIn(modbus_vectors::request_vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

// The line settings reach the port at every open: the parity asked for (a pty ignores it, so
// the open log shows it), 9600 8-1 and queues with room for a stale reply.
TEST_F(MasterTest, EveryExchangeOpensWithTheLinesParity) {
    const modbus::Parity parities[] = {modbus::Parity::kNone, modbus::Parity::kEven,
                                       modbus::Parity::kNone};
    ScriptedPeer peer(pty_, Script()
                                .read_modbus_request()
                                .send(kReply100)
                                .read_modbus_request()
                                .send(kReply100)
                                .read_modbus_request()
                                .send(kReply100));
    for (modbus::Parity parity : parities) {
        EXPECT_EQ(modbus::read_register(line(kShortTimeout, parity), 1, 0).outcome, Outcome::kOk);
    }
    const auto& log = serial::open_log();
    ASSERT_EQ(log.size(), std::size(parities));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].parity, parities[i] == modbus::Parity::kNone ? kParityNone : kParityEven)
            << "exchange " << i;
        EXPECT_EQ(log[i].port, kPort);
        EXPECT_EQ(log[i].baud_rate, 9600);
        EXPECT_EQ(log[i].data_bits, 8);
        EXPECT_EQ(log[i].stop_bits, 1);
        EXPECT_EQ(log[i].input_queue_size, 512);
        EXPECT_EQ(log[i].output_queue_size, 512);
    }
}

// send_request writes and leaves the port open, with the line's time-out, for whoever reads
// on (the mode switch reopens it with the Ravo settings).
TEST_F(MasterTest, SentRequestLeavesThePortOpen) {
    ScriptedPeer peer(pty_, Script().read_bytes(kWriteRequest.size()));
    const modbus::SendResult s = modbus::send_request(line(), kWriteRequest);
    EXPECT_EQ(s.outcome, Outcome::kOk) << modbus::to_string(s.outcome);
    EXPECT_EQ(s.written, kWriteRequest.size());
    EXPECT_EQ(s.request, kWriteRequest);
    EXPECT_TRUE(serial::is_open(kPort));
    EXPECT_DOUBLE_EQ(serial::port_timeout(kPort), kShortTimeout);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().front(), kWriteRequest);
}

TEST_F(MasterTest, SendRequestToAPortThatDoesNotOpenSendsNothing) {
    const modbus::SendResult s =
        modbus::send_request({.port = kPort + 1, .timeout = kShortTimeout}, kWriteRequest);
    EXPECT_EQ(s.outcome, Outcome::kCannotOpen) << modbus::to_string(s.outcome);
    EXPECT_EQ(s.open_error, kSerialNoDevice);
    EXPECT_FALSE(s.open_reason.empty());
    EXPECT_EQ(s.written, 0u);
    EXPECT_FALSE(serial::is_open(kPort + 1));
}

// A line held open between exchanges, as a monitor sampling for hours uses it.
class LineHeldOpen : public MasterTest {
  protected:
    static modbus::LineSettings held(double timeout = kShortTimeout) {
        modbus::LineSettings l = line(timeout);
        l.keep_open = true;
        return l;
    }
};

// Every exchange takes over the one descriptor; none is opened per exchange and left behind,
// and the port is the caller's to close in the end.
TEST_F(LineHeldOpen, ExchangesShareOneDescriptor) {
    ScriptedPeer peer(
        pty_,
        request().send(kReply100).read_modbus_request().send(kReply100).read_modbus_request().send(
            kReply100));
    ASSERT_EQ(modbus::read_register(held(), 1, 0).outcome, Outcome::kOk);
    EXPECT_TRUE(serial::is_open(kPort));
    const int fds_after_first = test_support::open_fd_count();
    for (int i = 0; i < 2; ++i) {
        const Result r = modbus::read_register(held(), 1, 0);
        EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
        EXPECT_EQ(r.values, Values{100});
    }
    EXPECT_TRUE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_after_first);
}

// A reply that comes after its exchange gave up waits in the queue of a port held open; the
// next request must get its own answer, not that one.
TEST_F(LineHeldOpen, AReplyTooLateForOneExchangeIsNotTakenForTheNext) {
    constexpr double kTimeout = 0.1;
    const uint16_t late_value = 100;
    const uint16_t next_value = 7;
    ScriptedPeer peer(pty_, request()
                                .pause(Millis(300))
                                .send(modbus::build_read_reply(1, std::span(&late_value, 1)))
                                .read_modbus_request()
                                .send(modbus::build_read_reply(1, std::span(&next_value, 1))));
    EXPECT_EQ(modbus::read_register(held(kTimeout), 1, 0).outcome, Outcome::kNoReply);
    ASSERT_TRUE(serial::is_open(kPort));
    for (int i = 0; i < 200 && pty_.slave_unread() == 0; ++i) {
        Delay(0.005);
    }
    ASSERT_GT(pty_.slave_unread(), 0) << "the late reply never reached our queue";
    const Result r = modbus::read_register(held(kTimeout), 1, 0);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, Values{next_value});
}

// The reply window shortens only the wait for the first byte: a scan of silent addresses ends
// each wait early, while a reply that has begun still gets the full time-out per byte.
TEST_F(MasterTest, ReplyWindowBoundsOnlyTheWaitForTheFirstByte) {
    constexpr double kTimeout = 2.0;
    constexpr double kWindow = 0.1;
    modbus::LineSettings scan = line(kTimeout);
    scan.reply_window = kWindow;
    scan.keep_open = true;  // so the port's time-out after the exchange can be looked at
    {
        ScriptedPeer peer(pty_, request());
        const auto start = Clock::now();
        EXPECT_EQ(modbus::read_register(scan, 1, 0).outcome, Outcome::kNoReply);
        const double waited = seconds_since(start);
        EXPECT_GE(waited, kWindow * 0.95);
        EXPECT_LT(waited, kTimeout / 2) << "the silent address was waited out in full";
        EXPECT_DOUBLE_EQ(serial::port_timeout(kPort), kTimeout)
            << "the window outlived the first byte's wait";
    }
    // A pause of three windows once the reply has begun, well inside the time-out.
    ScriptedPeer peer(pty_, request()
                                .send(Bytes(kReply100.begin(), kReply100.begin() + 3))
                                .pause(Millis(300))
                                .send(Bytes(kReply100.begin() + 3, kReply100.end())));
    const Result r = modbus::read_register(scan, 1, 0);
    EXPECT_EQ(r.outcome, Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, Values{100});
}

// Frames on a serial line are told apart by silence: a request that follows a reply sooner
// than 3.5 characters may be taken for the reply's tail and ignored. The peer times the line;
// the master opens and closes the port between exchanges (or holds it), and must keep the
// silence either way.
struct BackToBackCase {
    const char* name;
    bool keep_open;
    bool writes_between;  // every other exchange a write, whose reply is the echo
    friend std::ostream& operator<<(std::ostream& out, const BackToBackCase& c) {
        return out << c.name;
    }
};

class BackToBack : public MasterTest, public ::testing::WithParamInterface<BackToBackCase> {};

TEST_P(BackToBack, EachRequestWaitsOutTheSilenceAfterTheReplyBeforeIt) {
    constexpr int kExchanges = 6;
    test_support::TimedModbusPeer peer(
        pty_, [](const modbus::Request& req) -> std::optional<Bytes> {
            if (req.function == modbus::kWriteSingleRegister) {
                return modbus::build_write_single_echo(req.address, req.start, req.count);
            }
            const uint16_t value = 100;
            return modbus::build_read_reply(req.address, std::span(&value, 1));
        });
    modbus::LineSettings l = line();
    l.keep_open = GetParam().keep_open;
    for (int i = 0; i < kExchanges; ++i) {
        const bool write = GetParam().writes_between && i % 2 == 1;
        const Result r =
            write ? modbus::write_register(l, 1, 4, 2) : modbus::read_register(l, 1, 0);
        EXPECT_EQ(r.outcome, Outcome::kOk)
            << "exchange " << i << ": " << modbus::to_string(r.outcome);
    }
    peer.stop();
    EXPECT_EQ(peer.requests(), static_cast<std::size_t>(kExchanges));
    EXPECT_EQ(peer.too_soon(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Master, BackToBack,
                         ::testing::Values(BackToBackCase{"PortOpenedForEachExchange", false,
                                                          false},
                                           BackToBackCase{"PortHeldOpen", true, false},
                                           BackToBackCase{"ReadsAndWrites", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
