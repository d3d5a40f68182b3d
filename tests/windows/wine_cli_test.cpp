// fieldprobe.exe under wine against the Linux simulator: the Windows build's serial backend,
// its files and its stop, end to end. scripts/test-windows.sh maps COM50 of a wine prefix to links
// in a folder of its own (FIELDPROBE_WINE_COM_LINKS), and each test points such a link at the
// pseudo-terminal of its simulator.
//
// Where the same command runs on Linux too, the Linux program against the same simulator is
// the oracle: Windows must print what Linux prints (wine's console adds carriage returns,
// which are taken off).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using sim_test::RunningSim;
using testing_support::ProcessResult;

// Above the numbers wine gives the machine's own serial devices (/dev/ttyS0 is COM1 and on).
constexpr int kMappedPort = 50;     // mapped to a link of the simulator's line
constexpr int kUnmappedPort = 150;  // mapped to nothing

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

ProcessResult plain(ProcessResult r) {
    r.out = without_carriage_returns(r.out);
    r.err = without_carriage_returns(r.err);
    return r;
}

class WineCli : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_ = required_env("FIELDPROBE_WINE_EXE");
        links_ = required_env("FIELDPROBE_WINE_COM_LINKS");
        preload_ = required_env("FIELDPROBE_WINE_PRELOAD");
        ASSERT_FALSE(exe_.empty() || links_.empty() || preload_.empty())
            << "run through scripts/test-windows.sh, which sets up wine";
    }

    void start_sim(std::vector<std::string> options) {
        options.push_back("--quiet");
        sim_.emplace(options);
        // COM50 of wine and COM50 of the Linux program's port folder: the same line.
        const std::string link = links_ + "/com" + std::to_string(kMappedPort);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(sim_->device(), link);
        ports_.link(kMappedPort, sim_->device());
    }

    // What fieldprobe.exe runs with: not the port folder of the Linux runs, and the shim.
    testing_support::EnvOverrides wine_env() const {
        return {{"FIELDPROBE_PORTS", ""}, {"LD_PRELOAD", preload_}};
    }

    ProcessResult windows(const std::vector<std::string>& args, int timeout_seconds = 60) const {
        std::vector<std::string> argv = {"wine", exe_};
        argv.insert(argv.end(), args.begin(), args.end());
        return plain(testing_support::run_process(argv, wine_env(), timeout_seconds));
    }

    ProcessResult linux_(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {FIELDPROBE_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::run_process(argv, {{"FIELDPROBE_PORTS", ports_.path()}});
    }

    // The sensors' addresses once the simulator has stopped.
    std::vector<int> addresses() {
        sim_->stop();
        std::vector<int> found;
        for (const auto& sensor : sim_->bus().sensors()) {
            found.push_back(sensor.address());
        }
        return found;
    }

    std::string exe_;
    std::string links_;
    std::string preload_;
    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

const std::vector<std::string> kPinnedKv42 = {"--sensor", "KV42@1",   "--set", "1:0=12150",
                                              "--set",    "1:1=2993", "--set", "1:2=1530",
                                              "--set",    "1:3=1850"};

// Commands that only read: Windows prints exactly what Linux prints, and exits alike.
TEST_F(WineCli, ReadingCommandsPrintWhatLinuxPrints) {
    std::vector<std::string> options = kPinnedKv42;
    options.insert(options.end(), {"--sensor", "GX4@3"});
    start_sim(options);
    const std::string port = std::to_string(kMappedPort);
    const std::vector<std::vector<std::string>> commands = {
        {"read", "KV42", "all", "--port", port, "--address", "1"},
        {"read", "KV42", "temperature", "--port", port, "--address", "1", "--json"},
        {"registers", "read", "--port", port, "--address", "1", "--register", "0", "--count", "4"},
        {"scan", "--port", port, "--first", "1", "--last", "4"},
        // Nothing answers at 9: the time-out is honoured and said, as on Linux.
        {"read", "KV42", "temperature", "--port", port, "--address", "9", "--timeout", "0.5"},
    };
    for (const auto& command : commands) {
        const ProcessResult on_linux = linux_(command);
        const ProcessResult on_windows = windows(command);
        EXPECT_EQ(on_windows.exit_code, on_linux.exit_code) << command[0] << ": " << on_windows.err;
        EXPECT_EQ(on_windows.out, on_linux.out) << command[0] << ": " << on_windows.err;
        EXPECT_EQ(on_windows.err, on_linux.err) << command[0];
    }
}

TEST_F(WineCli, ReadsEveryQuantityOfAKv42) {
    start_sim(kPinnedKv42);
    const ProcessResult r =
        windows({"read", "KV42", "all", "--port", std::to_string(kMappedPort), "--address", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("21.50"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("29.93"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1850"), std::string::npos) << r.out;
}

TEST_F(WineCli, ASilentSensorEndsAtTheTimeOut) {
    start_sim({"--sensor", "KV42@1", "--fault", "silent"});
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r =
        windows({"read", "KV42", "temperature", "--port", std::to_string(kMappedPort), "--address",
                 "1", "--timeout", "1"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("no reply within 1 s"), std::string::npos) << r.err;
    // The time-out is waited out (the read is not given up at once) and the program ends.
    EXPECT_GE(seconds, 1.0);
}

TEST_F(WineCli, ProgramsANewAddress) {
    start_sim(kPinnedKv42);
    const ProcessResult r =
        windows({"set-address", "7", "--port", std::to_string(kMappedPort), "--address", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(addresses(), std::vector<int>{7});
}

TEST_F(WineCli, SwitchesToRavoAndBackToModbus) {
    start_sim(kPinnedKv42);
    const std::string port = std::to_string(kMappedPort);
    const ProcessResult to_ravo = windows({"to-ravo", "--port", port, "--address", "1"});
    EXPECT_EQ(to_ravo.exit_code, 0) << to_ravo.out << to_ravo.err;
    // In Ravo the sensor no longer answers Modbus.
    EXPECT_EQ(windows({"read", "KV42", "temperature", "--port", port, "--address", "1", "--timeout",
                       "0.3"})
                  .exit_code,
              1);
    const ProcessResult to_modbus = windows({"to-modbus", "--port", port, "--address", "1"});
    EXPECT_EQ(to_modbus.exit_code, 0) << to_modbus.out << to_modbus.err;
    EXPECT_EQ(windows({"read", "KV42", "temperature", "--port", port, "--address", "1"}).exit_code,
              0);
}

TEST_F(WineCli, WatchesThreeSamples) {
    start_sim(kPinnedKv42);
    const ProcessResult r =
        windows({"watch", "KV42", "temperature", "--port", std::to_string(kMappedPort), "--address",
                 "1", "--count", "3", "--interval", "0.1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> rows = test_support::lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;  // the header and three samples
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(rows[i].ends_with(",21.50")) << rows[i];
    }
}

TEST_F(WineCli, CommissionsTwoSensorsPluggedOneAfterTheOther) {
    start_sim({"--sensor", "KV42@1"});
    test_support::TempDir dir;
    const std::string report = dir.path() + "/site.csv";
    std::vector<std::string> argv = {
        "wine",   exe_,       "commission",  "--port",    std::to_string(kMappedPort),
        "--type", "KV42",     "--first",     "20",        "--count",
        "2",      "--report", "Z:" + report, "--timeout", "0.5"};
    testing_support::ChildProcess run(argv, wine_env());
    ASSERT_TRUE(run.wait_for([](const ProcessResult& so_far) {
        return so_far.err.find("connect sensor 2 of 2") != std::string::npos;
    })) << run.so_far().err;
    sim_->command("plug KV42@1");
    const ProcessResult r = plain(run.wait());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> rows =
        test_support::lines_of(without_carriage_returns(test_support::file_text(report)));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[1].find(",COM50,KV42,20,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",COM50,KV42,21,"), std::string::npos) << rows[2];
    EXPECT_EQ(addresses(), (std::vector<int>{20, 21}));
}

// A COM number that is a serial device server: an entry com5 in the port folder names the
// simulator's TCP line. The Linux program reads the same folder and is the oracle.
TEST_F(WineCli, ADeviceServerServesAsOnLinux) {
    std::vector<std::string> options = kPinnedKv42;
    options.insert(options.end(), {"--tcp", "127.0.0.1:0", "--quiet"});
    RunningSim server(options);
    ports_.server(5, server.device());
    // Nothing listens on port 1: the connect is refused at once.
    ports_.server(6, "tcp://127.0.0.1:1");
    const testing_support::EnvOverrides env = {{"FIELDPROBE_PORTS", "Z:" + ports_.path()}};
    const std::vector<std::vector<std::string>> commands = {
        {"read", "KV42", "all", "--port", "5", "--address", "1"},
        {"registers", "read", "--port", "5", "--address", "1", "--register", "0", "--count", "2"},
        {"ports"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> argv = {"wine", exe_};
        argv.insert(argv.end(), command.begin(), command.end());
        const ProcessResult on_windows = plain(testing_support::run_process(argv, env));
        const ProcessResult on_linux = linux_(command);
        EXPECT_EQ(on_windows.exit_code, on_linux.exit_code) << command[0] << ": " << on_windows.err;
        EXPECT_EQ(on_windows.out, on_linux.out) << command[0] << ": " << on_windows.err;
    }
    // The reason is the system's own words, which differ; what was tried is the same.
    std::vector<std::string> argv = {"wine",   exe_, "read",      "KV42", "temperature",
                                     "--port", "6",  "--address", "1"};
    const ProcessResult refused = plain(testing_support::run_process(argv, env));
    EXPECT_EQ(refused.exit_code,
              linux_({"read", "KV42", "temperature", "--port", "6", "--address", "1"}).exit_code);
    EXPECT_NE(refused.err.find("Cannot connect to tcp://127.0.0.1:1: "), std::string::npos)
        << refused.err;
}

TEST_F(WineCli, APortThatDoesNotExistIsSaidAndFails) {
    const ProcessResult r = windows(
        {"read", "KV42", "temperature", "--port", std::to_string(kUnmappedPort), "--address", "1"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("COM150"), std::string::npos) << r.err;
}

TEST_F(WineCli, PortsListsTheMappedNumbers) {
    start_sim(kPinnedKv42);
    const ProcessResult r = windows({"ports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("COM 50\t\\\\.\\COM50\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("COM 150\t"), std::string::npos) << r.out;
}

// Ctrl-C (SIGINT, which wine hands the program as the console's CTRL_C_EVENT) ends a watch as
// its own end would: the rows so far, then the summary, rather than a killed process.
TEST_F(WineCli, CtrlCEndsAWatchWithItsSummary) {
    start_sim(kPinnedKv42);
    testing_support::ChildProcess run(
        {"wine", exe_, "watch", "KV42", "temperature", "--port", std::to_string(kMappedPort),
         "--address", "1", "--interval", "0.2"},
        wine_env());
    ASSERT_TRUE(run.wait_for([](const ProcessResult& so_far) {
        return test_support::lines_of(so_far.out).size() >= 3;  // the header and two samples
    })) << run.so_far().err;
    ASSERT_TRUE(run.send_signal(SIGINT));
    const ProcessResult r = plain(run.wait());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("samples: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("good reads: "), std::string::npos) << r.err;
}

// A record file named outside the ANSI code page (the name arrives whole only when the program
// takes its arguments as UTF-16) that ends in a row cut short: cut back to its last whole line
// and appended to, its header kept and not repeated, its lines ended as on Linux.
TEST_F(WineCli, AppendsToARecordFileCutShortUnderAUnicodeName) {
    start_sim(kPinnedKv42);
    const test_support::TempDir dir;
    const std::string file = dir.path() + "/r\u00e9cord-\u0436.csv";  // no ж in CP1252
    const std::vector<std::string> watch = {
        "watch",   "KV42", "temperature", "--port",   std::to_string(kMappedPort), "--address", "1",
        "--count", "1",    "--output",    "Z:" + file};
    const ProcessResult created = windows(watch);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const std::string first = test_support::file_text(file);
    ASSERT_EQ(test_support::lines_of(first).size(), 2u) << first;
    {
        std::ofstream cut(file, std::ios::app | std::ios::binary);
        cut << "2026-01-01T00:00:00.000Z,21.";
    }
    const ProcessResult r = windows(watch);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("partial line"), std::string::npos) << r.err;
    const std::string text = test_support::file_text(file);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.starts_with(first)) << text;
    const std::vector<std::string> rows = test_support::lines_of(text);
    ASSERT_EQ(rows.size(), 3u) << text;
    EXPECT_TRUE(rows[2].ends_with(",21.50")) << rows[2];
}

// A reader that leaves (watch | head -2) ends the rows without a word and with status 0, as on
// Linux, although Windows' C library reports that write as EINVAL rather than EPIPE.
TEST_F(WineCli, AReaderThatLeavesEndsWatchQuietly) {
    start_sim(kPinnedKv42);
    const ProcessResult r = plain(testing_support::run_process(
        {"bash", "-c", "set -o pipefail; wine \"$@\" | head -2", "watch-into-head", exe_, "watch",
         "KV42", "temperature", "--port", std::to_string(kMappedPort), "--address", "1",
         "--interval", "0.1"},
        wine_env()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::lines_of(r.out).size(), 2u) << r.out;
}

TEST_F(WineCli, VersionSaysThePlatform) {
    const ProcessResult r = windows({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(" (Windows x86_64)\n"), std::string::npos) << r.out;
}

}  // namespace
