// `fieldprobe to-modbus` and `fieldprobe to-ravo` run as a user runs them, against a scripted
// sensor on a pseudo-terminal: the transcript on stdout and the exit status.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/ravo/ravo_line.h"

namespace ravo_test {
namespace {

using test_support::Script;
using test_support::ScriptedPeer;

// A read reply from address 1: function 03, two data bytes holding 0x0001, then the CRC, low byte
// first. The corrupt case below differs from it only in the last byte, 0x85 for 0x84.
const Bytes kCheckReply = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};

class ModeCommandsTest : public ::testing::Test {
  protected:
    // Port 7 in the arguments below is the one linked to the terminal. Port 9 is never linked,
    // which is what makes the cannot-open case fail.
    void SetUp() override { ports_.link(kPort, pty_.slave_path()); }

    // Members are destroyed in reverse order, so the port folder goes before the terminal whose
    // slave path it was given.
    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
};

// Status 0 means the sensor ends up in the protocol asked for, whether it had to switch or was
// there already. Status 1 covers a corrupt check reply, a port that does not open and an address
// that is no number.
TEST_F(ModeCommandsTest, ExitStatusSaysWhetherTheSensorSpeaksTheProtocolAskedFor) {
    const Bytes switch_frame = frame("SwitchToModbus!");
    const Bytes probe_frame = frame("GetFirmwareVersion!");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(Script&)> sensor;
        int exit_code;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {"to-modbus: switch confirmed",
         {"to-modbus", "--port", "7", "--address", "1"},
         [&](Script& s) { s.read_bytes(switch_frame.size()).send(frame("Modbus on")); },
         0,
         "Successfully switched to Modbus mode!"},
        {"to-modbus: already in Modbus",
         {"to-modbus", "--port", "7", "--address", "1"},
         [&](Script& s) {
             // The switch frame is read but left unanswered, so the program has to fall back to
             // the Modbus check to learn the sensor's mode.
             s.read_bytes(switch_frame.size()).read_modbus_request().send(kCheckReply);
         },
         0,
         "Sensor is in Modbus mode!"},
        {"to-modbus: the check's reply is corrupt",
         {"to-modbus", "--port", "7", "--address", "1"},
         [&](Script& s) {
             s.read_bytes(switch_frame.size())
                 .read_modbus_request()
                 .send({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x85});
         },
         1,
         "Error: no response from sensor!"},
        {"to-modbus: port cannot be opened",
         {"to-modbus", "--port", "9", "--address", "1"},
         [](Script&) {},
         1,
         "Error: Cannot open specified ComPort!"},
        {"to-ravo: already in Ravo",
         {"to-ravo", "--port", "7", "--address", "1"},
         [&](Script& s) { s.read_bytes(probe_frame.size()).send(frame("FW 2.05")); },
         0,
         "Sensor is already in Ravo-Mode!"},
        {"to-ravo: switched",
         {"to-ravo", "--port", "7", "--address", "1"},
         [&](Script& s) {
             // The first probe and the 13-byte keyword request both go unanswered; only the reply
             // to the second probe confirms the switch.
             s.read_bytes(probe_frame.size())
                 .read_bytes(13)
                 .read_bytes(probe_frame.size())
                 .send(frame("FW 2.05"));
         },
         0,
         "Successfully switched to Ravo Mode!"},
        {"to-ravo: address is not a number",
         {"to-ravo", "--port", "7", "--address", "x"},
         [&](Script& s) { s.read_bytes(probe_frame.size()); },
         1,
         "Error: Modbus address is not a number!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        c.sensor(script);
        // The peer has to exist before the program runs, because run_process returns only once the
        // program has exited.
        ScriptedPeer peer(pty_, script);
        std::vector<std::string> argv = {FIELDPROBE_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testing_support::run_process(argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        // The transcript ends in a line break of its own, then its last line stands alone.
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        // With no line break left, rfind gives npos and npos + 1 wraps to 0, so a one-line
        // transcript is compared whole.
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last_line) << r.out;
    }
}

TEST_F(ModeCommandsTest, ControlCharactersFromTheSensorAreShownEscaped) {
    // A firmware text that would clear the screen, ring the bell and hide in a C1 control.
    const Bytes probe_frame = frame("GetFirmwareVersion!");
    Script script;
    // Same path as a successful switch: silence on the first probe and the keyword, then the text
    // under test as the answer to the second.
    script.read_bytes(probe_frame.size())
        .read_bytes(13)
        .read_bytes(probe_frame.size())
        .send(frame("FW\x1B[2J 2.05\x07\x90\tunterst\xFCtzt"));
    ScriptedPeer peer(pty_, script);
    const auto r =
        testing_support::run_process({FIELDPROBE_CLI, "to-ravo", "--port", "7", "--address", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // ESC, BEL and 0x90 appear as visible \x escapes, the tab passes through unchanged, and the
    // single byte 0xFC comes out as the UTF-8 pair C3 BC.
    EXPECT_NE(r.out.find("FW\\x1B[2J 2.05\\x07\\x90\tunterst\xC3\xBCtzt\n"), std::string::npos)
        << r.out;
    // Searches the whole output, so a raw copy printed anywhere else in the transcript fails too.
    for (const char raw : {'\x1B', '\x07'}) {
        EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
}

TEST_F(ModeCommandsTest, UnknownWordIsAUsageError) {
    const auto r = testing_support::run_process({FIELDPROBE_CLI, "to-ravo", "--port", "7", "now"});
    // Status 2 keeps a usage error apart from the 1 of a failed switch, and nothing goes to stdout
    // because no transcript is begun.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace ravo_test
