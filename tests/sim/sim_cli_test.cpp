// The tool end to end against the simulator: the fieldprobe program as a user runs it, on
// COM1 of a closed port folder, the simulated sensor on the other end of the pty.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"

namespace {

using nlohmann::json;
using sim_test::RunningSim;
using testing_support::ProcessResult;

// Each test plugs a simulator into port 1 of a temporary port folder, runs the program as a child
// process, and judges it by exit code, stdout and stderr. Two environment variables steer the
// child: one names the port folder, the other a temporary settings folder. Tests that follow one
// sensor through several commands use the fixture's simulator through start() and then
// fieldprobe(), because address and mode changes must carry over from one run to the next. Table
// tests build a new port folder and simulator per row, so no row sees the state left by another.
// With --json, results are looked up by panel and control number; otherwise the printed text is
// compared.
constexpr const char* kReadKv42Temperature = "read_temperature_from_KV42";
// The program's text must contain this character for character, blank lines included, since the
// tests look for it as one substring.
constexpr const char* kKv42TemperatureFailure =
    "\nError during reading temperature value!\n\nPlease check:\n- Modbus address\n"
    "- cable connections to sensor\n- sensor power supply\n- switch sensor to Modbus-Mode\n\n";

// What a mode command printed: the message box, and the line end the command adds.
std::string box_of(const ProcessResult& r) {
    // Takes off one line end at most, so line ends that belong to the box itself stay and can be
    // compared exactly. The empty check comes first because back() on an empty string is
    // undefined.
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Members are destroyed in reverse order, so the simulator goes before the folder that links to
// its device. The simulator is optional because its options differ by test and table tests never
// start this one.
class FieldprobeAgainstSim : public ::testing::Test {
  protected:
    // Call this before fieldprobe() or read_field(): until then port 1 has no device behind it.
    // The link is made after the simulator exists, since only then is the device path known.
    void start(const std::vector<std::string>& options) {
        sim_.emplace(options);
        ports_.link(1, sim_->device());
    }

    ProcessResult fieldprobe(std::vector<std::string> args) {
        // The program and its port go in front of the caller's arguments, so a test can still give
        // a later --port that takes over, as the COM2 case does.
        args.insert(args.begin(), {FIELDPROBE_CLI, "--port", "1"});
        // The settings folder is a temporary one, so the settings of whoever runs the tests
        // neither change the results nor get changed.
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    // The text of one value field after invoking its reader.
    std::string read_field(const std::string& address, const std::string& callback, int panel,
                           int control, std::string* box = nullptr) {
        // invoke exits with 0 even when the read itself failed; the failure shows only as "Error"
        // in the field. Callers therefore have to compare the returned text. The short time-out
        // keeps reads that expect no answer quick.
        ProcessResult r =
            fieldprobe({"--json", "--address", address, "--timeout", "0.3", "invoke", callback});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns a string. If the output is not JSON, the parse below throws and the test fails
        // there.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const json j = json::parse(r.out);
        // Control 36 of panel 4 holds the message box with the transcript. It is copied only for
        // callers that ask, since one run gives both the field and the box.
        if (box != nullptr) {
            *box = j["panels"]["4"]["controls"]["36"]["value"];
        }
        // Panels and controls are JSON objects keyed by text, not arrays, so panel 8, control 7 is
        // looked up as "8" and "7".
        return j["panels"][std::to_string(panel)]["controls"][std::to_string(control)]["value"];
    }

    test_support::TempDir config_;
    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(FieldprobeAgainstSim, ReadsAValueOfEachSensorType) {
    // The raw numbers pin down each scaling. The temperatures carry an offset of 10000 and two
    // decimals: (12100 - 10000) / 100 is 21.00, and 9999 gives -0.01, which covers values below
    // zero. Humidity has no offset, so 4500 is 45.00; resistance has one decimal, so 1176 is
    // 117.6; counts, times and level are shown as they are.
    const struct {
        const char* sensor;
        const char* pin;  // ADDRESS:REGISTER=RAW, at address 3
        const char* callback;
        int panel;
        int control;
        const char* shown;
    } cases[] = {
        {"KV42@3", "3:0=12100", "read_temperature_from_KV42", 8, 7, "21.00"},
        {"QD8@3", "3:54=3260", "read_vwc_field5_from_QD8", 9, 19, "32.60"},
        {"QD8@3", "3:62=1421", "read_time_field3_from_QD8", 9, 10, "1421"},
        {"Bellwick@3", "3:3=1730", "read_counts_from_Bellwick", 1, 8, "1730"},
        {"LW3@3", "3:0=9999", "read_temperature_from_LW3", 10, 3, "-0.01"},
        {"HN6@3", "3:0=1250", "read_level_from_HN6", 6, 3, "1250"},
        {"GX4@3", "3:10=1176", "read_resistance_from_GX4", 2, 3, "117.6"},
        {"RB9@3", "3:6=4500", "read_humidity_from_RB9", 11, 8, "45.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        test_support::PortFolder ports;
        RunningSim sim({"--sensor", c.sensor, "--set", c.pin});
        ports.link(1, sim.device());
        ProcessResult r = testing_support::run_process(
            {FIELDPROBE_CLI, "--json", "--port", "1", "--address", "3", "invoke", c.callback},
            {{"FIELDPROBE_PORTS", ports.path()}, {"XDG_CONFIG_HOME", config_.path()}});
        // ASSERT ends the whole test at the first failing row, because the output of a failed run
        // may not parse.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(
            j["panels"][std::to_string(c.panel)]["controls"][std::to_string(c.control)]["value"],
            c.shown);
        const std::string box = j["panels"]["4"]["controls"]["36"]["value"];
        // The line end in the searched text matters: without it, address 30 would match as well.
        EXPECT_NE(box.find("Sensor address: 3\n"), std::string::npos) << box;
    }
}

TEST_F(FieldprobeAgainstSim, ReadAllGivesEveryQuantityOfEachType) {
    // Nothing is pinned here, so the numbers are the simulator's own and the test checks only that
    // each quantity is present, not empty and not "Error".
    const struct {
        const char* type;
        std::vector<const char*> quantities;
    } types[] = {
        {"QD8",
         {"temperature", "vwc1", "vwc2", "vwc3", "vwc4", "vwc5", "time1", "time2", "time3", "time4",
          "time5"}},
        {"KV42", {"temperature", "vwc", "permittivity", "counts"}},
        {"Bellwick", {"temperature", "vwc", "counts"}},
        {"LW3", {"temperature"}},
        {"HN6", {"level"}},
        {"GX4", {"temperature", "ec", "ec25", "resistance"}},
        {"RB9", {"temperature", "humidity"}},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        test_support::PortFolder ports;
        RunningSim sim({"--sensor", std::string(t.type) + "@1"});
        ports.link(1, sim.device());
        ProcessResult r = testing_support::run_process(
            {FIELDPROBE_CLI, "--port", "1", "--address", "1", "read", t.type, "all"},
            {{"FIELDPROBE_PORTS", ports.path()}, {"XDG_CONFIG_HOME", config_.path()}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const char* q : t.quantities) {
            // The tab is part of the search so that a name which begins another one is not
            // mistaken for it: "ec" followed by a tab does not match "ec25".
            const std::string prefix = std::string(q) + "\t";
            const size_t at = r.out.find(prefix);
            ASSERT_NE(at, std::string::npos) << q << "\n" << r.out;
            // The value runs from behind the tab to the line end. For "level\t1250\n" at position
            // 0 the prefix takes 6 characters and the line end is at 10, so the length is 10 - 0 -
            // 6 = 4. The ASSERT above must hold first, as this arithmetic needs a real position.
            const std::string value =
                r.out.substr(at + prefix.size(), r.out.find('\n', at) - at - prefix.size());
            EXPECT_NE(value, "Error") << q;
            EXPECT_FALSE(value.empty()) << q;
        }
    }
}

TEST_F(FieldprobeAgainstSim, SetAddressMovesTheSensor) {
    // The value is pinned under address 4 but read back at 11 below, so the test also relies on a
    // pinned register moving with its sensor.
    start({"--sensor", "RB9@4", "--set", "4:6=4500"});
    ProcessResult r = fieldprobe({"--address", "4", "set-address", "11"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Successfully programmed new Modbus address!"), std::string::npos)
        << r.out;
    r = fieldprobe({"--address", "11", "read", "RB9", "humidity"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The leading line end ties the match to the start of a line, so 145.00 would not pass.
    EXPECT_NE(r.out.find("\n45.00"), std::string::npos) << r.out;
}

TEST_F(FieldprobeAgainstSim, UnpinnedValuesAreShownAsPlausibleNumbers) {
    start({"--sensor", "KV42@1"});
    // A failed read gives "Error", on which stod throws, so that fails the test too and cannot
    // slip past the range check.
    const double t = std::stod(read_field("1", kReadKv42Temperature, 8, 7));
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 40.0);
}

TEST_F(FieldprobeAgainstSim, AProgrammedAddressIsWhereTheSensorAnswersNext) {
    start({"--set", "1:0=12100"});
    ProcessResult r = fieldprobe(
        {"--address", "1", "--new-address", "9", "invoke", "program_new_modbus_address"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared. The request writes value 9 to register 4 of address 1, and a
    // Modbus single-register write is answered by an echo, so both traced lines carry the same
    // bytes.
    EXPECT_EQ(r.out,
              "Program new Modbus-Address to sensor using Modbus-Protocol...\n\n"
              "PC     --> Sensor: 01 06 00 04 00 09 08 0D\n"
              "Sensor --> PC    : 01 06 00 04 00 09 08 0D\n\n"
              "Successfully programmed new Modbus address!\n\n"
              "The sensor answers at address 9 from now on.\n\n");
    EXPECT_EQ(read_field("9", kReadKv42Temperature, 8, 7), "21.00");
    std::string box;
    // The old address must fall silent; otherwise the sensor would have been copied, not moved.
    // The box is fetched as well, to see that the user gets the checklist.
    EXPECT_EQ(read_field("1", kReadKv42Temperature, 8, 7, &box), "Error");
    EXPECT_NE(box.find(kKv42TemperatureFailure), std::string::npos) << box;
}

TEST_F(FieldprobeAgainstSim, ToRavoThenToModbus) {
    // The steps below depend on their order, since each command finds the sensor in the mode the
    // one before left it in. The pinned value and the firmware text make both modes recognizable.
    start({"--set", "1:0=12100", "--firmware", "KV42 fw 3.1"});
    ProcessResult r = fieldprobe({"--address", "1", "to-ravo"});
    EXPECT_EQ(box_of(r),
              "Switch from Modbus to Ravo communication protocol...\n\n"
              "PC     --> Sensor: 01 10 00 05 00 02 04 52 41 56 4F 0D 68\n"
              "\nTest Ravo-Communication by reading firmware version of sensor:\n"
              "PC     --> Sensor: GetFirmwareVersion!\n"
              "Sensor     --> PC: KV42 fw 3.1\n\nSuccessfully switched to Ravo Mode!")
        << r.err;
    r = fieldprobe({"--address", "1", "to-ravo"});
    // The second request traces no bytes and shows no firmware text: finding the sensor already in
    // Ravo mode ends the command early.
    EXPECT_EQ(box_of(r),
              "Switch from Modbus to Ravo communication protocol...\n\n"
              "\nSensor is already in Ravo-Mode!");
    // In Ravo mode the Modbus readers get no answer.
    EXPECT_EQ(read_field("1", kReadKv42Temperature, 8, 7), "Error");
    r = fieldprobe({"--address", "1", "to-modbus"});
    EXPECT_EQ(box_of(r),
              "Switch from Ravo to Modbus communication protocol...\n\n"
              "PC     --> Sensor: SwitchToModbus!\n"
              "Sensor     --> PC: Modbus on\n\nSuccessfully switched to Modbus mode!")
        << r.err;
    // The pinned 21.00 again shows that the sensor really answers Modbus and kept its registers
    // through both switches.
    EXPECT_EQ(read_field("1", kReadKv42Temperature, 8, 7), "21.00");
    // Asked again, the sensor already in Modbus mode answers the check read.
    r = fieldprobe({"--address", "1", "to-modbus"});
    EXPECT_NE(box_of(r).find("Sensor --> PC    : 01 03 02 00 01 79 84\n\nSensor address: 1\n\n"
                             "Sensor is in Modbus mode!"),
              std::string::npos)
        << r.out;
}

TEST_F(FieldprobeAgainstSim, EachFaultShowsTheTextsOfItsFailure) {
    // reply_traced says whether the box shows a line of received bytes; a reply cut short is not
    // traced, just like none at all. With garbage-prefix, the reader takes the seven bytes it
    // expects: three stray ones and the first four of the real reply, ending in 2F, the high byte
    // of 12100 (0x2F44). A reply from the wrong address is still accepted, and the box names the
    // address it came from.
    const struct {
        const char* fault;
        const char* shown;
        const char* in_box;
        bool reply_traced;
    } cases[] = {
        {"silent", "Error", kKv42TemperatureFailure, false},
        {"short", "Error", kKv42TemperatureFailure, false},
        // Told at once for what it is, not waited out and blamed on the cable.
        {"exception", "Error", "Error: Exception 04 from sensor", true},
        {"bad-crc", "Error", kKv42TemperatureFailure, true},
        {"garbage-prefix", "Error", "Sensor --> PC    : 00 FF 3C 01 03 02 2F\n", true},
        {"wrong-address", "21.00", "Sensor address: 2\n\nSuccessfully read temperature", true},
        // A good CRC on a reply that does not answer the request: its value is not shown.
        {"wrong-function", "Error",
         "Sensor address: 1\n\n\nError during reading temperature value!", true},
        {"wrong-byte-count", "Error",
         "Sensor address: 1\n\n\nError during reading temperature value!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--set", "1:0=12100", "--fault", c.fault});
        ports.link(1, sim.device());
        ProcessResult r = testing_support::run_process(
            {FIELDPROBE_CLI, "--json", "--port", "1", "--address", "1", "--timeout", "0.3",
             "invoke", kReadKv42Temperature},
            {{"FIELDPROBE_PORTS", ports.path()}, {"XDG_CONFIG_HOME", config_.path()}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["panels"]["8"]["controls"]["7"]["value"], c.shown);
        const std::string box = j["panels"]["4"]["controls"]["36"]["value"];
        EXPECT_NE(box.find(c.in_box), std::string::npos) << box;
        // Only reply lines contain this text; request lines have the two names the other way
        // round, so they do not count.
        EXPECT_EQ(box.find("Sensor --> PC") != std::string::npos, c.reply_traced) << box;
    }
}

// The transcript keeps its texts (a checklist for every kind of failure); stderr says which
// failure it was.
TEST_F(FieldprobeAgainstSim, EachFailureNamesItsCauseOnStderr) {
    // The texts depend on the run below: "0.3 s" repeats its --timeout, and "take 2" is the two
    // bytes of the one register asked for. Change them together.
    const struct {
        const char* fault;
        const char* cause;
    } cases[] = {
        {"silent",
         "fieldprobe: no reply within 0.3 s: check the cable, the address, the parity "
         "and the sensor type; a sensor in Ravo mode does not answer Modbus (Switch to "
         "Modbus).\n"},
        {"bad-crc",
         "fieldprobe: the reply's checksum is wrong: noise on the line, a wrong parity "
         "setting, or two sensors answering at once.\n"},
        {"exception",
         "fieldprobe: the sensor refused the request (exception 4: the sensor "
         "failed to carry out the request).\n"},
        {"wrong-function",
         "fieldprobe: the reply does not answer the request: it is for function 4, not "
         "function 3 as asked.\n"},
        {"wrong-byte-count",
         "fieldprobe: the reply does not answer the request: its byte count is 4, where the "
         "values asked take 2.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--set", "1:0=12100", "--fault", c.fault});
        ports.link(1, sim.device());
        const ProcessResult r = testing_support::run_process(
            {FIELDPROBE_CLI, "--port", "1", "--address", "1", "--timeout", "0.3", "read", "KV42",
             "temperature"},
            {{"FIELDPROBE_PORTS", ports.path()}, {"XDG_CONFIG_HOME", config_.path()}});
        // Unlike invoke, read reports a failed read through its exit code. Stderr is compared
        // whole, so any extra line there fails the test.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.cause);
    }
}

// A sensor that is not there: one exchange, then the rest not asked, and one line that says so.
TEST_F(FieldprobeAgainstSim, ReadAllOfAMissingSensorStopsAndSumsUp) {
    start({"--sensor", "QD8@1"});
    const ProcessResult r =
        fieldprobe({"--address", "9", "--timeout", "0.3", "read", "QD8", "all"});
    EXPECT_EQ(r.exit_code, 1);
    // Each traced request or reply holds one '>' in its arrow, so counting them counts the frames.
    // One means a single request went out and nothing came back.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '>'), 1) << "one request only:\n" << r.err;
    // The numbers must add up to the 11 quantities of a QD8: 0 read, 1 failed and 10 not asked.
    EXPECT_TRUE(
        r.err.ends_with("fieldprobe: Read all: 0 of 11 values read. Failed: Temperature "
                        "(no reply). Not asked: 10.\n"))
        << r.err;
}

// The command line's own commands run the engines directly: a copy of the program with no
// resource file anywhere near it reads, programs and switches as the installed one does. Only
// invoke, the window's exact form, needs the panels.
TEST_F(FieldprobeAgainstSim, OwnCommandsNeedNoResourceFile) {
    start({"--sensor", "KV42@1", "--set", "1:0=12100", "--firmware", "KV42 fw 3.1"});
    const test_support::TempDir alone;
    const std::string program = alone.path() + "/fieldprobe";
    // copy_file takes the permissions along, so the copy can be run, and it throws if the copy
    // fails.
    std::filesystem::copy_file(FIELDPROBE_CLI, program);
    // Does what fieldprobe() does, with the same ports and settings folder, but starts the copy.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {program, "--port", "1"});
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    };

    ProcessResult r = run({"--address", "1", "read", "KV42", "temperature"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Successfully read temperature from sensor!\n21.00\n")) << r.out;

    r = run({"--address", "1", "set-address", "9"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        r.out.ends_with("Successfully programmed new Modbus address!\n\n"
                        "The sensor answers at address 9 from now on.\n\n"))
        << r.out;

    // From here on the address is 9, because the command before moved the sensor.
    r = run({"--address", "9", "read", "KV42", "all"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("temperature\t21.00\n")) << r.out;

    r = run({"--address", "9", "to-ravo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("KV42 fw 3.1\n\nSuccessfully switched to Ravo Mode!\n")) << r.out;
    r = run({"--address", "9", "to-modbus"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // This comes after the switch back to Modbus, so the sensor could answer; what fails is
    // finding the panels.
    r = run({"--address", "9", "invoke", kReadKv42Temperature});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
}

// --json of a command that ran one operation: the typed status beside the number the window's
// operations have always left, so that a cancel and a missing device no longer look alike.
TEST_F(FieldprobeAgainstSim, JsonNamesTheStatusBesideItsNumber) {
    start({"--sensor", "KV42@1"});
    ProcessResult r = fieldprobe({"--json", "--address", "1", "set-address", "5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Not const, because the second run's output is parsed into the same variable.
    json j = json::parse(r.out);
    EXPECT_EQ(j["last_status"], 0);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["com_port"], 1);

    // COM2 has no device: the keyword request's own open fails, with the serial layer's
    // reason, a number no protocol failure uses.
    r = fieldprobe({"--json", "--port", "2", "--address", "1", "--timeout", "0.2", "to-ravo"});
    EXPECT_EQ(r.exit_code, 1);
    j = json::parse(r.out);
    EXPECT_EQ(j["status"], "port_no_device");
    EXPECT_EQ(j["result"], -1);
    // result stays at the plain -1, while last_status carries the more exact reason, so a caller
    // can tell this failure from the protocol's own.
    EXPECT_LT(j["last_status"].get<int>(), -99);
    EXPECT_EQ(j["transcript"], "Error: Cannot open specified ComPort!\n");
}

// On a line of several sensors, address 0 moves them all to the new address: refused as a
// usage error unless --broadcast says it is meant; then sent, and checked at the new address.
TEST_F(FieldprobeAgainstSim, SetAddressSendsTheBroadcastAddressOnlyWhenToldTo) {
    start({"--sensor", "KV42@20", "--sensor", "KV42@21"});
    ProcessResult r = fieldprobe({"--address", "0", "set-address", "40"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--address 0 is the broadcast address: every sensor on the line would "
                         "take address 40. Give --broadcast if that is meant"),
              std::string::npos)
        << r.err;
    // Empty stdout means no transcript, and the reads that follow confirm it: both sensors still
    // answer at 20 and 21, so the refusal came before anything was sent.
    EXPECT_EQ(r.out, "");
    for (const char* address : {"20", "21"}) {
        r = fieldprobe({"--address", address, "--timeout", "0.3", "read", "KV42", "counts"});
        EXPECT_EQ(r.exit_code, 0) << address << ": " << r.out;
    }

    r = fieldprobe({"--address", "0", "--timeout", "0.3", "set-address", "40", "--broadcast"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Address 00, then a write of 0x28, which is 40, to register 4. The match stops before the
    // checksum.
    EXPECT_NE(r.out.find("PC     --> Sensor: 00 06 00 04 00 28 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sensors do not answer a broadcast, so it was not checked.\n\n"
                         "Asking at address 40:\n"),
              std::string::npos)
        << r.out;
    // Both old addresses are tried, since a broadcast that reached only one sensor would leave the
    // other answering.
    for (const char* address : {"20", "21"}) {
        r = fieldprobe({"--address", address, "--timeout", "0.3", "read", "KV42", "counts"});
        EXPECT_EQ(r.exit_code, 1) << address << " still answers: " << r.out;
    }
}

}  // namespace
