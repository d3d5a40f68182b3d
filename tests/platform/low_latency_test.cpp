// The low-latency request on descriptors that keep no serial settings: the open that makes it
// must go on as if nothing had been asked, and a real refusal must stay distinguishable from
// "not supported" for whoever looks into a slow adapter.

#include "platform/serial/low_latency.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/pty_pair.h"

namespace {

using serial::LowLatency;

TEST(LowLatency, DescriptorsWithoutSerialSettingsAreUnsupportedAndABadOneIsRefused) {
    test_support::PtyPair pty;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int closed = ::dup(pipe_fds[0]);
    ::close(closed);

    const struct {
        const char* what;
        int fd;
        LowLatency expected;
    } cases[] = {
        {"pseudo-terminal slave", pty.slave_keeper_fd(), LowLatency::kUnsupported},
        {"pseudo-terminal master", pty.master_fd(), LowLatency::kUnsupported},
        {"pipe", pipe_fds[0], LowLatency::kUnsupported},
        {"closed descriptor", closed, LowLatency::kRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial::request_low_latency(c.fd), c.expected) << c.what;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

}  // namespace
