// `fieldprobe read` and `fieldprobe set-address` as a technician runs them: the built program
// as a child process, its COM port a pseudo-terminal with a peer on the other end.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "modbus/frame.h"
#include "tests/cli/run_process.h"
#include "tests/support/libmodbus_slave.h"
#include "tests/support/pty_pair.h"
#include "tests/support/pty_relay.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;
using test_support::Script;
using test_support::ScriptedPeer;
using testing_support::ProcessResult;

// The tests pass this port to the program as the literal "4", so the two must change together.
// Port 9 must stay unlinked for the missing-device test.
constexpr int kPort = 4;

Bytes read_reply(uint8_t address, uint16_t value) {
    // The builder takes a run of registers, so a single value goes in as an array of one.
    const uint16_t reg[] = {value};
    return modbus::build_read_reply(address, reg);
}

// Each test gets its own pseudo-terminal, port folder and config folder, so no settings or links
// carry over from one test to the next.
class FieldprobeCommand : public ::testing::Test {
  protected:
    void SetUp() override { ports_.link(kPort, pty_.slave_path()); }

    // The program with our port folder and a private config folder; a short time-out unless
    // the arguments give one.
    ProcessResult fieldprobe(std::vector<std::string> args) {
        // The list was taken by value, so adding the program's path in front and the time-out
        // behind leaves the caller's arguments, such as a shared Usage case, unchanged.
        args.insert(args.begin(), FIELDPROBE_CLI);
        args.insert(args.end(), {"--timeout", "0.2"});
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    test_support::TempDir config_;
};

TEST_F(FieldprobeCommand, ReadPrintsTheTranscriptThenTheValue) {
    // 0x2F44 is 12100, and the program shows raw / 100 - 100, so the last line of output must be
    // 21.00.
    const Bytes reply = read_reply(5, 0x2F44);
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(reply));
    // The sensor and the quantity are typed in the wrong case on purpose: the names must match
    // regardless of case.
    const ProcessResult r =
        fieldprobe({"read", "kv42", "TEMPERATURE", "--port", "4", "--address", "5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Stop here if the script did not finish, since reads().at(0) throws when no request was
    // recorded.
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), (Bytes{0x05, 0x03, 0x00, 0x00, 0x00, 0x01, 0x85, 0x8E}));
    EXPECT_EQ(r.out,
              "Reading temperature from KVR42 (Register 0) using Modbus-Protocol...\n\n"
              "PC     --> Sensor: 05 03 00 00 00 01 85 8E\n"
              "Sensor --> PC    : 05 03 02 2F 44 55 87\n\n"
              "Sensor address: 5\n\n"
              "Successfully read temperature from sensor!\n"
              "21.00\n");
}

TEST_F(FieldprobeCommand, ReadOfASilentSensorShowsErrorAndFails) {
    // The peer takes the request and never replies, so the program has to give up through its own
    // time-out.
    ScriptedPeer peer(pty_, Script().read_modbus_request());
    const ProcessResult r = fieldprobe({"read", "HN6", "level", "--port", "4"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with("- switch sensor to Modbus-Mode\n\nError\n")) << r.out;
}

TEST_F(FieldprobeCommand, ReadOnAPortWithoutDeviceSaysWhyAndFails) {
    const ProcessResult r = fieldprobe({"read", "LW3", "temperature", "--port", "9"});
    EXPECT_EQ(r.exit_code, 1);
    // The transcript, then the value line, empty: nothing was sent.
    EXPECT_EQ(r.out, "Error: Cannot open specified ComPort!\n\n\n");
    EXPECT_NE(r.err.find("COM9"), std::string::npos) << r.err;
}

TEST_F(FieldprobeCommand, ReadAllGoesThroughThePanelInOrder) {
    // Register -> raw; the TDR time of field 2 (register 61) is refused with an exception, that
    // of field 4 (register 63) goes unanswered.
    std::atomic<int> asked{0};
    // The handler returns a frame to send, or nothing to stay silent. It runs while the test waits
    // for the child process, which is why the counter is atomic.
    ScriptedPeer peer(
        pty_, Script().serve_modbus([&asked](const modbus::Request& req) -> std::optional<Bytes> {
            // Counted before the register is looked at, so the refused and the unanswered request
            // are included.
            ++asked;
            if (req.start == 61) {
                const auto e = modbus::build_exception(req.address, 3, 4);
                return Bytes(e.begin(), e.end());
            }
            if (req.start == 63) {
                return std::nullopt;
            }
            // The raw value carries its register number, so a mixed-up register shows in the
            // output: register 50 gives 1050, printed as 10.50, and register 60 gives 1060,
            // printed unscaled.
            return read_reply(req.address, static_cast<uint16_t>(1000 + req.start));
        }));
    const ProcessResult r = fieldprobe({"read", "QD8", "all", "--port", "4"});
    EXPECT_EQ(r.exit_code, 1);
    // A sensor that refuses one register is there: the read goes on. One that stays silent is
    // not: the rest is not asked, and shows no value.
    EXPECT_EQ(r.out,
              "temperature\t-90.00\n"
              "vwc1\t10.50\nvwc2\t10.51\nvwc3\t10.52\nvwc4\t10.53\nvwc5\t10.54\n"
              "time1\t1060\ntime2\tError\ntime3\t1062\ntime4\tError\ntime5\t\n");
    // The reasons go to the error stream, which leaves the name and value table on standard output
    // intact.
    EXPECT_NE(r.err.find("Error: Exception 04 from sensor"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error during reading TDR time value!"), std::string::npos) << r.err;
    peer.stop();
    // One temperature, five water contents and time1 to time4 make ten; time5 is never requested.
    EXPECT_EQ(asked, 10) << "nothing is asked after the silent register";
}

TEST_F(FieldprobeCommand, ReadAllAsJsonKeepsThePanelOrder) {
    // Each register answers with its own number: register 0 becomes 0 / 100 - 100 = -100.00, and
    // resistance, from register 10, becomes 10 / 10 = 1.0.
    ScriptedPeer peer(pty_, Script().serve_modbus([](const modbus::Request& req) {
        return std::optional<Bytes>(read_reply(req.address, static_cast<uint16_t>(req.start)));
    }));
    const ProcessResult r = fieldprobe({"read", "GX4", "all", "--json", "--port", "4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The ordered type keeps the keys as printed; plain json would sort them and hide a wrong
    // order. Parsing the whole output also fails if any transcript text is mixed in.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["sensor"], "GX4");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["values"].dump(),
              R"({"temperature":"-100.00","ec":"1","ec25":"2","resistance":"1.0"})");
}

TEST_F(FieldprobeCommand, SetAddressWritesRegisterFourAndReportsTheEcho) {
    // Function 6, register 4, value 2. A sensor confirms a write by repeating the request, so the
    // same bytes serve as the reply.
    const Bytes request{0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(request));
    const ProcessResult r = fieldprobe({"set-address", "2", "--port", "4", "--address", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), request);
    EXPECT_EQ(r.out,
              "Program new Modbus-Address to sensor using Modbus-Protocol...\n\n"
              "PC     --> Sensor: 01 06 00 04 00 02 49 CA\n"
              "Sensor --> PC    : 01 06 00 04 00 02 49 CA\n\n"
              "Successfully programmed new Modbus address!\n\n"
              "The sensor answers at address 2 from now on.\n\n");
}

TEST_F(FieldprobeCommand, SetAddressWithoutAnEchoFails) {
    ScriptedPeer peer(pty_, Script().read_modbus_request());
    const ProcessResult r = fieldprobe({"set-address", "9", "--port", "4"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with("Error during programming new address! No response from sensor!\n"))
        << r.out;
}

// A command line the program must refuse, and a piece of the message that must appear on the error
// stream.
struct Usage {
    std::vector<std::string> args;
    const char* says;
};

class FieldprobeUsage : public FieldprobeCommand, public ::testing::WithParamInterface<Usage> {};

// Exit code 2 marks a wrong command line, as opposed to 1 for an exchange that failed. Standard
// output must stay empty.
TEST_P(FieldprobeUsage, ExitsWithTwoAndSaysWhatIsWrong) {
    const ProcessResult r = fieldprobe(GetParam().args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The helper's added time-out option must not count as an argument, or "set-address" alone would
// not be reported as lacking one. 0 and 248 lie just outside the allowed range, and "1x" catches a
// parser that stops at the first non-digit.
INSTANTIATE_TEST_SUITE_P(
    Sensors, FieldprobeUsage,
    ::testing::Values(
        Usage{{"read", "KV42", "level"}, "it has: temperature, vwc, permittivity, counts, all"},
        Usage{{"read", "QD8", "vwc"}, "vwc1, vwc2, vwc3, vwc4, vwc5, time1"},
        Usage{{"read", "KV43", "temperature"}, "one of: QD8, KV42, Bellwick, LW3, HN6, GX4, RB9"},
        Usage{{"read", "KV42"}, "SENSOR and QUANTITY"},
        Usage{{"read", "KV42", "counts", "extra"}, "SENSOR and QUANTITY"},
        Usage{{"read", "KV42", "counts", "--verbose"}, "unknown option '--verbose'"},
        Usage{{"set-address"}, "needs the new address"},
        Usage{{"set-address", "248"}, "from 1 to 247"},
        Usage{{"set-address", "0"}, "from 1 to 247"}, Usage{{"set-address", "1x"}, "whole number"},
        Usage{{"set-address", "3", "4"}, "one new address"}));

TEST_F(FieldprobeCommand, HelpListsTheCommandsAndTheQuantities) {
    const ProcessResult top = fieldprobe({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_NE(top.out.find("read SENSOR QUANTITY"), std::string::npos);
    EXPECT_NE(top.out.find("set-address NEW"), std::string::npos);
    const ProcessResult read = fieldprobe({"read", "--help"});
    EXPECT_EQ(read.exit_code, 0);
    // The line break at the end pins the list: an extra quantity after time5 would fail the test.
    EXPECT_NE(read.out.find("QD8       temperature vwc1 vwc2 vwc3 vwc4 vwc5 time1 time2 time3 "
                            "time4 time5\n"),
              std::string::npos)
        << read.out;
    EXPECT_NE(read.out.find("HN6       level\n"), std::string::npos);
}

// The same commands against libmodbus holding known registers: one reader of each
// conversion, then the address register written.
class FieldprobeWithLibmodbus : public FieldprobeCommand {
  protected:
    void SetUp() override {
        // The base links the COM port; without this call the program would find no device on port
        // 4.
        FieldprobeCommand::SetUp();
        slave_.set_holding(0, 0x2F44);  // temperature: 21.00
        slave_.set_holding(1, 3307);    // water content: 33.07
        // Above 32767, so reading the register as signed would print a negative count.
        slave_.set_holding(3, 42000);   // counts
        slave_.set_holding(4, 1);       // the slave's address register
        slave_.set_holding(10, 65535);  // resistance: 6553.5
    }

    // The program and libmodbus each open the terminal end of their own pair, and the relay joins
    // the two. The order of these members matters: the pair must exist before the relay and the
    // slave that use it, and outlive them.
    test_support::PtyPair theirs_;
    test_support::PtyRelay relay_{pty_, theirs_};
    test_support::LibmodbusSlave slave_{theirs_.slave_path(), 1, 16};
};

TEST_F(FieldprobeWithLibmodbus, ReadsEveryConversion) {
    const ProcessResult kv42 = fieldprobe({"read", "KV42", "all", "--port", "4", "--address", "1"});
    EXPECT_EQ(kv42.exit_code, 0) << kv42.err;
    // SetUp puts nothing in the permittivity register, hence 0.00.
    EXPECT_EQ(kv42.out, "temperature\t21.00\nvwc\t33.07\npermittivity\t0.00\ncounts\t42000\n");
    // No address is given, yet the slave at address 1 answers, so this also covers the default
    // address.
    const ProcessResult gx4 = fieldprobe({"read", "GX4", "resistance", "--port", "4"});
    EXPECT_EQ(gx4.exit_code, 0) << gx4.err;
    EXPECT_TRUE(gx4.out.ends_with("Successfully read resistance!\n6553.5\n")) << gx4.out;
}

TEST_F(FieldprobeWithLibmodbus, SetAddressChangesRegisterFour) {
    const ProcessResult r = fieldprobe({"set-address", "7", "--port", "4", "--address", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Read from the slave's own registers, so the check does not rest on what the program reports.
    // SetUp had put 1 there.
    EXPECT_EQ(slave_.holding(4), 7);
}

// The slave is set up for address 1 and ignores a request for 2, so the program must end as it
// does with a silent sensor.
TEST_F(FieldprobeWithLibmodbus, AnotherAddressGetsNoAnswer) {
    const ProcessResult r =
        fieldprobe({"read", "LW3", "temperature", "--port", "4", "--address", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with("\nError\n")) << r.out;
}

}  // namespace
