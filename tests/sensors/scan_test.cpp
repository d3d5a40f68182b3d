// The address scan as a library, the way the find sensor window calls it: progress
// before each address and a stop from the callback, an answer that is not repeated, a line
// that fails part-way. The simulator or a scripted sensor sits on a real pseudo-terminal; the
// program's own output is tested in scan_cli_test.

#include "sensors/scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <vector>

#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "tests/sim/running_sim.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"
#include "tests/support/write_fault.h"

namespace {

using sensors::ScanEnd;
using test_support::Bytes;

constexpr int kPort = 6;
// Wide enough for a simulator thread on a loaded machine, narrow enough to keep tests short.
constexpr double kWindow = 0.03;
// The confirmation's time-out is not what these tests are about.
constexpr double kShortTimeout = 0.3;

// The Ravo probe's frame: 11 header bytes, "GetFirmwareVersion!", 2 CRC bytes; then 8 bytes a
// Modbus request.
constexpr int kRavoProbeBytes = 11 + 19 + 2;
constexpr int kRequestBytes = 8;

sensors::ScanSettings settings(unsigned first, unsigned last) {
    return {.port = kPort,
            .first = first,
            .last = last,
            .reply_window = kWindow,
            .timeout = kShortTimeout};
}

std::vector<unsigned> addresses(const sensors::ScanResult& r) {
    std::vector<unsigned> out;
    for (const sensors::FoundSensor& f : r.found) {
        out.push_back(f.address);
    }
    return out;
}

Bytes reply_of(uint8_t address, uint16_t value) {
    return modbus::build_read_reply(address, std::vector<uint16_t>{value});
}

TEST(Scan, ProgressComesBeforeEachAddressAndAStopEndsTheScanThere) {
    test_support::PortFolder ports;
    sim_test::RunningSim sim({"--sensor", "KV42@3", "--set", "3:0=12100"});
    ports.link(kPort, sim.device());

    const struct {
        const char* what;
        std::optional<unsigned> stop_at;
        ScanEnd end;
        unsigned probed;
        std::vector<std::size_t> found_before;  // as each address's progress told it
    } cases[] = {
        {"to the end", std::nullopt, ScanEnd::kDone, 6, {0, 0, 0, 1, 1, 1}},
        {"stopped before address 5", 5, ScanEnd::kStopped, 4, {0, 0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<sensors::ScanProgress> told;
        std::vector<std::vector<unsigned>> listed;  // the sensors each call showed, by address
        std::stop_source stop;
        const sensors::ScanResult r = sensors::scan(
            settings(1, 6),
            [&](const sensors::ScanProgress& p) {
                told.push_back(p);
                listed.emplace_back();
                for (const sensors::FoundSensor& f : p.listed) {
                    listed.back().push_back(f.address);
                }
                if (p.address == c.stop_at) {
                    stop.request_stop();
                }
            },
            stop.get_token());
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.probed, c.probed);
        EXPECT_EQ(addresses(r), std::vector<unsigned>{3});
        EXPECT_EQ(r.found.at(0).reply, reply_of(3, 12100));
        EXPECT_FALSE(r.ravo_firmware);
        ASSERT_EQ(told.size(), c.found_before.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].address, i + 1);
            EXPECT_EQ(told[i].found, c.found_before[i]) << told[i].address;
            EXPECT_EQ(listed[i],
                      told[i].found == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{3})
                << told[i].address;
            EXPECT_GT(told[i].seconds_left, 0) << told[i].address;
        }
        EXPECT_FALSE(serial::is_open(kPort));
    }
}

TEST(Scan, AnAnswerThatIsNotRepeatedIsNotListed) {
    test_support::PtyPair pty;
    test_support::PortFolder ports;
    ports.link(kPort, pty.slave_path());
    // Address 5 answers once, as a burst of noise that happens to look like a reply would;
    // address 7 is a sensor and answers every time.
    int asked_5 = 0;
    test_support::ScriptedPeer peer(
        pty, test_support::Script().serve_modbus(
                 [&asked_5](const modbus::Request& q) -> std::optional<Bytes> {
                     if (q.address == 5 && asked_5++ == 0) {
                         return reply_of(5, 1);
                     }
                     if (q.address == 7) {
                         return reply_of(7, 2);
                     }
                     return std::nullopt;
                 }));
    const sensors::ScanResult r = sensors::scan(settings(4, 8));
    peer.stop();
    EXPECT_EQ(r.end, ScanEnd::kDone);
    EXPECT_EQ(addresses(r), std::vector<unsigned>{7});
    EXPECT_EQ(r.found.at(0).reply, reply_of(7, 2));
    EXPECT_EQ(r.probed, 5u);
    const auto request_5 = modbus::build_request(5, modbus::kReadHoldingRegisters, 0, 1);
    int requests_to_5 = 0;
    for (const Bytes& read : peer.reads()) {
        requests_to_5 += read == Bytes(request_5.begin(), request_5.end()) ? 1 : 0;
    }
    EXPECT_EQ(requests_to_5, 2) << "asked, then asked again to confirm";
    EXPECT_FALSE(serial::is_open(kPort));
}

TEST(Scan, ARequestThatDoesNotGoOutEndsTheScanWithThePortClosed) {
    test_support::PtyPair pty;
    test_support::PortFolder ports;
    const std::string link = ports.link(kPort, pty.slave_path());
    test_support::ScriptedPeer peer(pty, test_support::Script());
    // The first byte of the request to the third address.
    test_support::WriteFault fault(link, kRavoProbeBytes + 2 * kRequestBytes + 1);
    const sensors::ScanResult r = sensors::scan(settings(10, 20));
    EXPECT_EQ(r.end, ScanEnd::kLineFailed);
    EXPECT_EQ(r.failed_at, 12u);
    EXPECT_EQ(r.probed, 3u);
    EXPECT_TRUE(r.found.empty());
    EXPECT_FALSE(serial::is_open(kPort));
}

}  // namespace
