// The Ravo link over a real pseudo-terminal, against a scripted sensor: the frames on the wire,
// the typed outcome and reply text of each answer, the port closed again, and the bounds that
// keep a receive from hanging on a sensor that never finishes. No window is loaded: the link
// knows of none.

#include "ravo/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/serial/serial.h"
#include "ravo/frame.h"
#include "tests/ravo/ravo_line.h"
#include "tests/support/write_fault.h"

namespace ravo_test {
namespace {

using ravo::Outcome;
using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// What the peer waits for before it acts: the frame of this request text.
constexpr const char* kRequest = "abc";
const std::size_t kRequestFrameSize = frame(kRequest).size();

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Line time of `bytes` at 9600 baud: start bit, 8 data bits, stop bit.
double line_seconds(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 / 9600.0;
}

class LinkTest : public RavoPort {
  protected:
    static ravo::LinkSettings settings(double timeout = kShortTimeout) {
        return {.port = kPort, .timeout = timeout};
    }

    // One exchange of the request frame: the peer reads it, then does what `act` says.
    ravo::Result exchange(const std::function<void(Script&)>& act,
                          std::size_t max_reply_length = ravo::kDefaultMaxReplyLength,
                          double timeout = kShortTimeout) {
        Script script;
        script.read_bytes(kRequestFrameSize);
        act(script);
        ScriptedPeer peer(pty_, script);
        ravo::Result r = ravo::exchange(settings(timeout), kRequest, max_reply_length);
        EXPECT_FALSE(serial::is_open(kPort)) << "the receive closes the port on every path";
        EXPECT_EQ(r.request, frame(kRequest));
        return r;
    }
};

TEST_F(LinkTest, FramesGoOutAsTheCheckValuesSay) {
    struct Case {
        const char* name;
        std::string text;
        unsigned header_byte;
        unsigned header_value;
        Bytes wire;
    };
    // Written out by hand from the frame layout, not built by the code under test.
    const Case cases[] = {
        {"abc",
         "abc",
         0,
         0,
         {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xD2, 0x47}},
        {"empty text", "", 0, 0, {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xAA, 0xAF}},
        {"GetFirmwareVersion!", "GetFirmwareVersion!", 0, 0,
         concat({0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x13},
                concat(Bytes{'G', 'e', 't', 'F', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 'V', 'e', 'r',
                             's', 'i', 'o', 'n', '!'},
                       {0x5B, 0x51}))},
        {"SwitchToModbus!", "SwitchToModbus!", 0, 0,
         concat({0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0F},
                concat(Bytes{'S', 'w', 'i', 't', 'c', 'h', 'T', 'o', 'M', 'o', 'd', 'b', 'u', 's',
                             '!'},
                       {0x12, 0xFC}))},
        {"header byte and value, most significant first",
         "abc",
         0x12,
         0x345678,
         {0x81, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xC7, 0x53}},
        {"only the low 8 bits of the header byte",
         "abc",
         0x1234,
         0,
         {0x81, 0x34, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xA6, 0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(pty_, Script().read_bytes(c.wire.size()));
        const ravo::Result r = ravo::send(settings(), c.text, c.header_byte, c.header_value);
        ASSERT_EQ(r.outcome, Outcome::kOk) << ravo::to_string(r.outcome);
        EXPECT_EQ(r.request, c.wire);
        // The receive that follows reads on the same port, at the link's time-out.
        EXPECT_TRUE(serial::is_open(kPort));
        EXPECT_DOUBLE_EQ(serial::port_timeout(kPort), kShortTimeout);
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(peer.received(), c.wire);
        CloseCom(kPort);
    }
}

TEST_F(LinkTest, TextLongerThanTheFrameBufferIsRefusedUntouched) {
    const std::string longest(ravo::kMaxTextLength, 'x');
    {
        ScriptedPeer peer(pty_, Script().read_bytes(ravo::kFrameBufferSize));
        ASSERT_EQ(ravo::send(settings(), longest).outcome, Outcome::kOk);
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(peer.received(), frame(longest));
        CloseCom(kPort);
    }
    serial::clear_open_log();
    const std::string too_long(ravo::kMaxTextLength + 1, 'x');
    ScriptedPeer peer(pty_, Script());
    const ravo::Result r = ravo::exchange(settings(), too_long);
    EXPECT_EQ(r.outcome, Outcome::kTextTooLong) << ravo::to_string(r.outcome);
    EXPECT_TRUE(r.request.empty());
    EXPECT_TRUE(serial::open_log().empty()) << "the port must not even be opened";
    EXPECT_FALSE(serial::is_open(kPort));
    peer.stop();
    EXPECT_TRUE(peer.received().empty());
}

// A byte that does not go out ends the frame there: nothing more is written, no reply is
// awaited, and the port is closed again.
TEST_F(LinkTest, ByteThatCannotBeWrittenEndsTheExchange) {
    test_support::WriteFault fault(link_, 5);
    ScriptedPeer peer(pty_, Script().read_bytes(4));
    const ravo::Result r = ravo::exchange(settings(), kRequest);
    EXPECT_EQ(r.outcome, Outcome::kWriteFailed) << ravo::to_string(r.outcome);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(fault.bytes_seen(), 5) << "nothing is written after the failed byte";
    ASSERT_TRUE(peer.wait_done());
    const Bytes whole = frame(kRequest);
    EXPECT_EQ(peer.received(), Bytes(whole.begin(), whole.begin() + 4));
}

// A frame leaves in one write(2): a gap between two of its bytes, where the program was not
// scheduled or a window's events were served, would end it early for the sensor.
TEST_F(LinkTest, AFrameGoesOutInOneWrite) {
    const Bytes whole = frame(kRequest);
    // A byte that never comes: the seam only counts.
    test_support::WriteFault seam(link_, std::numeric_limits<int>::max());
    ScriptedPeer peer(pty_, Script().read_bytes(whole.size()));
    (void)ravo::exchange(settings(), kRequest);
    EXPECT_EQ(seam.bytes_seen(), static_cast<int>(whole.size()));
    EXPECT_EQ(seam.writes_seen(), 1);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.received(), whole);
}

TEST_F(LinkTest, PortThatDoesNotOpenSendsNothingAndSaysWhy) {
    ScriptedPeer peer(pty_, Script());
    const ravo::Result r = ravo::exchange({.port = kPort + 1, .timeout = kShortTimeout}, kRequest);
    EXPECT_EQ(r.outcome, Outcome::kCannotOpen) << ravo::to_string(r.outcome);
    EXPECT_EQ(r.open_error, kSerialNoDevice);
    EXPECT_NE(r.open_reason.find("COM8"), std::string::npos) << r.open_reason;
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_FALSE(serial::is_open(kPort + 1));
    peer.stop();
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(LinkTest, RepliesAsTheyComeOffTheLine) {
    const Bytes good = frame("abc");
    const Bytes swapped = [&] {
        Bytes f = good;
        std::swap(f[f.size() - 2], f[f.size() - 1]);
        return f;
    }();
    // Header value, zero bytes and header byte all non-zero; the CRC covers them.
    const Bytes odd_header = seal(concat(
        {0x81, 0x12, 0x34, 0x56, 0x78, 0xA5, 0xA5, 0xA5, 0xA5, 0x00, 0x03}, {'a', 'b', 'c'}));
    const std::string nine = "Modbus on";
    constexpr std::size_t kDefault = ravo::kDefaultMaxReplyLength;
    struct Case {
        const char* name;
        std::function<void(Script&)> act;
        std::size_t max_reply_length;
        Outcome outcome;
        std::string text;  // on a failure, whatever part of the text came
    };
    const std::vector<Case> cases = {
        {"whole frame", [&](Script& s) { s.send(frame(nine)); }, kDefault, Outcome::kOk, nine},
        {"empty text", [&](Script& s) { s.send(frame("")); }, kDefault, Outcome::kOk, ""},
        {"stray bytes ahead of the start byte",
         [&](Script& s) {
             s.reply_after_garbage({0x00, 0xFF, 0x80, 0x82, 0x7E, 0x01}, good);
         },
         kDefault, Outcome::kOk, "abc"},
        {"header fields not zero, CRC matching", [&](Script& s) { s.send(odd_header); }, kDefault,
         Outcome::kOk, "abc"},
        {"CRC bytes swapped", [&](Script& s) { s.send(swapped); }, kDefault, Outcome::kBadFrame,
         "abc"},
        {"start byte, then silence", [&](Script& s) { s.send({0x81}); }, kDefault,
         Outcome::kBadFrame, ""},
        {"two start bytes in a row: misaligned", [&](Script& s) { s.send(concat({0x81}, good)); },
         kDefault, Outcome::kBadFrame, ""},
        {"cut off in the header", [&](Script& s) { s.reply_cut_short(good, 6); }, kDefault,
         Outcome::kBadFrame, ""},
        {"cut off in the payload", [&](Script& s) { s.reply_cut_short(good, 13); }, kDefault,
         Outcome::kBadFrame, "ab"},
        {"cut off between the CRC bytes", [&](Script& s) { s.reply_cut_short(good, 15); }, kDefault,
         Outcome::kBadFrame, "abc"},
        {"payload just as long as taken", [&](Script& s) { s.send(frame(nine)); }, nine.size(),
         Outcome::kOk, nine},
        // Refused at the length field: not one byte of the text is read.
        {"payload one byte longer than taken", [&](Script& s) { s.send(frame(nine)); },
         nine.size() - 1, Outcome::kReplyTooLong, ""},
        {"payload too long, CRC wrong as well: the length field is seen first",
         [&](Script& s) {
             s.send(concat(body(nine), {0x00, 0x00}));
         },
         3, Outcome::kReplyTooLong, ""},
        {"no text taken: an empty one still comes through", [&](Script& s) { s.send(frame("")); },
         0, Outcome::kOk, ""},
        {"no text taken: one character is too many", [&](Script& s) { s.send(frame("a")); }, 0,
         Outcome::kReplyTooLong, ""},
        {"silence", [](Script&) {}, kDefault, Outcome::kNoReply, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ravo::Result r = exchange(c.act, c.max_reply_length);
        EXPECT_EQ(r.outcome, c.outcome) << ravo::to_string(r.outcome);
        EXPECT_EQ(r.text, c.text);
    }
}

// A length field of 0xFFFF is 68 s of line at 9600 baud. The receive ends at the length field
// and empties the input; a sensor still sending the rest of that frame does not spoil the next
// exchange.
TEST_F(LinkTest, OversizeLengthFieldEndsTheReceiveAtOnceAndTheLineStaysUsable) {
    constexpr double kTimeout = 0.5;
    const Bytes oversize_header{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const Bytes rest_of_frame(30, 'L');
    ScriptedPeer peer(pty_, Script()
                                .read_bytes(kRequestFrameSize)
                                .send(oversize_header)
                                .send_slowly(rest_of_frame, Millis(10))
                                .read_bytes(kRequestFrameSize)
                                .send(frame("next")));
    const auto start = Clock::now();
    const ravo::Result r = ravo::exchange(settings(kTimeout), kRequest);
    const double waited = seconds_since(start);
    EXPECT_EQ(r.outcome, Outcome::kReplyTooLong) << ravo::to_string(r.outcome);
    EXPECT_TRUE(r.text.empty());
    EXPECT_LT(waited, kTimeout) << "the receive read on into a frame it does not take";
    EXPECT_FALSE(serial::is_open(kPort));

    const ravo::Result next = ravo::exchange(settings(kTimeout), kRequest);
    EXPECT_EQ(next.outcome, Outcome::kOk) << ravo::to_string(next.outcome);
    EXPECT_EQ(next.text, "next");
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    EXPECT_EQ(peer.reads().back(), frame(kRequest));
}

TEST_F(LinkTest, SilentSensorEndsAfterOneTimeout) {
    const auto start = Clock::now();
    const ravo::Result r = exchange([](Script&) {});
    const double waited = seconds_since(start);
    EXPECT_EQ(r.outcome, Outcome::kNoReply) << ravo::to_string(r.outcome);
    EXPECT_GE(waited, kShortTimeout * 0.95);
    EXPECT_LT(waited, kShortTimeout * 2.5) << "one time-out, not several";
}

// The per-byte time-out alone would let a sensor that sends one byte just inside every
// time-out hold the receive for as long as it keeps going. The whole receive ends within twice
// the time-out plus the line time of the longest frame it takes, wherever in the frame the
// trickle is, and a line that fails every read at once ends it too.
TEST_F(LinkTest, ReceiveEndsWithinItsDeadlineWhateverTheSensorDoes) {
    constexpr double kTimeout = 0.2;
    const Millis just_inside(150);
    const Bytes trickle(100, 0x55);  // 15 s at that pace
    const Bytes header_of_90 = Bytes{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 90};
    struct Case {
        const char* name;
        std::function<void(Script&)> act;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a trickle ahead of any start byte",
         [&](Script& s) { s.send_slowly(trickle, just_inside); }, Outcome::kNoReply},
        {"a trickle in the text",
         [&](Script& s) { s.send(header_of_90).send_slowly(trickle, just_inside); },
         Outcome::kBadFrame},
        {"the line hung up: every read fails at once", [](Script& s) { s.hang_up(); },
         Outcome::kNoReply},
    };
    const std::size_t longest_frame =
        ravo::kHeaderSize + ravo::kDefaultMaxReplyLength + ravo::kCrcSize;
    const double deadline = 2 * kTimeout + line_seconds(longest_frame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const ravo::Result r = exchange(c.act, ravo::kDefaultMaxReplyLength, kTimeout);
        const double waited = seconds_since(start);
        EXPECT_EQ(r.outcome, c.outcome) << ravo::to_string(r.outcome);
        // Generous for a loaded machine, and still far below the trickle's 15 s.
        EXPECT_LT(waited, deadline + 0.5) << "deadline " << deadline << " s";
    }
}

TEST_F(LinkTest, HuntStopsReadingAFloodAtItsByteLimit) {
    // More than the hunt skips, little enough for the line to hold the rest unread.
    const Bytes flood(6000, 0x55);
    const ravo::Result r = exchange([&](Script& s) { s.send(flood); });
    EXPECT_EQ(r.outcome, Outcome::kNoReply) << ravo::to_string(r.outcome);
    EXPECT_GT(pty_.slave_unread(), 0) << "the hunt read the whole flood instead of giving up";
}

// A Ravo line has no parity whatever a Modbus exchange on the same port used, and the link's
// baud rate reaches the port.
TEST_F(LinkTest, OpensWithTheRavoLineSettings) {
    for (long baud_rate : {ravo::kBaudRate, 19200L}) {
        SCOPED_TRACE(baud_rate);
        serial::clear_open_log();
        ScriptedPeer peer(pty_, Script().read_bytes(kRequestFrameSize).send(frame("FW 2.05")));
        const ravo::Result r = ravo::exchange(
            {.port = kPort, .timeout = kShortTimeout, .baud_rate = baud_rate}, kRequest);
        EXPECT_EQ(r.outcome, Outcome::kOk) << ravo::to_string(r.outcome);
        EXPECT_EQ(r.text, "FW 2.05");
        EXPECT_FALSE(serial::is_open(kPort));
        ASSERT_EQ(serial::open_log().size(), 1u);
        const serial::OpenSettings& s = serial::open_log().front();
        EXPECT_EQ(s.port, kPort);
        EXPECT_EQ(s.baud_rate, baud_rate);
        EXPECT_EQ(s.parity, kParityNone);
        EXPECT_EQ(s.data_bits, 8);
        EXPECT_EQ(s.stop_bits, 1);
        EXPECT_EQ(s.input_queue_size, 100000);
        EXPECT_EQ(s.output_queue_size, 100000);
    }
}

TEST_F(LinkTest, StaleBytesOfAnEarlierExchangeAreDropped) {
    // An unread reply waits in the input queue, as after the keyword request of a mode switch.
    ScriptedPeer peer(pty_, Script()
                                .send(frame("stale"))
                                .wait_until_taken()
                                .read_bytes(kRequestFrameSize)
                                .send(frame("fresh")));
    ASSERT_EQ(OpenComConfig(kPort, "", ravo::kBaudRate, kParityEven, 8, 1, 512, 512), 0);
    // Let the stale frame reach our input queue before the exchange starts.
    for (int i = 0; i < 200 && pty_.slave_unread() == 0; ++i) {
        Delay(0.005);
    }
    ASSERT_GT(pty_.slave_unread(), 0);
    const ravo::Result r = ravo::exchange(settings(), kRequest);
    EXPECT_EQ(r.outcome, Outcome::kOk) << ravo::to_string(r.outcome);
    EXPECT_EQ(r.text, "fresh");
}

}  // namespace
}  // namespace ravo_test
