// The serial layer as a command uses it: fieldprobe run as a child process, its COM port a
// pseudo-terminal with a peer that times the line, or a device server that serves one client
// at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/frame.h"
#include "tests/cli/run_process.h"
#include "tests/support/one_client_server.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"
#include "tests/support/timed_modbus_peer.h"

namespace {

using test_support::Bytes;
using testing_support::ProcessResult;

constexpr int kPort = 4;

// Every register answers 1000 and its number: a value each quantity can show.
std::optional<Bytes> answer(const modbus::Request& req) {
    const uint16_t value = static_cast<uint16_t>(1000 + req.start);
    return modbus::build_read_reply(req.address, std::span(&value, 1));
}

class SerialCommand : public ::testing::Test {
  protected:
    ProcessResult fieldprobe(std::vector<std::string> args) {
        args.insert(args.begin(), FIELDPROBE_CLI);
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    // The value lines of `read SENSOR all`: one per quantity, none of them an error.
    static void expect_values(const ProcessResult& r, std::size_t quantities) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(quantities))
            << r.out;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    }

    test_support::PortFolder ports_;
    test_support::TempDir config_;
};

// Four exchanges back to back: each request waits out the silence after the reply before it,
// though the command opens and closes the port for each.
TEST_F(SerialCommand, ReadAllKeepsTheSilenceBetweenFrames) {
    test_support::PtyPair pty;
    ports_.link(kPort, pty.slave_path());
    test_support::TimedModbusPeer peer(pty, answer);
    const ProcessResult r =
        fieldprobe({"read", "KV42", "all", "--port", "4", "--address", "1", "--timeout", "1"});
    peer.stop();
    expect_values(r, 4);
    EXPECT_EQ(peer.requests(), 4u);
    EXPECT_EQ(peer.too_soon(), std::vector<std::string>{});
}

// A server that serves one client at a time would keep a second connection waiting until the
// first closed; the command makes one, for all four values.
TEST_F(SerialCommand, ReadAllThroughADeviceServerMakesOneConnection) {
    test_support::OneClientServer server(answer);
    ports_.server(kPort, server.url());
    const ProcessResult r =
        fieldprobe({"read", "KV42", "all", "--port", "4", "--address", "1", "--timeout", "1"});
    expect_values(r, 4);
    EXPECT_EQ(server.requests(), 4u);
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace
