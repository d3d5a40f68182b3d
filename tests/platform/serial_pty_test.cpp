// The serial operations over a real pseudo-terminal, with a scripted peer on the far end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/serial/serial.h"
#include "tests/support/fd_count.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;
using test_support::Millis;
using test_support::Script;
using test_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 7;
constexpr double kShortTimeout = 0.2;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SerialOverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        link_path_ = ports_.link(kPort, pty_.slave_path());
        serial::clear_open_log();
    }
    void TearDown() override { CloseCom(kPort); }

    static int open_port(long baud = 9600, int parity = kParityEven) {
        return OpenComConfig(kPort, "", baud, parity, 8, 1, 512, 512);
    }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_path_;
};

TEST_F(SerialOverPty, BytesCrossBothWaysUntouched) {
    // 0x0D and 0xFF are what a cooked line or a sign slip would change on the way.
    const Bytes to_peer{0x01, 0x0D, 0xFF};
    const Bytes from_peer{0x5A, 0x00, 0xFF, 0x0D, 0x11};
    ScriptedPeer peer(pty_, Script().read_bytes(to_peer.size()).send(from_peer));
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    EXPECT_DOUBLE_EQ(serial::port_timeout(kPort), kShortTimeout);

    for (uint8_t b : to_peer) {
        EXPECT_EQ(ComWrtByte(kPort, b), 1);
    }
    for (uint8_t b : from_peer) {
        EXPECT_EQ(ComRdByte(kPort), b);
    }
    ASSERT_TRUE(peer.wait_done());
    EXPECT_TRUE(peer.errors().empty()) << peer.errors().front();
    EXPECT_EQ(peer.received(), to_peer);
}

TEST_F(SerialOverPty, SilentLineTimesOutAfterThePortTimeout) {
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    const auto start = Clock::now();
    EXPECT_EQ(ComRdByte(kPort), kSerialTimeout);
    const double waited = seconds_since(start);
    EXPECT_GE(waited, kShortTimeout * 0.95);
    EXPECT_LT(waited, kShortTimeout + 1.0);
}

struct HangUpCase {
    const char* name;
    Millis before_hang_up;  // how long the peer waits (our side is already reading)
    friend std::ostream& operator<<(std::ostream& out, const HangUpCase& c) {
        return out << c.name;
    }
};

class HungUpLine : public SerialOverPty, public ::testing::WithParamInterface<HangUpCase> {};

// A pulled adapter must end a read at once with a failure of its own, not a time-out and not a
// hang, whether the line was gone before the read began or went during it.
TEST_P(HungUpLine, FailsWithoutWaitingOutTheTimeout) {
    constexpr double kLongTimeout = 5.0;
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kLongTimeout), 0);
    ScriptedPeer peer(pty_, Script().pause(GetParam().before_hang_up).hang_up());
    if (GetParam().before_hang_up.count() == 0) {
        ASSERT_TRUE(peer.wait_done());
    }

    const auto start = Clock::now();
    const int read = ComRdByte(kPort);
    EXPECT_LT(read, 0);
    EXPECT_NE(read, kSerialTimeout);
    EXPECT_LT(seconds_since(start), kLongTimeout);

    const int write = ComWrtByte(kPort, 0x55);
    EXPECT_LT(write, 0);
    EXPECT_NE(write, kSerialTimeout);
    // Opening the number again while the dead descriptor is held (a monitor's next exchange
    // does) fails as the line failing, and says that the device went, not that it refused
    // the settings.
    EXPECT_EQ(open_port(), kSerialIoError);
    EXPECT_NE(serial::last_open_error_text().find("has gone away"), std::string::npos)
        << serial::last_open_error_text();
    EXPECT_EQ(CloseCom(kPort), 0);
}

INSTANTIATE_TEST_SUITE_P(Serial, HungUpLine,
                         ::testing::Values(HangUpCase{"BeforeTheRead", Millis(0)},
                                           HangUpCase{"DuringTheRead", Millis(100)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two ways another program can hold a port that the serial layer notices: a lock on it
// (flock), or the terminal's exclusive mode (TIOCEXCL), which does not stop root's open.
struct Holder {
    const char* name;
    bool locks;
    bool exclusive;
};

class HeldPort : public SerialOverPty, public ::testing::WithParamInterface<Holder> {};

TEST_P(HeldPort, IsInUseForEveryoneAndKeepsItsHold) {
    const Holder& holder = GetParam();
    const int fds_before = test_support::open_fd_count();
    const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (holder.locks) {
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    }
    if (holder.exclusive) {
        ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    }

    EXPECT_EQ(open_port(), kSerialBusy);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_NE(serial::last_open_error_text().find("in use"), std::string::npos);
    EXPECT_EQ(test_support::open_fd_count(), fds_before + 1);
    // The failed open took nothing away from the holder.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive != 0, holder.exclusive);

    // Letting go as that program would: the exclusive mode belongs to the terminal and
    // outlives the descriptor while anyone (here the pair's keeper) still has it open.
    if (holder.exclusive) {
        ::ioctl(other, TIOCNXCL);
    }
    ::close(other);
    EXPECT_EQ(open_port(), 0) << "the port must open once the other program let go";
}

INSTANTIATE_TEST_SUITE_P(Serial, HeldPort,
                         ::testing::Values(Holder{"Lock", true, false},
                                           Holder{"ExclusiveMode", false, true},
                                           Holder{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialOverPty, PortWeHoldCannotBeTakenByAnotherOpener) {
    constexpr int kSameDevice = 8;
    ports_.link(kSameDevice, pty_.slave_path());
    ASSERT_EQ(open_port(), 0);

    EXPECT_EQ(OpenComConfig(kSameDevice, "", 9600, kParityEven, 8, 1, 512, 512), kSerialBusy);
    EXPECT_FALSE(serial::is_open(kSameDevice));

    // Another program: TIOCEXCL refuses its open, or (for root, whom TIOCEXCL lets through)
    // the lock does.
    const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    // Closing must give up both the lock and the exclusive mode.
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(OpenComConfig(kSameDevice, "", 9600, kParityEven, 8, 1, 512, 512), 0);
    EXPECT_EQ(CloseCom(kSameDevice), 0);
}

TEST_F(SerialOverPty, ReopenAppliesTheNewSettingsOnTheSameDescriptor) {
    ASSERT_EQ(open_port(9600, kParityEven), 0);
    const int fds_open = test_support::open_fd_count();
    termios line{};
    ASSERT_EQ(::tcgetattr(pty_.slave_keeper_fd(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B9600);

    ASSERT_EQ(open_port(19200, kParityNone), 0);
    EXPECT_TRUE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_open);
    ASSERT_EQ(::tcgetattr(pty_.slave_keeper_fd(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B19200);

    const auto& log = serial::open_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].baud_rate, 9600);
    EXPECT_EQ(log[0].parity, kParityEven);
    EXPECT_EQ(log[1].baud_rate, 19200);
    EXPECT_EQ(log[1].parity, kParityNone);
}

// A pty drops parity, so opening it again with the same even-parity settings changes nothing
// on the line; that is still a good open, every time the master sends a request.
TEST_F(SerialOverPty, SameSettingsOpenAgainAfterCloseAndWhileOpen) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(open_port(), 0) << "round " << round;
        ASSERT_EQ(open_port(), 0) << "reopen, round " << round;
        ASSERT_EQ(CloseCom(kPort), 0);
    }
}

TEST_F(SerialOverPty, ClosingTwiceIsHarmless) {
    const int fds_before = test_support::open_fd_count();
    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(CloseCom(kPort), kSerialNotOpen);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

TEST_F(SerialOverPty, OutputQueueIsEmptyOnceThePeerHasEverything) {
    EXPECT_EQ(GetOutQLen(kPort), kSerialNotOpen);
    ScriptedPeer peer(pty_, Script().read_bytes(4));
    ASSERT_EQ(open_port(), 0);
    for (int b : {1, 2, 3, 4}) {
        ASSERT_EQ(ComWrtByte(kPort, b), 1);
    }
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(GetOutQLen(kPort), 0);
}

class OpenLogParity : public SerialOverPty, public ::testing::WithParamInterface<int> {};

TEST_P(OpenLogParity, RecordsWhatTheCallerAskedFor) {
    const int parity = GetParam();
    ASSERT_EQ(open_port(9600, parity), 0);
    ASSERT_EQ(serial::open_log().size(), 1u);
    const serial::OpenSettings& s = serial::open_log().back();
    EXPECT_EQ(s.port, kPort);
    EXPECT_EQ(s.device, link_path_);
    EXPECT_EQ(s.baud_rate, 9600);
    EXPECT_EQ(s.parity, parity);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.stop_bits, 1);
    EXPECT_EQ(s.input_queue_size, 512);
    EXPECT_EQ(s.output_queue_size, 512);
}

INSTANTIATE_TEST_SUITE_P(Serial, OpenLogParity, ::testing::Values(kParityEven, kParityNone),
                         [](const auto& info) {
                             return std::string(info.param == kParityEven ? "Even" : "None");
                         });

struct FailedOpenCase {
    const char* name;
    enum class Target { kNoLink, kMissingDevice, kRegularFile, kPty } target;
    long baud;
    friend std::ostream& operator<<(std::ostream& out, const FailedOpenCase& c) {
        return out << c.name;
    }
};

class FailedOpen : public ::testing::TestWithParam<FailedOpenCase> {};

// Whatever makes an open fail, nothing stays open and nothing is logged as opened.
TEST_P(FailedOpen, LeavesNothingBehind) {
    using Target = FailedOpenCase::Target;
    test_support::PtyPair pty;
    test_support::PortFolder ports;
    const std::string plain_file = ports.path() + "/plain-file";
    std::ofstream(plain_file) << "not a terminal";
    switch (GetParam().target) {
        case Target::kNoLink:
            break;
        case Target::kMissingDevice:
            ports.link(kPort, ports.path() + "/gone");
            break;
        case Target::kRegularFile:
            ports.link(kPort, plain_file);
            break;
        case Target::kPty:
            ports.link(kPort, pty.slave_path());
            break;
    }
    serial::clear_open_log();
    const int fds_before = test_support::open_fd_count();

    EXPECT_LT(OpenComConfig(kPort, "", GetParam().baud, kParityEven, 8, 1, 512, 512), 0);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_TRUE(serial::open_log().empty());
    EXPECT_FALSE(serial::last_open_error_text().empty());
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, FailedOpen,
    ::testing::Values(FailedOpenCase{"NoLink", FailedOpenCase::Target::kNoLink, 9600},
                      FailedOpenCase{"MissingDevice", FailedOpenCase::Target::kMissingDevice, 9600},
                      FailedOpenCase{"NotATerminal", FailedOpenCase::Target::kRegularFile, 9600},
                      FailedOpenCase{"UnsupportedBaudRate", FailedOpenCase::Target::kPty, 12345}),
    [](const auto& info) { return std::string(info.param.name); });

// A read takes whatever has arrived; what the caller has not taken yet is still input, and a
// flush throws it away with the rest, or a stale reply would be handed out as the next one.
TEST_F(SerialOverPty, FlushingInputDropsTheBytesReadAheadToo) {
    ScriptedPeer peer(pty_, Script().send({0x01, 0x02, 0x03, 0x04}).wait_until_taken());
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    EXPECT_EQ(ComRdByte(kPort), 0x01);
    // The rest has left the terminal's queue: it was read ahead.
    ASSERT_TRUE(peer.wait_done());
    ASSERT_TRUE(peer.errors().empty()) << peer.errors().front();
    ASSERT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(ComRdByte(kPort), kSerialTimeout);
}

// A terminal is opened and closed with each exchange whatever the command wants of device
// servers: a closed port is free for other programs at once.
TEST_F(SerialOverPty, ATerminalIsNotKeptForTheNextOpen) {
    serial::KeepConnections keep;
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(serial::kept_connections(), 0);
    const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0) << "the terminal stayed in exclusive mode";
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the terminal's lock was kept";
    ::close(other);
    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(serial::open_log().size(), 2u);
}

}  // namespace
