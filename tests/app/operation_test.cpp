// The operation runner without a window: one connection to a device server for each operation,
// however many exchanges it makes, closed when the operation ends.

#include "app/operation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <thread>

#include "app/session.h"
#include "modbus/frame.h"
#include "modbus/master.h"
#include "platform/serial/serial.h"
#include "platform/serial/tcp_port.h"
#include "tests/support/headless_ui.h"
#include "tests/support/one_client_server.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;

constexpr int kPort = 6;

TEST(OperationOnADeviceServer, SharesOneConnectionAndClosesItAtTheEnd) {
    ASSERT_EQ(test_support::start_headless_ui(), 0);
    test_support::PortFolder ports;
    test_support::OneClientServer server([](const modbus::Request& req) {
        const uint16_t value = 21;
        return std::optional<Bytes>(modbus::build_read_reply(req.address, std::span(&value, 1)));
    });
    const std::string lock = ports.server(kPort, server.url());

    const modbus::LineSettings line{.port = kPort, .timeout = 1.0};
    bool answered = false;
    ASSERT_TRUE(app::run_operation(test_support::session(), "Read all", [&] {
        // The operations close the port after each exchange, as on a terminal.
        answered = modbus::read_register(line, 1, 0).ok() && modbus::read_register(line, 1, 1).ok();
        return answered;
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(serial::kept_connections(), 0);
    EXPECT_FALSE(serial::lock_is_held(lock)) << "the operation's end left the port held";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.serving() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(server.serving()) << "the connection outlived the operation";
}

}  // namespace
