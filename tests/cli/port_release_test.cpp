// The tool leaves a serial port as it found it, however it ends: a terminal the tool held in
// exclusive mode stays barred to everyone after it, until the device is plugged again, when
// the tool dies without taking the mode back. The program runs as a user runs it, on a
// pseudo-terminal whose slave the test keeps open as another program on the port would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
    static constexpr int kSignals[] = {SIGHUP,  SIGPIPE, SIGINT,  SIGQUIT,
                                       SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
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

// Every signal whose default would end watch (but SIGKILL, which cannot be taken) while it
// waits on a silent line: Ctrl-C, Ctrl-\, a service manager, a closed terminal, and an alarm
// or a user signal sent by a script that took it for another program.
TEST_F(PortRelease, EverySignalThatWouldEndWatchStopsItWithThePortClosed) {
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(signal));
        testing_support::ChildProcess child({FIELDPROBE_CLI, "watch", "KV42", "temperature",
                                             "--port", "1", "--address", "1", "--timeout", "30"},
                                            env());
        ASSERT_TRUE(port_taken(pty_));
        ASSERT_TRUE(child.send_signal(signal));
        const testing_support::ProcessResult r = child.wait(20);
        EXPECT_EQ(r.exit_code, 1) << "1: no sample had a value; -1: ended by the signal itself: "
                                  << r.err;
        EXPECT_NE(r.err.find("samples: 0\n"), std::string::npos) << r.err;
        EXPECT_FALSE(exclusive(pty_));
        ::ioctl(pty_.slave_keeper_fd(), TIOCNXCL);  // the next signal starts on a free port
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

// A FIFO whose reader never reads: the test holds its read end, so that a writer neither
// waits to open it nor fails for want of a reader, and shrinks it to one page, so that a
// watch fills it within a second.
class StuckFifo {
  public:
    explicit StuckFifo(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd_ >= 0) {
            capacity_ = ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(::sysconf(_SC_PAGESIZE)));
        }
    }
    ~StuckFifo() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StuckFifo(const StuckFifo&) = delete;
    StuckFifo& operator=(const StuckFifo&) = delete;

    // Bytes it takes in all; -1 when it could not be made.
    int capacity() const { return capacity_; }
    // Bytes written into it so far.
    int held() const {
        int n = -1;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }

  private:
    int fd_ = -1;
    int capacity_ = -1;
};

// Rows into a FIFO whose reader takes nothing (given as --output, or as stdout by the shell)
// wait for room; a stop still ends the run, gives the port back, and says which line did not
// go out. Each case fills the FIFO until the row after the last one that fits waits.
TEST_F(PortRelease, AStopEndsAWatchWhoseOutputTakesNothing) {
    std::atomic<int> served{0};
    test_support::ScriptedPeer sensor(
        pty_, test_support::Script().serve_modbus([&served](const modbus::Request& q) {
            ++served;
            return std::optional<Bytes>(
                modbus::build_read_reply(q.address, std::vector<uint16_t>{12100}));
        }));
    // "time_utc,temperature" and rows such as "2026-12-18T14:20:00.000Z,21.00", each with its
    // line break.
    constexpr int kHeaderBytes = 21;
    constexpr int kRowBytes = 31;
    enum class Into { kOutputOption, kStdout };
    const struct {
        Into into;
        int signal;  // 0: --duration ends the run
    } cases[] = {
        {Into::kOutputOption, SIGINT}, {Into::kOutputOption, SIGTERM},
        {Into::kOutputOption, SIGHUP}, {Into::kOutputOption, 0},
        {Into::kStdout, SIGINT},       {Into::kStdout, SIGTERM},
        {Into::kStdout, SIGHUP},       {Into::kStdout, 0},
    };
    test_support::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.into == Into::kStdout ? "stdout, " : "--output, ") +
                     std::string(c.signal != 0 ? strsignal(c.signal) : "--duration"));
        const std::string fifo = dir.path() + "/rows" + std::to_string(++n);
        const StuckFifo rows(fifo);
        ASSERT_GT(rows.capacity(), kHeaderBytes + kRowBytes) << std::strerror(errno);
        // The samples whose rows fit, and the one whose row waits.
        const int fit = (rows.capacity() - kHeaderBytes) / kRowBytes;
        const int first_served = served;

        std::vector<std::string> argv;
        if (c.into == Into::kStdout) {
            argv = {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", fifo};
        }
        argv.insert(argv.end(), {FIELDPROBE_CLI, "watch", "KV42", "temperature", "--port", "1",
                                 "--address", "1", "--interval", "0"});
        if (c.into == Into::kOutputOption) {
            argv.insert(argv.end(), {"--output", fifo});
        }
        if (c.signal == 0) {
            argv.insert(argv.end(), {"--duration", "8"});
        }
        testing_support::ChildProcess child(argv, env());
        ASSERT_TRUE(child.wait_for(
            [&](const testing_support::ProcessResult&) {
                return served - first_served == fit + 1 &&
                       rows.held() == kHeaderBytes + fit * kRowBytes && pty_.slave_unread() == 0;
            },
            20))
            << "served " << served - first_served << ", held " << rows.held() << ": "
            << child.so_far().err;
        // The last reply read, its row is on its way to the full FIFO; nothing else can come. The
        // pause lets the program reach the write of that row before the stop, even on a loaded
        // machine; ctest runs this test alone.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(served - first_served, fit + 1);
        if (c.signal != 0) {
            ASSERT_TRUE(child.send_signal(c.signal));
        }
        const testing_support::ProcessResult r = child.wait(20);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(" had no room: the last line (31 bytes) was not written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("samples: " + std::to_string(fit + 1)), std::string::npos) << r.err;
        EXPECT_FALSE(exclusive(pty_));
        ::ioctl(pty_.slave_keeper_fd(), TIOCNXCL);  // the next case starts on a free port
    }
    sensor.stop();
}

}  // namespace
