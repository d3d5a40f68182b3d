// The two protocol switch buttons against a scripted sensor on a pseudo-terminal: what goes
// on the wire, the transcript left in the message box, and the state left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/session.h"
#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "tests/ravo/ravo_line.h"
#include "tests/support/headless_ui.h"
#include "tests/support/write_fault.h"

namespace ravo_test {
namespace {

using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// A frame is 11 header bytes, the text and 2 CRC bytes, so this one is 11 + 15 + 2 = 28 bytes and
// the probe below is 11 + 19 + 2 = 32. The scripts read by these sizes, so a frame of another
// length would put the peer out of step.
const Bytes kSwitchFrame = frame("SwitchToModbus!");
const Bytes kProbeFrame = frame("GetFirmwareVersion!");
// Address 1, function 1, start register 2, register count 2, byte count 1, data 4 and CRC 2 make
// 13 bytes.
constexpr std::size_t kKeywordRequestSize = 13;

// Transcript pieces, written out here rather than taken from the code under test.
const std::string kToModbus =
    "Switch from Ravo to Modbus communication protocol...\n\n"
    "PC     --> Sensor: SwitchToModbus!\n"
    "Sensor     --> PC: ";
// Follows directly on the "Sensor     --> PC: " that ends kToModbus, in the place where the reply
// text would stand.
const std::string kNoRavo = "no response from sensor\n\n";
const std::string kCheck =
    "Test if sensor is already in Modbus mode by reading Modbus address:\n\n";
// Reads one register, number 6, from address 1. It ends in a single line break, so with a silent
// sensor the verdict comes on the very next line.
const std::string kCheckRequest = "PC     --> Sensor: 01 03 00 06 00 01 64 0B\n";
const Bytes kCheckReply = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
const std::string kCheckReplyTrace =
    "Sensor --> PC    : 01 03 02 00 01 79 84\n\nSensor address: 1\n\n";
const std::string kInModbus = "Sensor is in Modbus mode!";
const std::string kNoModbus = "Error: no response from sensor!";

const std::string kToRavo = "Switch from Modbus to Ravo communication protocol...\n\n";
// The line shows every byte of kKeywordRequest, CRC included. Its data bytes 52 41 56 4F are the
// ASCII letters RAVO, written to the two registers from number 5 on.
const std::string kKeywordTrace = "PC     --> Sensor: 01 10 00 05 00 02 04 52 41 56 4F 0D 68\n";
const Bytes kKeywordRequest = {0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04,
                               0x52, 0x41, 0x56, 0x4F, 0x0D, 0x68};
// The leading line break, after the one that ends kKeywordTrace, makes the blank line between the
// keyword and the second probe.
const std::string kSecondProbe =
    "\nTest Ravo-Communication by reading firmware version of sensor:\n"
    "PC     --> Sensor: GetFirmwareVersion!\n"
    "Sensor     --> PC: ";
const std::string kAddressNotANumber = "Error: Modbus address is not a number!\n\n";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ModeSwitchTest : public RavoLine {
  protected:
    // The address is written after the base set-up, so each test starts with address 1, the first
    // byte of the expected requests above. Tests that need another one overwrite the field.
    void SetUp() override {
        RavoLine::SetUp();
        SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "1");
    }

    // Presses the button as the window would. The time-out in force before it is noted: the
    // probes' short time-out must give way to that value afterwards, not to a default.
    int press(int button, int event = EVENT_COMMIT) {
        timeout_before_ = test_support::session().com_timeout;
        // No test expects -100, so a callback that leaves the result unset cannot pass for one
        // that returned 0, -1 or -2.
        int result = -100;
        // Two separate values: the call's own return says whether the callback could be run, while
        // the callback's return value arrives in result.
        EXPECT_EQ(
            CallCtrlCallback(test_support::session().panels.main, button, event, 0, 0, &result), 0);
        return result;
    }

    // Valid only after press(), which notes the time-out to compare with. Success and failure
    // paths alike must put the time-out back and leave the port closed.
    void expect_clean_end() {
        EXPECT_DOUBLE_EQ(test_support::session().com_timeout, timeout_before_);
        EXPECT_FALSE(serial::is_open(kPort));
    }

    double timeout_before_ = 0;

    static std::string box() { return test_support::message_box_text(); }
};

struct Row {
    const char* name;
    std::function<void(Script&)> sensor;
    std::string transcript;
};

// Only the exact text "Modbus on" confirms the switch at once. Any other outcome of the Ravo
// exchange leads to the Modbus check, whose reply then decides the last line.
TEST_F(ModeSwitchTest, SwitchToModbusTranscripts) {
    // The reply of kCheckReply with its last CRC byte changed from 0x84 to 0x85.
    const Bytes wrong_crc = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x85};
    const auto answers_check = [&](Script& s) { s.read_modbus_request().send(kCheckReply); };
    const std::vector<Row> rows = {
        {"switch confirmed",
         [](Script& s) { s.read_bytes(kSwitchFrame.size()).send(frame("Modbus on")); },
         kToModbus + "Modbus on" + "\n\nSuccessfully switched to Modbus mode!"},
        {"no Ravo answer, Modbus check answered",
         [&](Script& s) {
             s.read_bytes(kSwitchFrame.size());
             answers_check(s);
         },
         kToModbus + kNoRavo + kCheck + kCheckRequest + kCheckReplyTrace + kInModbus},
        {"answer with a line break after it, Modbus check answered",
         [&](Script& s) {
             // One extra line break is enough to miss the exact match. Such an answer is neither
             // shown nor reported as no response: kCheck follows kToModbus directly.
             s.read_bytes(kSwitchFrame.size()).send(frame("Modbus on\n"));
             answers_check(s);
         },
         kToModbus + kCheck + kCheckRequest + kCheckReplyTrace + kInModbus},
        {"answer in other letter case, Modbus check answered",
         [&](Script& s) {
             // The comparison minds letter case, so this takes the same path as the answer with a
             // line break.
             s.read_bytes(kSwitchFrame.size()).send(frame("modbus on"));
             answers_check(s);
         },
         kToModbus + kCheck + kCheckRequest + kCheckReplyTrace + kInModbus},
        {"no Ravo answer, Modbus reply with a wrong CRC",
         [&](Script& s) {
             // The reply bytes and the address are still traced when the CRC is wrong; only the
             // closing line turns into the error.
             s.read_bytes(kSwitchFrame.size()).read_modbus_request().send(wrong_crc);
         },
         kToModbus + kNoRavo + kCheck + kCheckRequest +
             "Sensor --> PC    : 01 03 02 00 01 79 85\n\nSensor address: 1\n\n" + kNoModbus},
    };
    // All rows share one window and the box is compared whole, so each press also has to clear the
    // transcript of the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script;
        row.sensor(script);
        ScriptedPeer peer(pty_, script);
        // Keeps the rows with a silent Ravo side quick, and gives expect_clean_end() a value that
        // the press must leave in force.
        test_support::session().com_timeout = kShortTimeout;
        EXPECT_EQ(press(res::MAIN_SWITCH_TO_MODBUS_BUTTON), 0);
        EXPECT_EQ(box(), row.transcript);
        expect_clean_end();
        EXPECT_TRUE(peer.wait_done());
        EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
        EXPECT_EQ(peer.reads().at(0), kSwitchFrame);
    }
}

// The peer reads both requests and answers neither. No reply trace appears then, so the error
// follows the check request at once.
TEST_F(ModeSwitchTest, SwitchToModbusWithASilentSensor) {
    ScriptedPeer peer(pty_, Script().read_bytes(kSwitchFrame.size()).read_modbus_request());
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_MODBUS_BUTTON), 0);
    EXPECT_EQ(box(), kToModbus + kNoRavo + kCheck + kCheckRequest + kNoModbus);
    expect_clean_end();
    // The Ravo command goes out with no parity, the check with the parity switch's (even).
    ASSERT_EQ(serial::open_log().size(), 2u);
    EXPECT_EQ(serial::open_log()[0].parity, kParityNone);
    EXPECT_EQ(serial::open_log()[1].parity, kParityEven);
}

// The heading is absent: the error is all the box holds. The callback still returns 0 here, where
// the button for the other direction returns -1.
TEST_F(ModeSwitchTest, SwitchToModbusWhenThePortCannotBeOpened) {
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "9");
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_MODBUS_BUTTON), 0);
    EXPECT_EQ(box(), "Error: Cannot open specified ComPort!\n\n");
    expect_clean_end();
}

// The address matters only to the Modbus check, so the Ravo command still goes out first. The bad
// address then ends the run before any check request is traced or sent.
TEST_F(ModeSwitchTest, SwitchToModbusWithoutAnAddressSendsNoModbusRequest) {
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "x");
    ScriptedPeer peer(pty_, Script().read_bytes(kSwitchFrame.size()));
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_MODBUS_BUTTON), 0);
    EXPECT_EQ(box(), kToModbus + kNoRavo + kCheck + kAddressNotANumber);
    expect_clean_end();
    peer.stop();
    EXPECT_EQ(peer.received(), kSwitchFrame);
}

TEST_F(ModeSwitchTest, SensorAlreadyInRavoGetsOneProbeOnly) {
    ScriptedPeer peer(pty_, Script().read_bytes(kProbeFrame.size()).send(frame("FW 2.05")));
    const auto start = Clock::now();
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), 0);
    // The first probe leaves no trace: neither its request nor the "FW 2.05" it brought back is
    // shown, only the verdict.
    EXPECT_EQ(box(), kToRavo + "\nSensor is already in Ravo-Mode!");
    expect_clean_end();
    EXPECT_GE(seconds_since(start), 0.2) << "the heading stays on screen before the line goes busy";
    peer.stop();
    EXPECT_EQ(peer.received(), kProbeFrame);
}

// A sensor that stays silent in Ravo, takes the keyword, drops its unread Modbus reply to it,
// then answers the second probe.
Script switched_sensor(const Bytes& second_answer) {
    Script s;
    // The Modbus reply is sent as soon as the keyword is in, so it can be waiting when the second
    // probe starts. If those bytes were not dropped, they would stand ahead of the firmware
    // answer.
    s.read_bytes(kProbeFrame.size())
        .read_bytes(kKeywordRequestSize)
        .send(modbus::build_write_multiple_reply(0x01, 5, 2))
        .read_bytes(kProbeFrame.size());
    // Empty here means no bytes at all, hence a silent sensor. A frame with empty text is still 13
    // bytes long and would be sent.
    if (!second_answer.empty()) {
        s.send(second_answer);
    }
    return s;
}

TEST_F(ModeSwitchTest, SwitchToRavoConfirmed) {
    ScriptedPeer peer(pty_, switched_sensor(frame("FW 2.05")));
    const auto start = Clock::now();
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), 0);
    // The first probe gives up after 0.1 s, not after the normal 2 s.
    EXPECT_LT(seconds_since(start), 1.5);
    EXPECT_EQ(box(), kToRavo + kKeywordTrace + kSecondProbe + "FW 2.05" +
                         "\n\nSuccessfully switched to Ravo Mode!");
    expect_clean_end();
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    // Comparing the full list of reads pins the order as well as the bytes: probe, keyword, probe.
    EXPECT_EQ(peer.reads(), (std::vector<Bytes>{kProbeFrame, kKeywordRequest, kProbeFrame}));
}

TEST_F(ModeSwitchTest, SwitchToRavoNotConfirmedWaitsTheFullTimeoutOnTheSecondProbe) {
    // The second probe waits the session's own time-out, not the first probe's short one.
    test_support::session().com_timeout = 1.0;
    ScriptedPeer peer(pty_, switched_sensor({}));
    const auto start = Clock::now();
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), 0);
    const double waited = seconds_since(start);
    EXPECT_EQ(box(), kToRavo + kKeywordTrace + kSecondProbe +
                         "No response from Sensor\n\n--> Switching to Ravo-Mode failed!\n");
    expect_clean_end();
    // 0.2 + 0.1 (first probe) + 0.1 + 0.1 of waits, then 1.0 s of silence.
    EXPECT_GE(waited, 1.45);
    // Twice the nominal time, as slack for a loaded machine.
    EXPECT_LT(waited, 3.0);
}

TEST_F(ModeSwitchTest, KeywordRequestBytesAndLineSettings) {
    // The parity switch asks for no parity; the keyword goes out with even parity regardless.
    SetCtrlValAnsi(test_support::session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                   1);
    struct Case {
        const char* address;
        Bytes request;
    };
    // 247, or 0xF7, is the highest address Modbus gives a single device. Only the first byte and
    // the CRC differ from the request for address 1.
    const Case cases[] = {
        {"1", kKeywordRequest},
        {"247", {0xF7, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x52, 0x41, 0x56, 0x4F, 0x10, 0xE3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD,
                       c.address);
        // Emptied for each address, so the count of three opens below belongs to this press alone.
        serial::clear_open_log();
        // The scripted Modbus reply carries address 1 in the 247 case too; that does no harm, as
        // the reply is dropped unread.
        ScriptedPeer peer(pty_, switched_sensor(frame("FW")));
        EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), 0);
        ASSERT_TRUE(peer.wait_done());
        ASSERT_EQ(peer.reads().size(), 3u);
        EXPECT_EQ(peer.reads()[1], c.request);
        // Rebuilds the trace from the expected bytes, high digit first: 0xF7 adds " F7". Each byte
        // brings its own leading space, so none is left at the end.
        std::string trace = "PC     --> Sensor:";
        for (uint8_t b : c.request) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            trace += {' ', kHex[b >> 4], kHex[b & 0x0F]};
        }
        // The second line break is the one that opens kSecondProbe, so the match also shows that
        // the trace stops after the last CRC byte.
        EXPECT_NE(box().find(trace + "\n\n"), std::string::npos) << box();
        ASSERT_EQ(serial::open_log().size(), 3u);
        // Each step opens the port anew: entry 0 is the first probe, 1 the keyword, 2 the second
        // probe.
        const serial::OpenSettings& keyword = serial::open_log()[1];
        EXPECT_EQ(keyword.parity, kParityEven);
        EXPECT_EQ(keyword.baud_rate, 9600);
        EXPECT_EQ(keyword.input_queue_size, 512);
        EXPECT_EQ(keyword.output_queue_size, 512);
        EXPECT_EQ(serial::open_log()[2].parity, kParityNone) << "the second probe reopens for Ravo";
    }
}

TEST_F(ModeSwitchTest, KeywordWriteFailingAtTheFourthByte) {
    // The first probe's frame goes out whole before the keyword's first byte.
    test_support::WriteFault fault(link_, static_cast<int>(kProbeFrame.size()) + 4);
    // The fault hits byte 32 + 4 = 36 of the link, the keyword's fourth, so just three keyword
    // bytes reach the peer. Waiting for more would keep the script from finishing.
    ScriptedPeer peer(pty_, Script().read_bytes(kProbeFrame.size()).read_bytes(3));
    // -2 stands for a failed write and -1 for a port that does not open; a switch that merely goes
    // unconfirmed returns 0.
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), -2);
    // Only bytes that went out are traced, so the line stops after the third and the error text
    // follows without a line break.
    EXPECT_EQ(box(), kToRavo + "PC     --> Sensor: 01 10 00" +
                         "Error during sending command! Please check Comport!\n");
    expect_clean_end();
    EXPECT_EQ(fault.bytes_seen(), static_cast<int>(kProbeFrame.size()) + 4)
        << "nothing is written after the failed byte";
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().back(), (Bytes{0x01, 0x10, 0x00}));
}

// As in the other direction the heading is missing, but the message ends in one line break instead
// of two.
TEST_F(ModeSwitchTest, SwitchToRavoWhenThePortCannotBeOpened) {
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "9");
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), -1);
    EXPECT_EQ(box(), "Error: Cannot open specified ComPort!\n");
    expect_clean_end();
}

// The address is looked at only after the first probe has gone unanswered, so the probe is still
// sent. The result is 0, unlike the codes for a failed open or write.
TEST_F(ModeSwitchTest, SwitchToRavoWithoutAnAddressWritesNoKeyword) {
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "x");
    ScriptedPeer peer(pty_, Script().read_bytes(kProbeFrame.size()));
    EXPECT_EQ(press(res::MAIN_SWITCH_TO_RAVO_BUTTON), 0);
    EXPECT_EQ(box(), kToRavo + kAddressNotANumber);
    expect_clean_end();
    peer.stop();
    EXPECT_EQ(peer.received(), kProbeFrame);
}

// A commit can return 0 as well, so the result alone proves nothing. The untouched box, the
// time-out, the empty open log and the silent line show that the callback did no work.
TEST_F(ModeSwitchTest, OtherEventsChangeNothing) {
    for (int button : {res::MAIN_SWITCH_TO_MODBUS_BUTTON, res::MAIN_SWITCH_TO_RAVO_BUTTON}) {
        SCOPED_TRACE(button);
        ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX, "before");
        test_support::session().com_timeout = kShortTimeout;
        ScriptedPeer peer(pty_, Script());
        EXPECT_EQ(press(button, EVENT_LEFT_CLICK), 0);
        EXPECT_EQ(box(), "before");
        EXPECT_DOUBLE_EQ(test_support::session().com_timeout, kShortTimeout);
        EXPECT_TRUE(serial::open_log().empty());
        peer.stop();
        EXPECT_TRUE(peer.received().empty());
    }
}

}  // namespace
}  // namespace ravo_test
