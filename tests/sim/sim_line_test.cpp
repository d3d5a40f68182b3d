// The simulator on a real pseudo-terminal, with the tool's Modbus master and Ravo link on the
// other end (no window loaded: the outcomes are the core's), and mbpoll, a Modbus master no
// one here wrote.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "ravo/link.h"
#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"

namespace {

using sim_test::RunningSim;
using testing_support::ProcessResult;
using testing_support::run_process;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 1;
constexpr double kShortTimeout = 0.2;

modbus::Result read_register(int address, unsigned reg, double timeout = kShortTimeout) {
    return modbus::read_register({.port = kPort, .timeout = timeout},
                                 static_cast<unsigned>(address), reg);
}

ravo::Result ravo_exchange(const char* command) {
    return ravo::exchange({.port = kPort, .timeout = kShortTimeout}, command);
}

// The tool's protocol core, with COM1 linked to the simulator.
class ToolAgainstSim : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& options) {
        sim_.emplace(options);
        ports_.link(kPort, sim_->device());
    }

    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(ToolAgainstSim, ReadsWhatTheSensorHolds) {
    start({"--sensor", "GX4@12", "--set", "12:10=1176", "--set", "12:1=65535"});
    const modbus::Result r = read_register(12, 10);
    EXPECT_EQ(r.outcome, modbus::Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, std::vector<uint16_t>{1176});
    ASSERT_FALSE(r.reply.empty());
    EXPECT_EQ(r.reply[0], 12);
    EXPECT_EQ(read_register(12, 1).values, std::vector<uint16_t>{65535});
    // Nobody at address 1 on this line.
    EXPECT_EQ(read_register(1, 10).outcome, modbus::Outcome::kNoReply);
}

TEST_F(ToolAgainstSim, EachFaultGivesItsOutcome) {
    const struct {
        const char* fault;
        modbus::Outcome outcome;
        Bytes reply;  // what came of the reply, as the transcript would show it
    } cases[] = {
        {"silent", modbus::Outcome::kNoReply, {}},
        {"short", modbus::Outcome::kShortReply, {0x01, 0x03, 0x02, 0x2F}},
        // Exception 04: the sensor could not do what was asked; five bytes, told at once.
        {"exception", modbus::Outcome::kException, {0x01, 0x83, 0x04, 0x40, 0xF3}},
        {"bad-crc", modbus::Outcome::kBadCrc, {0x01, 0x03, 0x02, 0x2F, 0x44, 0xA4, 0xB8}},
        // The reader does not hunt for a frame: the bytes ahead of the reply shift it.
        {"garbage-prefix", modbus::Outcome::kBadCrc, {0x00, 0xFF, 0x3C, 0x01, 0x03, 0x02, 0x2F}},
        // A whole reply with a good CRC from address 2: taken by a lenient caller, and the
        // outcome says it is not from the address asked.
        {"wrong-address",
         modbus::Outcome::kWrongAddress,
         {0x02, 0x03, 0x02, 0x2F, 0x44, 0xE0, 0x47}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--set", "1:0=12100", "--fault", c.fault});
        ports.link(kPort, sim.device());
        const modbus::Result r = read_register(1, 0);
        EXPECT_EQ(r.outcome, c.outcome) << modbus::to_string(r.outcome);
        EXPECT_EQ(r.reply, c.reply);
    }
}

TEST_F(ToolAgainstSim, AReplyTooLateForOneExchangeIsNotTakenForTheNextOnesAnswer) {
    start({"--set", "1:0=11111", "--set", "1:1=2222", "--response-delay", "300"});
    EXPECT_EQ(read_register(1, 0, 0.1).outcome, modbus::Outcome::kNoReply);
    // The late reply to register 0 goes out while the port is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const modbus::Result r = read_register(1, 1, 2.0);
    EXPECT_EQ(r.outcome, modbus::Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, std::vector<uint16_t>{2222});
}

// Reads from `fd` until `size` bytes came or the line stayed silent for a second.
Bytes read_bytes(int fd, std::size_t size) {
    Bytes got;
    pollfd pfd{fd, POLLIN, 0};
    while (got.size() < size && ::poll(&pfd, 1, 1000) == 1) {
        uint8_t buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Another program may open and close the simulator's pty while a tool holds it (a port
// listing, a second tool that finds it busy): the replies queued for the tool are still its
// own, and must reach it.
TEST_F(ToolAgainstSim, ForeignOpensLeaveTheRepliesQueuedForTheToolAlone) {
    start({"--quiet", "--set", "1:0=11111", "--set", "1:1=2222"});
    const int tool = ::open(sim_->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tool, 0);
    const auto first = modbus::build_request(1, modbus::kReadHoldingRegisters, 0, 1);
    ASSERT_EQ(::write(tool, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The first reply waits in the line, unread.
    int queued = 0;
    for (int i = 0; i < 100 && queued < 7; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::ioctl(tool, FIONREAD, &queued), 0);
    }
    ASSERT_EQ(queued, 7);
    for (int i = 0; i < 20; ++i) {
        const int other = ::open(sim_->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ::close(other);
    }
    // The simulator takes in the opens and closes before it answers the second request.
    const auto second = modbus::build_request(1, modbus::kReadHoldingRegisters, 1, 1);
    ASSERT_EQ(::write(tool, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    const uint16_t v11111 = 11111;
    const uint16_t v2222 = 2222;
    Bytes expected = modbus::build_read_reply(1, std::span(&v11111, 1));
    const Bytes then = modbus::build_read_reply(1, std::span(&v2222, 1));
    expected.insert(expected.end(), then.begin(), then.end());
    EXPECT_EQ(read_bytes(tool, expected.size()), expected);
    ::close(tool);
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
    // The sensor answers; a time-out that a busy machine's scheduling cannot outlast costs
    // nothing here.
    const modbus::Result r = read_register(1, 0, 2.0);
    EXPECT_EQ(r.outcome, modbus::Outcome::kOk) << modbus::to_string(r.outcome);
    EXPECT_EQ(r.values, std::vector<uint16_t>{12100});
}

TEST_F(ToolAgainstSim, RavoCommandsAreAnsweredInRavoMode) {
    start({"--mode", "ravo", "--firmware", "RB9 fw 1.0.7", "--sensor", "RB9@1"});
    const auto answer = [](const char* command) {
        const ravo::Result r = ravo_exchange(command);
        return std::make_pair(r.outcome, r.ok() ? r.text : std::string());
    };
    EXPECT_EQ(answer("GetFirmwareVersion!"),
              std::make_pair(ravo::Outcome::kOk, std::string("RB9 fw 1.0.7")));
    EXPECT_EQ(answer("Hello!"),
              std::make_pair(ravo::Outcome::kOk, std::string("Unknown command: Hello!")));
    EXPECT_EQ(read_register(1, 0).outcome, modbus::Outcome::kNoReply);
    EXPECT_EQ(answer("SwitchToModbus!"),
              std::make_pair(ravo::Outcome::kOk, std::string("Modbus on")));
    EXPECT_EQ(read_register(1, 0).outcome, modbus::Outcome::kOk);
    EXPECT_EQ(answer("GetFirmwareVersion!").first, ravo::Outcome::kNoReply);
}

TEST_F(ToolAgainstSim, RavoFaultsGiveTheLinksOutcomes) {
    const struct {
        const char* fault;
        ravo::Outcome outcome;
    } cases[] = {
        {"silent", ravo::Outcome::kNoReply},
        {"short", ravo::Outcome::kBadFrame},
        {"bad-crc", ravo::Outcome::kBadFrame},
        // The receive hunts for the start byte, so stray bytes ahead of the frame do no harm.
        {"garbage-prefix", ravo::Outcome::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim({"--mode", "ravo", "--fault", c.fault});
        ports.link(kPort, sim.device());
        const ravo::Result r = ravo_exchange("GetFirmwareVersion!");
        EXPECT_EQ(r.outcome, c.outcome) << ravo::to_string(r.outcome);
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
