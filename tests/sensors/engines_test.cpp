// The engines behind the window's operations and the command line, called as a front end
// calls them: typed arguments, typed results, an observer that hears each step in order. No
// window, no session; a scripted sensor on a real pseudo-terminal.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/frame.h"
#include "ravo/frame.h"
#include "sensors/program_address.h"
#include "sensors/protocol_switch.h"
#include "sensors/read.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;
using test_support::Script;
using test_support::ScriptedPeer;

// Runs read_all, program_address and both protocol switches against a peer that plays the sensor
// at the far end of a pseudo-terminal. The fixture ties port 7 to that terminal; each test starts
// its peer before calling the engine, which waits for replies, and waits for or stops the peer
// before examining the bytes it received. The logging observers turn callbacks into strings, so
// comparing one vector checks content, order and the absence of further events.
constexpr int kPort = 7;

// The span takes its length from the view, so no terminating zero enters the frame.
Bytes ravo_frame(std::string_view text) {
    return ravo::build_frame(0, 0,
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Carries a single register, matching requests that ask for a count of one.
Bytes reply_of(uint8_t address, uint16_t value) {
    return modbus::build_read_reply(address, std::vector<uint16_t>{value});
}

class Engines : public ::testing::Test {
  protected:
    // The link must exist before an engine opens the port, so it is made ahead of every test body.
    void SetUp() override { ports_.link(kPort, pty_.slave_path()); }

    // The line's time-out is not what these tests are about.
    modbus::LineSettings line_{.port = kPort, .parity = modbus::Parity::kEven, .timeout = 0.2};
    // Declared before ports_, and so destroyed after it: the terminal outlives the folder that
    // refers to it.
    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
};

// What an observer of read_all heard, in order.
class ReadLog : public sensors::ReadObserver {
  public:
    void reading(const sensors::Quantity& q, std::size_t index, std::size_t count) override {
        // index counts from zero; the log shows it from one, so the first of four reads "1/4".
        events.push_back("reading " + std::string(q.name) + " " + std::to_string(index + 1) + "/" +
                         std::to_string(count));
    }
    void request_sent(std::span<const uint8_t> request) override {
        // Only the length is logged. A Modbus read request has 8 bytes: address, function, two for
        // the start, two for the count and two for the CRC.
        events.push_back("sent " + std::to_string(request.size()));
    }
    void read(const sensors::QuantityReading& r) override {
        events.push_back("read " + std::string(r.quantity->name) + " " +
                         modbus::to_string(r.result.outcome));
    }
    std::vector<std::string> events;
};

// Register 0 answers with a broken CRC, register 1 with an exception and register 2 not at all.
// The first two show that something is on the line, so reading goes on; the silence ends it, and
// the fourth entry stays in the result marked as not attempted.
TEST_F(Engines, ReadAllGoesOnPastARefusalAndStopsAtSilence) {
    // KV42: temperature (0), vwc (1), permittivity (2), counts (3). The sensor refuses vwc,
    // answers permittivity with a bad CRC and never answers counts... but a silence before
    // counts ends the read: permittivity is the silent one here.
    std::atomic<int> asked{0};
    ScriptedPeer peer(
        pty_, Script().serve_modbus([&asked](const modbus::Request& req) -> std::optional<Bytes> {
            ++asked;
            switch (req.start) {
                case 0: {
                    Bytes bad = reply_of(req.address, 12100);
                    // Inverting the last byte spoils the CRC but keeps the length, so the outcome
                    // is a bad CRC and not a short reply.
                    bad.back() ^= 0xFF;
                    return bad;
                }
                case 1: {
                    // Function 3 is the register read being refused; code 2 is Modbus's illegal
                    // data address.
                    const auto e = modbus::build_exception(req.address, 3, 2);
                    return Bytes(e.begin(), e.end());
                }
                case 2:
                    return std::nullopt;
                // Register 3 would be answered if asked, so the count of 3 shows that no request
                // was made for it.
                default:
                    return reply_of(req.address, 7);
            }
        }));
    const sensors::SensorType& kv42 = *sensors::find_type("KV42");
    ReadLog log;
    const std::vector<sensors::QuantityReading> r = sensors::read_all(line_, 1, kv42, &log);
    peer.stop();

    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].result.outcome, modbus::Outcome::kBadCrc);
    EXPECT_EQ(r[1].result.outcome, modbus::Outcome::kException);
    EXPECT_EQ(r[2].result.outcome, modbus::Outcome::kNoReply);
    EXPECT_TRUE(r[0].attempted && r[1].attempted && r[2].attempted);
    EXPECT_FALSE(r[3].attempted) << "nothing is asked once nobody answered";
    EXPECT_FALSE(r[3].has_value());
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "reading temperature 1/4", "sent 8", "read temperature bad CRC",
                              "reading vwc 2/4", "sent 8", "read vwc exception",
                              "reading permittivity 3/4", "sent 8", "read permittivity no reply"}));
}

TEST_F(Engines, ReadAllReadsEveryValueAndAStopEndsItBetweenTwo) {
    ScriptedPeer peer(pty_, Script().serve_modbus([](const modbus::Request& req) {
        // Each register gets its own value, 102 for register 2 for instance, so a reading filed
        // under the wrong quantity would fail.
        return std::optional<Bytes>(reply_of(req.address, static_cast<uint16_t>(100 + req.start)));
    }));
    const sensors::SensorType& gx4 = *sensors::find_type("GX4");
    std::vector<sensors::QuantityReading> r = sensors::read_all(line_, 1, gx4);
    ASSERT_EQ(r.size(), 4u);
    for (const sensors::QuantityReading& reading : r) {
        ASSERT_TRUE(reading.has_value()) << reading.quantity->name;
        EXPECT_EQ(*reading.raw, 100 + reading.quantity->reg);
    }

    // A stop asked while the second value is read: the third is not asked.
    std::stop_source stop;
    class StopAfterSecond : public sensors::ReadObserver {
      public:
        explicit StopAfterSecond(std::stop_source& s) : stop_(s) {}
        void read(const sensors::QuantityReading& r) override {
            // The stop is requested from inside the callback, after the second value has arrived.
            // That value is kept, and the token is honoured before the next request; the result
            // still has entries for the quantities left out.
            if (r.quantity->reg == 1) {
                stop_.request_stop();
            }
        }

      private:
        std::stop_source& stop_;
    } observer(stop);
    r = sensors::read_all(line_, 1, gx4, &observer, stop.get_token());
    EXPECT_TRUE(r[0].has_value() && r[1].has_value());
    EXPECT_FALSE(r[2].attempted || r[3].attempted);
}

TEST_F(Engines, ProgramAddressWritesTheAddressRegisterAndTakesTheEcho) {
    // Address 5, function 6 (write one register), register 4, value 0x000C = 12, then the CRC. The
    // request goes to the old address, and Modbus confirms such a write by repeating it, so the
    // same bytes serve as the reply.
    const Bytes request{0x05, 0x06, 0x00, 0x04, 0x00, 0x0C, 0xC9, 0x8A};
    ScriptedPeer peer(pty_, Script().read_modbus_request().send(request));
    const modbus::Result r = sensors::program_address(line_, 5, 12);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(0), request);
    EXPECT_TRUE(r.accepted()) << modbus::to_string(r.outcome);
}

// What an observer of a protocol switch heard, in order.
class SwitchLog : public sensors::SwitchObserver {
  public:
    void ravo_answered(const ravo::Result& a) override {
        events.push_back("answered " + std::string(ravo::to_string(a.outcome)) + " " + a.text);
    }
    void keyword_sent(const modbus::SendResult& s) override {
        events.push_back("keyword " + std::to_string(s.written));
    }
    void probing_again() override { events.push_back("probing again"); }
    void request_sent(std::span<const uint8_t> request) override {
        events.push_back("sent " + std::to_string(request.size()));
    }
    std::vector<std::string> events;
};

// The peer takes the probe and stays silent, which leaves the keyword as the next step, and that
// needs an address. Comparing everything received with the probe alone shows that nothing followed
// it.
TEST_F(Engines, ToRavoWithoutAnAddressStopsAfterTheProbe) {
    ScriptedPeer peer(pty_, Script().read_bytes(ravo_frame("GetFirmwareVersion!").size()));
    SwitchLog log;
    const sensors::SwitchResult r = sensors::switch_to_ravo(line_, std::nullopt, &log);
    ASSERT_TRUE(peer.wait_done());
    peer.stop();
    EXPECT_EQ(r.outcome, sensors::SwitchOutcome::kNoAddress);
    EXPECT_FALSE(r.keyword.has_value()) << "the keyword must not go to an address never given";
    EXPECT_EQ(peer.received(), ravo_frame("GetFirmwareVersion!"));
    // Neither the first probe nor its silence is reported to the observer.
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Engines, ToRavoSendsTheKeywordThenProbesAgain) {
    // Address 1, function 0x10 (write several registers), start 5, two registers, four data bytes
    // spelling RAVO in ASCII, then the CRC: 13 bytes, the number the log expects.
    const Bytes keyword{0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04,
                        0x52, 0x41, 0x56, 0x4F, 0x0D, 0x68};
    const Bytes probe = ravo_frame("GetFirmwareVersion!");
    // The first probe gets no answer, which is what makes the engine send the keyword. The keyword
    // gets none either; only the second probe is answered, and that decides the outcome.
    ScriptedPeer peer(pty_, Script()
                                .read_bytes(probe.size())
                                .read_bytes(keyword.size())
                                .read_bytes(probe.size())
                                .send(ravo_frame("FW 1.0")));
    SwitchLog log;
    const sensors::SwitchResult r = sensors::switch_to_ravo(line_, 1, &log);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.reads().at(1), keyword);
    EXPECT_EQ(r.outcome, sensors::SwitchOutcome::kSwitched);
    EXPECT_EQ(r.ravo.text, "FW 1.0");
    EXPECT_EQ(log.events, (std::vector<std::string>{"keyword 13", "probing again"}));
}

// The text arrives as a valid Ravo answer but does not settle the switch, so a Modbus read
// follows. Its good reply proves the sensor already speaks Modbus, hence kAlreadyThere.
TEST_F(Engines, ToModbusChecksWithAReadWhenTheAnswerIsNotTheConfirmation) {
    ScriptedPeer peer(pty_, Script()
                                .read_bytes(ravo_frame("SwitchToModbus!").size())
                                .send(ravo_frame("Modbus on\n"))
                                .read_modbus_request()
                                .send(reply_of(3, 3)));
    SwitchLog log;
    const sensors::SwitchResult r = sensors::switch_to_modbus(line_, 3, &log);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(r.outcome, sensors::SwitchOutcome::kAlreadyThere);
    ASSERT_TRUE(r.check.has_value());
    // Address 3, function 3, register 6, count 1 and the CRC: the 8 bytes behind "sent 8" in the
    // log.
    EXPECT_EQ(r.check->request, (Bytes{0x03, 0x03, 0x00, 0x06, 0x00, 0x01, 0x65, 0xE9}));
    EXPECT_EQ(log.events, (std::vector<std::string>{"answered ok Modbus on\n", "sent 8"}));
}

}  // namespace
