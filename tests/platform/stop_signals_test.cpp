// The signals that request a stop (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2),
// sent to this process: the stop arrives on the source given, the dispositions found are put
// back afterwards, and a signal found ignored is left alone.

#include "platform/process/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <stop_token>

namespace {

constexpr std::array kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2};

volatile sig_atomic_t g_caught = 0;
extern "C" void count_signal(int) {
    g_caught = g_caught + 1;
}

// Each test starts with the signals at their defaults (the test runner may have been
// started with one ignored) and leaves them as it found them.
class StopOnSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], nullptr, &saved_[i]);
            set(kSignals[i], SIG_DFL);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        }
    }

    static void set(int signal, void (*handler)(int)) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        ::sigaction(signal, &sa, nullptr);
    }

    static void (*handler_of(int signal))(int) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        return now.sa_handler;
    }

    // Whether the stop arrives (the watcher thread requests it) within a bound far beyond any
    // scheduling delay.
    static bool stop_arrives(const std::stop_token& token) {
        std::promise<void> stopped;
        const std::stop_callback tell(token, [&stopped] { stopped.set_value(); });
        return stopped.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

  private:
    std::array<struct sigaction, kSignals.size()> saved_{};
};

TEST_F(StopOnSignalsTest, EachSignalStopsTheSourceGiven) {
    for (const int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        std::stop_source source;
        const process::StopOnSignals signals(source);
        EXPECT_FALSE(source.stop_requested());
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        EXPECT_TRUE(stop_arrives(source.get_token()));
        EXPECT_TRUE(signals.token().stop_requested());
        // A second signal while it lives is taken too, and ends nothing more.
        ASSERT_EQ(::kill(::getpid(), signal), 0);
    }
}

TEST_F(StopOnSignalsTest, TheDispositionsFoundComeBackAfterwards) {
    set(SIGTERM, count_signal);
    g_caught = 0;
    {
        const process::StopOnSignals signals;
        for (const int signal : kSignals) {
            EXPECT_NE(handler_of(signal), SIG_DFL) << strsignal(signal);
            EXPECT_NE(handler_of(signal), count_signal) << strsignal(signal);
        }
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(stop_arrives(signals.token()));
    }
    EXPECT_EQ(g_caught, 0) << "the program's own handler is not called while it lives";
    EXPECT_EQ(handler_of(SIGTERM), count_signal);
    EXPECT_EQ(handler_of(SIGINT), SIG_DFL);
    EXPECT_EQ(handler_of(SIGHUP), SIG_DFL);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(g_caught, 1) << "and is again afterwards";
}

TEST_F(StopOnSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup, or in the background of a script started with SIGINT ignored.
    set(SIGHUP, SIG_IGN);
    {
        const process::StopOnSignals signals;
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
        EXPECT_NE(handler_of(SIGINT), SIG_DFL);
    }
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
}

TEST_F(StopOnSignalsTest, OneHoldsTheSignalsAtATime) {
    {
        const process::StopOnSignals first;
        EXPECT_THROW(process::StopOnSignals second, std::logic_error);
    }
    const process::StopOnSignals again;
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_TRUE(stop_arrives(again.token()));
}

}  // namespace
