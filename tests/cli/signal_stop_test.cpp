// The command line's stop as a long command holds it: a signal that comes while an exchange
// waits for a silent sensor ends the wait at once rather than at its time-out, the port is
// closed, and the serial layer's wait hook goes with the stop.

#include "cli/signal_stop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

namespace {

constexpr int kPort = 5;
constexpr double kLongTimeout = 30;  // seconds a byte: what the stop must not wait out

// Reads from the peer's end of the line until `count` bytes came; false after 10 s.
bool request_heard(int master_fd, std::size_t count) {
    std::size_t heard = 0;
    while (heard < count) {
        pollfd p{master_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return false;
        }
        unsigned char byte = 0;
        heard += ::read(master_fd, &byte, 1) == 1 ? 1 : 0;
    }
    return true;
}

TEST(SignalStop, ASignalEndsAWaitForASilentSensorAndClosesThePort) {
    // SIGTERM as a service manager sends it, even when the tests run with it ignored.
    struct sigaction saved {};
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &by_default, &saved);

    test_support::PtyPair pty;
    test_support::PortFolder ports;
    ports.link(kPort, pty.slave_path());
    // The sensor hears the whole request and says nothing; the signal comes while the master
    // waits for the reply.
    bool heard = false;
    std::thread sensor([&] {
        heard = request_heard(pty.master_fd(), 8);
        ::kill(::getpid(), SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    modbus::Result read;
    {
        const cli::SignalStop stop;
        read = modbus::read_register({.port = kPort, .timeout = kLongTimeout}, 1, 0);
        EXPECT_TRUE(stop.token().stop_requested());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    sensor.join();
    ::sigaction(SIGTERM, &saved, nullptr);

    EXPECT_TRUE(heard);
    EXPECT_EQ(read.outcome, modbus::Outcome::kCancelled);
    EXPECT_LT(took.count(), kLongTimeout / 3);
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_FALSE(serial::wait_hook_set());
}

}  // namespace
