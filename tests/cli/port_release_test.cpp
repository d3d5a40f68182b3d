// The tool leaves a serial port as it found it, however it ends: a terminal the tool held in
// exclusive mode stays barred to everyone after it, until the device is plugged again, when
// the tool dies without taking the mode back. The program runs as a user runs it, on a
// pseudo-terminal whose slave the test keeps open as another program on the port would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modbus/frame.h"
#include "tests/cli/run_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;

bool exclusive(const test_support::PtyPair& pty) {
    int held = 0;
    return ::ioctl(pty.slave_keeper_fd(), TIOCGEXCL, &held) == 0 && held != 0;
}

// Waits until the tool holds the port (10 s at most).
bool port_taken(const test_support::PtyPair& pty) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exclusive(pty)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The signals as a terminal or a pipe sends them, whatever the test runner left ignored; the
// child inherits them.
class DefaultSignals {
  public:
    DefaultSignals() {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &by_default, &saved_[i]);
        }
    }
    ~DefaultSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        }
    }

  private:
    static constexpr int kSignals[] = {SIGHUP, SIGPIPE};
    struct sigaction saved_[std::size(kSignals)]{};
};

class PortRelease : public ::testing::Test {
  protected:
    PortRelease() { ports_.link(1, pty_.slave_path()); }

    testing_support::EnvOverrides env() const { return {{"FIELDPROBE_PORTS", ports_.path()}}; }

    DefaultSignals signals_;
    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
};

// A closed terminal (SIGHUP) while each long command waits on a silent line.
TEST_F(PortRelease, AHangUpWhileTheLineIsSilentClosesThePort) {
    const std::vector<std::vector<std::string>> commands = {
        {"read", "KV42", "temperature", "--address", "1", "--timeout", "30"},
        {"read", "KV42", "all", "--address", "1", "--timeout", "30"},
        {"registers", "read", "--address", "1", "--register", "0", "--timeout", "30"},
        {"scan", "--reply-window", "5000"},
        {"watch", "KV42", "temperature", "--address", "1", "--timeout", "30"},
        {"commission", "--type", "KV42", "--first", "5"},
        {"set-address", "5", "--address", "1", "--timeout", "30"},
        {"to-modbus", "--address", "1", "--timeout", "30"},
        {"to-ravo", "--address", "1", "--timeout", "30"},
        {"--address", "1", "--timeout", "30", "invoke", "read_temperature_from_KV42"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.at(0) + " " + command.at(1));
        std::vector<std::string> argv = {FIELDPROBE_CLI, "--port", "1"};
        argv.insert(argv.end(), command.begin(), command.end());
        testing_support::ChildProcess child(argv, env());
        ASSERT_TRUE(port_taken(pty_));
        ASSERT_TRUE(child.send_signal(SIGHUP));
        const testing_support::ProcessResult r = child.wait(20);
        EXPECT_NE(r.exit_code, -1) << "ended by the signal itself: " << r.err;
        EXPECT_FALSE(exclusive(pty_));
        ::ioctl(pty_.slave_keeper_fd(), TIOCNXCL);  // the next command starts on a free port
    }
}

// watch | head -1: the reader goes away after the first row.
TEST_F(PortRelease, AReaderThatLeavesEndsWatchWithThePortClosed) {
    test_support::ScriptedPeer sensor(
        pty_, test_support::Script().serve_modbus([](const modbus::Request& q) {
            return std::optional<Bytes>(
                modbus::build_read_reply(q.address, std::vector<uint16_t>{12100}));
        }));
    test_support::TempDir dir;
    const std::string err = dir.path() + "/err";
    const testing_support::ProcessResult r = testing_support::run_process(
        {"/bin/sh", "-c", "\"$@\" 2>" + err + " | head -n 1", "sh", FIELDPROBE_CLI, "watch", "KV42",
         "temperature", "--port", "1", "--address", "1", "--interval", "0.05"},
        env(), 30);
    sensor.stop();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "time_utc,temperature\n");
    EXPECT_FALSE(exclusive(pty_));
}

}  // namespace
