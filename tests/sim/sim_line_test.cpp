// The simulator on a real pseudo-terminal, with the tool's own Modbus and Ravo layers on the
// other end, and mbpoll, a Modbus master no one here wrote.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/state.h"
#include "modbus/telegram.h"
#include "platform/serial/serial.h"
#include "ravo/message.h"
#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_env.h"

namespace {

using sim_test::RunningSim;
using testing_support::ProcessResult;
using testing_support::run_process;

constexpr int kPort = 1;

struct ReadResult {
    int status;
    int value;
    std::string box;
};

// The tool's side, headless, with COM1 linked to the simulator.
class ToolAgainstSim : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& options) {
        sim_.emplace(options);
        ports_.link(kPort, sim_->device());
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        com_timeout = 0.2;
    }

    ReadResult read_register(int address, unsigned reg) {
        message_box_clear();
        ReadResult r{SendModbusTelegram(kPort, address, 3, reg, 1), 0, ""};
        if (r.status == kModbusOk) {
            int second = 0;
            r.status = ReceiveModbusTelegram7(kPort, &r.value, &second);
        }
        r.box = test_support::message_box_text();
        return r;
    }

    std::pair<int, std::string> ravo(const char* command) {
        char reply[kReplyBufferSize] = {};
        const int status = SendRavoMessage(command, reply, sizeof reply);
        return {status, status == kRavoOk ? std::string(reply) : std::string()};
    }

    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(ToolAgainstSim, ReadsWhatTheSensorHolds) {
    start({"--sensor", "GX4@12", "--set", "12:10=1176", "--set", "12:1=65535"});
    ReadResult r = read_register(12, 10);
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.value, 1176);
    EXPECT_NE(r.box.find("Sensor address: 12\n"), std::string::npos) << r.box;
    EXPECT_EQ(read_register(12, 1).value, 65535);
    // Nobody at address 1 on this line.
    EXPECT_EQ(read_register(1, 10).status, kModbusReadFailed);
}

TEST_F(ToolAgainstSim, EachFaultGivesTheFailureTheToolReports) {
    const struct {
        const char* fault;
        int status;
        const char* in_box;  // a piece of the transcript that shows what went wrong
    } cases[] = {
        {"silent", kModbusReadFailed, nullptr},
        {"short", kModbusReadFailed, nullptr},
        // A five-byte exception leaves the reader waiting for the two bytes it expects.
        {"exception", kModbusReadFailed, nullptr},
        {"bad-crc", kModbusBadCrc, "Sensor --> PC    : 01 03 02 2F 44 A4 B8\n"},
        {"garbage-prefix", kModbusBadCrc, "Sensor --> PC    : 00 FF 3C 01 03 02 2F\n"},
        // The tool checks only the CRC, so a reply from another address is taken, and its
        // address line tells the user.
        {"wrong-address", kModbusOk, "Sensor address: 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--set", "1:0=12100", "--fault", c.fault});
        ports.link(kPort, sim.device());
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        com_timeout = 0.2;
        message_box_clear();
        ASSERT_EQ(SendModbusTelegram(kPort, 1, 3, 0, 1), kModbusOk);
        int value = -1;
        int second = -1;
        EXPECT_EQ(ReceiveModbusTelegram7(kPort, &value, &second), c.status);
        const std::string box = test_support::message_box_text();
        if (c.in_box != nullptr) {
            EXPECT_NE(box.find(c.in_box), std::string::npos) << box;
        } else {
            EXPECT_EQ(box.find("Sensor --> PC"), std::string::npos) << box;
        }
    }
}

TEST_F(ToolAgainstSim, AReplyTooLateForOneExchangeIsNotTakenForTheNextOnesAnswer) {
    start({"--set", "1:0=11111", "--set", "1:1=2222", "--response-delay", "300"});
    com_timeout = 0.1;
    EXPECT_EQ(read_register(1, 0).status, kModbusReadFailed);
    // The late reply to register 0 goes out while the port is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    com_timeout = 2.0;
    ReadResult r = read_register(1, 1);
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.value, 2222) << r.box;
}

TEST_F(ToolAgainstSim, AToolKilledWhileHoldingThePortDoesNotBarItForGood) {
    start({"--quiet"});
    // What a killed tool leaves: the exclusive mode it set, with no one left to clear it. The
    // simulator keeps the pty open, so the mode would outlive the tool.
    const int killed = ::open(sim_->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(killed, 0);
    ASSERT_EQ(::ioctl(killed, TIOCEXCL), 0);
    ::close(killed);
    // The simulator notices the last close on its own thread.
    int opened = kSerialBusy;
    for (int i = 0; i < 100 && opened == kSerialBusy; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        opened = OpenComConfig(kPort, "", 9600, kParityEven, 8, 1, 512, 512);
    }
    EXPECT_EQ(opened, 0) << serial::last_open_error_text();
    CloseCom(kPort);
}

TEST_F(ToolAgainstSim, PacedRepliesArriveWhole) {
    start({"--set", "1:0=12100", "--pace", "9600"});
    ReadResult r = read_register(1, 0);
    EXPECT_EQ(r.status, kModbusOk);
    EXPECT_EQ(r.value, 12100);
}

TEST_F(ToolAgainstSim, RavoCommandsAreAnsweredInRavoMode) {
    start({"--mode", "ravo", "--firmware", "RB9 fw 1.0.7", "--sensor", "RB9@1"});
    EXPECT_EQ(ravo("GetFirmwareVersion!"), std::make_pair(kRavoOk, std::string("RB9 fw 1.0.7")));
    EXPECT_EQ(ravo("Hello!"), std::make_pair(kRavoOk, std::string("Unknown command: Hello!")));
    EXPECT_EQ(read_register(1, 0).status, kModbusReadFailed);
    EXPECT_EQ(ravo("SwitchToModbus!"), std::make_pair(kRavoOk, std::string("Modbus on")));
    EXPECT_EQ(read_register(1, 0).status, kModbusOk);
    EXPECT_EQ(ravo("GetFirmwareVersion!").first, kRavoNoStartByte);
}

TEST_F(ToolAgainstSim, RavoFaultsGiveTheReceiversCodes) {
    const struct {
        const char* fault;
        int status;
    } cases[] = {
        {"silent", kRavoNoStartByte},
        {"short", kRavoBadFrame},
        {"bad-crc", kRavoBadFrame},
        // The receiver hunts for the start byte, so stray bytes ahead of the frame do no harm.
        {"garbage-prefix", kRavoOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--mode", "ravo", "--fault", c.fault});
        ports.link(kPort, sim.device());
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        com_timeout = 0.2;
        EXPECT_EQ(ravo("GetFirmwareVersion!").first, c.status);
    }
}

// mbpoll: a Modbus RTU master built on libmodbus, at the line settings of the tool.
class SimWithMbpoll : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef MBPOLL_PROGRAM
        GTEST_SKIP() << "mbpoll is not installed (Debian package mbpoll)";
#endif
    }
};

// Values to write follow the device on mbpoll's command line.
ProcessResult mbpoll(const std::string& device, std::vector<std::string> args,
                     const std::vector<std::string>& values = {}) {
#ifdef MBPOLL_PROGRAM
    const std::string program = MBPOLL_PROGRAM;
#else
    const std::string program = "mbpoll";
#endif
    std::vector<std::string> argv = {program, "-m",   "rtu", "-b", "9600",
                                     "-P",    "even", "-1",  "-o", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(device);
    argv.insert(argv.end(), values.begin(), values.end());
    return run_process(argv, {}, 30);
}

TEST_F(SimWithMbpoll, ReadsThePinnedRegisters) {
    RunningSim sim({"--sensor", "KV42@1", "--set", "1:0=12100", "--set", "1:1=2850", "--set",
                    "1:2=1530", "--set", "1:3=1849"});
    // PDU addressing (-0): reference 0 is register 0.
    ProcessResult r = mbpoll(sim.device(), {"-a", "1", "-t", "4", "-0", "-r", "0", "-c", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* line : {"[0]: \t12100", "[1]: \t2850", "[2]: \t1530", "[3]: \t1849"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // mbpoll's default numbering starts at 1: its reference 1 is register 0.
    r = mbpoll(sim.device(), {"-a", "1", "-t", "4", "-r", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[1]: \t12100"), std::string::npos) << r.out;
}

TEST_F(SimWithMbpoll, ItsAddressWriteMovesTheSensor) {
    RunningSim sim({"--sensor", "HN6@1", "--set", "1:0=1250"});
    ProcessResult w = mbpoll(sim.device(), {"-a", "1", "-t", "4", "-0", "-r", "4"}, {"7"});
    ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_NE(w.out.find("Written 1 references"), std::string::npos) << w.out;
    ProcessResult moved = mbpoll(sim.device(), {"-a", "7", "-t", "4", "-0", "-r", "0"});
    ASSERT_EQ(moved.exit_code, 0) << moved.out << moved.err;
    EXPECT_NE(moved.out.find("[0]: \t1250"), std::string::npos) << moved.out;
    ProcessResult gone = mbpoll(sim.device(), {"-a", "1", "-t", "4", "-0", "-r", "0"});
    EXPECT_EQ(gone.out.find("[0]:"), std::string::npos) << gone.out;
}

TEST_F(SimWithMbpoll, RegistersTheSensorHasNotAreAnIllegalDataAddress) {
    RunningSim sim({"--sensor", "LW3@1"});
    ProcessResult r = mbpoll(sim.device(), {"-a", "1", "-t", "4", "-0", "-r", "1"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE((r.out + r.err).find("Illegal data address"), std::string::npos) << r.out << r.err;
}

}  // namespace
