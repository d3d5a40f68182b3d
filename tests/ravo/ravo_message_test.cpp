// Ravo frames sent and received over a real pseudo-terminal, with a scripted sensor on the
// far end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/state.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "ravo/message.h"
#include "tests/ravo/ravo_line.h"
#include "tests/support/write_fault.h"

namespace ravo_test {
namespace {

using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// What the peer waits for before it acts: the frame of this request text.
constexpr const char* kRequest = "abc";
// 16 bytes: 11 of header (start byte, header byte, three value bytes, four zeros, two length
// bytes), 3 of text and 2 of CRC. The peer counts this many before it acts.
const std::size_t kRequestFrameSize = frame(kRequest).size();

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using SendFrameTest = RavoLine;

TEST_F(SendFrameTest, FramesGoOutAsTheCheckValuesSay) {
    struct Case {
        const char* name;
        std::string text;
        int header_byte;
        int header_value;
        Bytes wire;
    };
    // Written out by hand from the frame layout, not built by the code under test.
    const Case cases[] = {
        {"abc", "abc", 0, 0,
         {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xD2, 0x47}},
        {"empty text", "", 0, 0, {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xAA, 0xAF}},
        {"GetFirmwareVersion!", "GetFirmwareVersion!", 0, 0,
         concat({0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x13},
                concat(Bytes {'G', 'e', 't', 'F', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 'V', 'e',
                              'r', 's', 'i', 'o', 'n', '!'},
                       {0x5B, 0x51}))},
        {"SwitchToModbus!", "SwitchToModbus!", 0, 0,
         concat({0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0F},
                concat(Bytes {'S', 'w', 'i', 't', 'c', 'h', 'T', 'o', 'M', 'o', 'd', 'b', 'u',
                              's', '!'},
                       {0x12, 0xFC}))},
        {"header byte and value, most significant first", "abc", 0x12, 0x345678,
         {0x81, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xC7, 0x53}},
        {"only the low 8 bits of the header byte", "abc", 0x1234, 0,
         {0x81, 0x34, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x61, 0x62, 0x63, 0xA6, 0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(pty_, Script().read_bytes(c.wire.size()));
        ASSERT_EQ(send_ravo_message(kPort, kRavoBaudRate, c.header_byte, c.header_value,
                                    c.text.c_str()),
                  kRavoOk);
        EXPECT_TRUE(serial::is_open(kPort)) << "the receiver needs the port";
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(peer.received(), c.wire);
        // A successful send leaves the port open for a receiver, and none runs here, so each round
        // closes it before the next peer takes over the same pseudo-terminal. If an assertion ends
        // the test earlier, TearDown does it.
        CloseCom(kPort);
    }
}

TEST_F(SendFrameTest, TextLongerThanTheFrameBufferIsRefusedUntouched) {
    // The longest text allowed fills the frame buffer to the last byte: the frame is 13 bytes
    // longer than its text. The inner scope ends this peer before the next one uses the line.
    const std::string longest(kRavoMaxTextLength, 'x');
    {
        ScriptedPeer peer(pty_, Script().read_bytes(kRavoFrameBufferSize));
        ASSERT_EQ(send_ravo_message(kPort, kRavoBaudRate, 0, 0, longest.c_str()), kRavoOk);
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(peer.received(), frame(longest));
        CloseCom(kPort);
    }
    serial::clear_open_log();
    const std::string too_long(kRavoMaxTextLength + 1, 'x');
    ScriptedPeer peer(pty_, Script());
    EXPECT_EQ(send_ravo_message(kPort, kRavoBaudRate, 0, 0, too_long.c_str()), kRavoTextTooLong);
    EXPECT_TRUE(serial::open_log().empty()) << "the port must not even be opened";
    EXPECT_FALSE(serial::is_open(kPort));
    peer.stop();
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(SendFrameTest, ByteThatCannotBeWrittenEndsTheFrameAndClosesThePort) {
    // The fault strikes the fifth write. The frame goes out one byte per write, so 81 00 00 00
    // reach the peer, and a sixth write would raise the count above 5.
    test_support::WriteFault fault(link_, 5);
    ScriptedPeer peer(pty_, Script().read_bytes(4));
    EXPECT_EQ(send_ravo_message(kPort, kRavoBaudRate, 0, 0, kRequest), kRavoWriteFailed);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(fault.writes_seen(), 5) << "nothing is written after the failed byte";
    ASSERT_TRUE(peer.wait_done());
    const Bytes whole = frame(kRequest);
    EXPECT_EQ(peer.received(), Bytes(whole.begin(), whole.begin() + 4));
}

// One exchange: our frame "abc" goes out, the peer acts on it, the receiver reads into a
// buffer of `size` bytes followed by guard bytes that must stay untouched.
struct Received {
    // The receiver's return value: the payload length on success, otherwise a status code. It
    // stays 0 when the request could not be sent, but then the test has already failed.
    int result = 0;
    std::string text;  // the buffer up to its terminating zero
    bool guard_intact = true;
};

// No text in these tests contains this character, and it is not zero, so a terminating zero
// written just past the buffer shows up as well as payload does.
constexpr char kGuard = '\x5A';
constexpr std::size_t kGuardSize = 64;

class ReceiveFrameTest : public RavoLine {
protected:
    // Runs the whole round trip. `act` adds the sensor's part to the script after the step that
    // reads the request, and the script is complete before the peer is built from it. The receiver
    // then works on the port that send_ravo_message left open.
    Received exchange(const std::function<void(Script&)>& act, std::size_t size) {
        Script script;
        script.read_bytes(kRequestFrameSize);
        act(script);
        ScriptedPeer peer(pty_, script);
        Received r;
        // The guard bytes belong to the same allocation, so an overrun of up to 64 bytes lands in
        // memory the test owns. The receiver is told only `size`; with a size of 0 it still gets a
        // valid pointer.
        std::vector<char> storage(size + kGuardSize, kGuard);
        if (send_ravo_message(kPort, kRavoBaudRate, 0, 0, kRequest) != kRavoOk) {
            ADD_FAILURE() << "the request did not go out";
            return r;
        }
        r.result = receive_ravo_message(kPort, storage.data(), size);
        EXPECT_FALSE(serial::is_open(kPort)) << "the receiver closes the port on every path";
        // With a size of 0 nothing may be written, not even the terminating zero, so reading the
        // storage as a string would run through the guard bytes and off its end.
        r.text = size > 0 ? std::string(storage.data()) : std::string();
        for (std::size_t i = size; i < storage.size(); ++i) {
            r.guard_intact = r.guard_intact && storage[i] == kGuard;
        }
        return r;
    }
};

TEST_F(ReceiveFrameTest, RepliesAsTheyComeOffTheLine) {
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
    struct Case {
        const char* name;
        std::function<void(Script&)> act;
        std::size_t size;
        int result;
        // What the buffer holds afterwards, also after a refusal: payload that had arrived stays
        // there, terminated, so the result and not the text tells whether a reply is good.
        std::string text;
    };
    // The cut lengths follow from the 16-byte frame: 6 bytes end before the length field, 13 are
    // the header and "ab", 15 lack just the last CRC byte. A doubled start byte shifts the fields
    // by one: the length reads as 0, and 03 61 stand where the CRC is due. A size of 9 leaves room
    // for 8 characters of "Modbus on" and the zero.
    const std::vector<Case> cases = {
        {"whole frame", [&](Script& s) { s.send(frame(nine)); }, kReplyBufferSize, 9, nine},
        {"empty text", [&](Script& s) { s.send(frame("")); }, kReplyBufferSize, 0, ""},
        {"stray bytes ahead of the start byte",
         [&](Script& s) { s.reply_after_garbage({0x00, 0xFF, 0x80, 0x82, 0x7E, 0x01}, good); },
         kReplyBufferSize, 3, "abc"},
        {"header fields not zero, CRC matching", [&](Script& s) { s.send(odd_header); },
         kReplyBufferSize, 3, "abc"},
        {"CRC bytes swapped", [&](Script& s) { s.send(swapped); }, kReplyBufferSize,
         kRavoBadFrame, "abc"},
        {"start byte, then silence", [&](Script& s) { s.send({0x81}); }, kReplyBufferSize,
         kRavoBadFrame, ""},
        {"two start bytes in a row: misaligned", [&](Script& s) { s.send(concat({0x81}, good)); },
         kReplyBufferSize, kRavoBadFrame, ""},
        {"cut off in the header", [&](Script& s) { s.reply_cut_short(good, 6); },
         kReplyBufferSize, kRavoBadFrame, ""},
        {"cut off in the payload", [&](Script& s) { s.reply_cut_short(good, 13); },
         kReplyBufferSize, kRavoBadFrame, "ab"},
        {"cut off between the CRC bytes", [&](Script& s) { s.reply_cut_short(good, 15); },
         kReplyBufferSize, kRavoBadFrame, "abc"},
        {"payload just fits", [&](Script& s) { s.send(frame(nine)); }, nine.size() + 1, 9, nine},
        {"payload one byte too long: cut, terminated, refused",
         [&](Script& s) { s.send(frame(nine)); }, nine.size(), kRavoReplyTooLong, "Modbus o"},
        {"payload too long and CRC wrong: the CRC failure wins",
         [&](Script& s) { s.send(concat(body(nine), {0x00, 0x00})); }, 4, kRavoBadFrame, "Mod"},
        {"no room even for the terminating zero", [&](Script& s) { s.send(frame("")); }, 0,
         kRavoReplyTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Received r = exchange(c.act, c.size);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.text, c.text);
        EXPECT_TRUE(r.guard_intact) << "written past the buffer";
    }
}

TEST_F(ReceiveFrameTest, OversizeReplyIsReadToItsEndSoTheLineStaysInStep) {
    // 300 is 0x012C, so here both length bytes of the frame are in use.
    const std::string long_text(300, 'L');  // more than reply_buffer holds
    const Received r = exchange(
        [&](Script& s) { s.send(concat(frame(long_text), frame("next"))); }, kReplyBufferSize);
    EXPECT_EQ(r.result, kRavoReplyTooLong);
    EXPECT_TRUE(r.guard_intact);
    EXPECT_EQ(r.text, std::string(kReplyBufferSize - 1, 'L'));
    // Reopened without flushing: the next byte on the line is the next frame's start byte.
    ASSERT_EQ(OpenComConfig(kPort, "", kRavoBaudRate, kParityNone, 8, 1, 512, 512), 0);
    SetComTime(kPort, kShortTimeout);
    // Filled with zeros, so that EXPECT_STREQ finds an end even if the receiver writes nothing.
    char next[kReplyBufferSize] = {};
    EXPECT_EQ(receive_ravo_message(kPort, next, sizeof next), 4);
    EXPECT_STREQ(next, "next");
}

TEST_F(ReceiveFrameTest, SilentSensorEndsAfterOneTimeout) {
    // The clock also runs while the port is opened and the request goes out, so the measured time
    // is a little more than the wait itself. The limits come to 0.19 and 0.5 seconds; the hunt's
    // full five time-outs would take 1 second.
    const auto start = Clock::now();
    const Received r = exchange([](Script&) {}, kReplyBufferSize);
    const double waited = seconds_since(start);
    EXPECT_EQ(r.result, kRavoNoStartByte);
    EXPECT_GE(waited, kShortTimeout * 0.95);
    EXPECT_LT(waited, kShortTimeout * 2.5) << "one time-out, not several";
}

// The hunt for the start byte ends on its own bounds (five time-outs, 4096 bytes skipped)
// even when the line never falls silent, or every read fails at once.
TEST_F(ReceiveFrameTest, HuntWithoutStartByteEndsWithinItsBound) {
    struct Case {
        const char* name;
        std::function<void(Script&)> act;
    };
    // None of these bytes is the start byte 0x81, and 400 are far below the 4096 that may be
    // skipped, so the time bound has to end this hunt.
    const Bytes trickle(400, 0x55);
    const Case cases[] = {
        {"a trickle, each byte within the time-out",
         [&](Script& s) { s.send_slowly(trickle, Millis(10)); }},
        {"the line hung up: every read fails at once", [](Script& s) { s.hang_up(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const Received r = exchange(c.act, kReplyBufferSize);
        EXPECT_EQ(r.result, kRavoNoStartByte);
        // The trickle would last four seconds; the bound is five time-outs (one second).
        EXPECT_LT(seconds_since(start), 8 * kShortTimeout);
    }
}

TEST_F(ReceiveFrameTest, HuntStopsReadingAFloodAtItsByteLimit) {
    // More than the hunt skips, little enough for the line to hold the rest unread.
    const Bytes flood(6000, 0x55);
    const Received r = exchange([&](Script& s) { s.send(flood); },
                                kReplyBufferSize);
    EXPECT_EQ(r.result, kRavoNoStartByte);
    // Of 6000 bytes, 4096 may be skipped, which leaves about 1900. The count is taken after the
    // receiver closed its port, and the bytes are still on the line then.
    EXPECT_GT(pty_.slave_unread(), 0) << "the hunt read the whole flood instead of giving up";
}

TEST_F(ReceiveFrameTest, SendRavoMessageTakesThePortFromTheFieldAndReturnsZero) {
    // The parity switch asks for even parity; a Ravo line has none all the same.
    SetCtrlValAnsi(advanced_settings_panel, res::ADVANCED_PARITY_SWITCH, 0);
    ScriptedPeer peer(pty_, Script().read_bytes(frame("GetFirmwareVersion!").size())
                                .send(frame("FW 2.05")));
    // Zero on success, not the payload length: the reply has 7 characters, and
    // receive_ravo_message would return 7 for it.
    EXPECT_EQ(SendRavoMessage("GetFirmwareVersion!", reply_buffer, sizeof reply_buffer), kRavoOk);
    EXPECT_STREQ(reply_buffer, "FW 2.05");
    EXPECT_FALSE(serial::is_open(kPort));
    ASSERT_EQ(serial::open_log().size(), 1u);
    const serial::OpenSettings& s = serial::open_log().front();
    EXPECT_EQ(s.port, kPort);
    EXPECT_EQ(s.baud_rate, 9600);
    EXPECT_EQ(s.parity, kParityNone);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.stop_bits, 1);
    EXPECT_EQ(s.input_queue_size, 100000);
    EXPECT_EQ(s.output_queue_size, 100000);
}

TEST_F(ReceiveFrameTest, StaleBytesOfAnEarlierExchangeAreDropped) {
    // An unread reply waits in the input queue, as after the keyword request of a mode switch.
    ScriptedPeer peer(pty_, Script()
                                .send(frame("stale"))
                                .wait_until_taken()
                                .read_bytes(kRequestFrameSize)
                                .send(frame("fresh")));
    // The port is open already, with even parity and small queues, and is about to hold a complete
    // valid frame. Were that not dropped, the receiver would take "stale" as the answer to the new
    // request.
    ASSERT_EQ(OpenComConfig(kPort, "", kRavoBaudRate, kParityEven, 8, 1, 512, 512), 0);
    // Let the stale frame reach our input queue before the exchange starts.
    for (int i = 0; i < 200 && pty_.slave_unread() == 0; ++i) {
        Delay(0.005);
    }
    // Without a stale frame in the queue the rest would pass and prove nothing. The loop above
    // gives it about one second to arrive, 200 waits of 5 ms.
    ASSERT_GT(pty_.slave_unread(), 0);
    EXPECT_EQ(SendRavoMessage(kRequest, reply_buffer, sizeof reply_buffer), kRavoOk);
    EXPECT_STREQ(reply_buffer, "fresh");
}

TEST_F(ReceiveFrameTest, PortFieldWithoutANumberOpensNothing) {
    // "x7" holds the right port's digit, but behind a letter; no port is picked out of it.
    for (const char* field : {"", "x7", "-"}) {
        SCOPED_TRACE(field);
        SetCtrlValAnsi(main_panel, res::MAIN_COMPORT_FIELD, field);
        serial::clear_open_log();
        ScriptedPeer peer(pty_, Script());
        EXPECT_EQ(SendRavoMessage(kRequest, reply_buffer, sizeof reply_buffer), kRavoCannotOpen);
        EXPECT_TRUE(serial::open_log().empty());
        peer.stop();
        EXPECT_TRUE(peer.received().empty());
    }
}

}  // namespace
}  // namespace ravo_test
