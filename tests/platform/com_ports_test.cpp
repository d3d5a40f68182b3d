// Which device stands behind a COM number: the closed world of FIELDPROBE_PORTS, the user's
// own folder, the built-in table, and the numbers that never name a port.

#include "platform/serial/com_ports.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/serial/serial.h"
#include "tests/support/fd_count.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::PortFolder;
using test_support::ScopedEnv;
using test_support::TempDir;

// Outside the closed world, with a user folder that the test controls (and leaves empty unless
// it says otherwise), so that the machine's own links never leak in.
struct OpenWorld {
    TempDir config;
    ScopedEnv no_closed_world{"FIELDPROBE_PORTS", std::nullopt};
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};

    std::string user_folder() const { return config.path() + "/fieldprobe/ports"; }
    std::string add_user_link(int port, const std::string& device) const {
        std::filesystem::create_directories(user_folder());
        const std::string link = user_folder() + "/com" + std::to_string(port);
        std::filesystem::create_symlink(device, link);
        return link;
    }
};

TEST(ComPorts, ClosedWorldHasOnlyItsOwnEntries) {
    PortFolder ports;
    const std::string linked = ports.link(3, "/dev/null");
    // A link to nothing still names the port; opening it is what reports the missing device.
    const std::string dangling = ports.link(40, ports.path() + "/no-such-device");

    EXPECT_EQ(serial::device_for_port(3), linked);
    EXPECT_EQ(serial::device_for_port(40), dangling);
    EXPECT_EQ(serial::device_for_port(1), std::nullopt) << "the built-in table must not fill in";
    EXPECT_EQ(serial::device_for_port(33), std::nullopt);
    EXPECT_EQ(serial::device_for_port(4), std::nullopt);
}

TEST(ComPorts, ClosedWorldWinsOverTheUserFolder) {
    OpenWorld world;
    world.add_user_link(5, "/dev/null");
    PortFolder ports;
    EXPECT_EQ(serial::device_for_port(5), std::nullopt);
}

TEST(ComPorts, UserFolderComesFirstAndTheTableFillsTheRest) {
    OpenWorld world;
    const std::string link = world.add_user_link(1, "/dev/null");

    EXPECT_EQ(serial::default_port_folder(), world.user_folder());
    EXPECT_EQ(serial::device_for_port(1), link);
    EXPECT_EQ(serial::device_for_port(2), "/dev/ttyS1");
}

TEST(ComPorts, DefaultFolderFollowsHomeWithoutXdgConfigHome) {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/technician");
    EXPECT_EQ(serial::default_port_folder(), "/home/technician/.config/fieldprobe/ports");
}

TEST(ComPorts, EmptyFieldprobePortsIsNoClosedWorld) {
    OpenWorld world;
    ScopedEnv empty("FIELDPROBE_PORTS", "");
    EXPECT_EQ(serial::device_for_port(1), "/dev/ttyS0");
}

struct BuiltinCase {
    int port;
    std::optional<std::string> device;
    friend std::ostream& operator<<(std::ostream& out, const BuiltinCase& c) {
        return out << "COM" << c.port << " -> " << c.device.value_or("none");
    }
};

class BuiltinTable : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinTable, MapsNumberToDevice) {
    OpenWorld world;
    EXPECT_EQ(serial::device_for_port(GetParam().port), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    ComPorts, BuiltinTable,
    ::testing::Values(BuiltinCase{1, "/dev/ttyS0"}, BuiltinCase{32, "/dev/ttyS31"},
                      BuiltinCase{33, "/dev/ttyUSB0"}, BuiltinCase{64, "/dev/ttyUSB31"},
                      BuiltinCase{65, "/dev/ttyACM0"}, BuiltinCase{96, "/dev/ttyACM31"},
                      BuiltinCase{97, std::nullopt}, BuiltinCase{255, std::nullopt}),
    [](const auto& info) { return "COM" + std::to_string(info.param.port); });

class BadPortNumber : public ::testing::TestWithParam<int> {};

// Even with a link of that name in the folder, a number outside 1..255 never opens, and every
// operation on it fails without touching anything.
TEST_P(BadPortNumber, NeverOpens) {
    const int port = GetParam();
    test_support::PtyPair pty;
    PortFolder ports;
    ports.link(port, pty.slave_path());
    const int fds_before = test_support::open_fd_count();

    EXPECT_EQ(serial::device_for_port(port), std::nullopt);
    EXPECT_LT(OpenComConfig(port, "", 9600, kParityEven, 8, 1, 512, 512), 0);
    EXPECT_FALSE(serial::is_open(port));
    EXPECT_LT(serial::port_timeout(port), 0);
    EXPECT_LT(SetComTime(port, 0.2), 0);
    EXPECT_LT(FlushInQ(port), 0);
    EXPECT_LT(FlushOutQ(port), 0);
    EXPECT_LT(ComWrtByte(port, 0x55), 0);
    EXPECT_LT(ComRdByte(port), 0);
    EXPECT_LT(GetOutQLen(port), 0);
    EXPECT_LT(CloseCom(port), 0);
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(ComPorts, BadPortNumber, ::testing::Values(0, -1, 256, INT_MIN, INT_MAX),
                         [](const auto& info) {
                             const std::string n = std::to_string(info.param);
                             return n[0] == '-' ? "minus" + n.substr(1) : n;
                         });

}  // namespace
