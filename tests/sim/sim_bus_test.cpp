// The simulated sensors as pure logic: the bytes that go in, the bytes that come out. The
// request and reply vectors are the ones the tool's own documentation gives, so the simulator
// and the tool are checked against the same independent numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modbus/frame.h"
#include "ravo/frame.h"
#include "sim/bus.h"
#include "sim/options.h"

namespace {

using sim::Bus;
using sim::Bytes;
using sim::Exchange;

// Parses the options as the simulator's command line would. Without --seed the bus gets seed 1, so
// that runs start from the same seed.
Bus make_bus(const std::vector<std::string>& options) {
    const sim::SimConfig c = sim::parse_options(options);
    return Bus(sim::make_sensors(c), c.faults, c.seed.value_or(1));
}

// The one reply a request gets, or nothing when the line stays silent.
std::optional<Bytes> ask(Bus& bus, const Bytes& request, double seconds = 0) {
    std::vector<Exchange> done = bus.receive(request, seconds);
    // Some exchanges are reported only once the line falls silent, such as a request cut short, so
    // both calls are needed to see everything a request leads to.
    std::vector<Exchange> rest = bus.line_silent(seconds);
    done.insert(done.end(), rest.begin(), rest.end());
    std::optional<Bytes> reply;
    for (Exchange& e : done) {
        // Exchanges without a reply are passed over, so a refused or ignored frame ends as
        // nullopt, just like no exchange at all.
        if (e.reply) {
            EXPECT_FALSE(reply) << "two replies to one request";
            reply = std::move(e.reply);
        }
    }
    return reply;
}

// The two fields follow the function: register and count for function 3, register and value for
// function 6. request(1, 3, 0, 1) asks sensor 1 for one register from 0.
Bytes request(unsigned address, unsigned function, unsigned field1, unsigned field2) {
    auto r = modbus::build_request(address, function, field1, field2);
    return {r.begin(), r.end()};
}

Bytes ravo_frame(const std::string& text) {
    return ravo::build_frame(0, 0, Bytes(text.begin(), text.end()));
}

std::string ravo_text(const Bytes& frame) {
    ravo::ParseResult r = ravo::parse_frame(frame);
    // EXPECT, not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string. After a failed parse the caller still gets whatever payload there
    // was.
    EXPECT_EQ(r.status, ravo::ParseStatus::kComplete);
    return {r.payload.begin(), r.payload.end()};
}

// Function 16 to address 1: from register 5, two registers in four bytes, 0x5241 and 0x564F, which
// are the letters RAVO, then the CRC.
const Bytes kRavoKeywordRequest = {0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04,
                                   0x52, 0x41, 0x56, 0x4F, 0x0D, 0x68};

struct ModbusCase {
    const char* what;
    Bytes request;
    // nullopt means that the line must stay silent, which differs from an exception reply.
    std::optional<Bytes> reply;
};

TEST(SimBus, ModbusRequestsGetTheRepliesOfTheRegisterMap) {
    // Refusals carry the function with its top bit set, 0x83 for 3, and a code: 1 for the
    // function, 2 for the register, 3 for the value or count. Registers 3 to 5 are refused as a
    // whole, although register 3 alone can be read.
    const ModbusCase cases[] = {
        {"worked example: KV42 temperature 21.00", request(1, 3, 0, 1),
         Bytes{0x01, 0x03, 0x02, 0x2F, 0x44, 0xA4, 0x47}},
        {"several registers at once", request(1, 3, 2, 2),
         modbus::build_read_reply(1, std::vector<uint16_t>{1530, 1849})},
        {"register 6 reads the address back", request(1, 3, 6, 1),
         modbus::build_read_reply(1, std::vector<uint16_t>{1})},
        {"a register the KV42 has not", request(1, 3, 7, 1), Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}},
        {"a range running past the held registers", request(1, 3, 3, 3),
         modbus::build_exception(1, 3, 2)},
        {"no registers asked for", request(1, 3, 0, 0), modbus::build_exception(1, 3, 3)},
        {"a function it has not", request(1, 4, 0, 1), modbus::build_exception(1, 4, 1)},
        {"function 6 on a measurement register", request(1, 6, 0, 5),
         modbus::build_exception(1, 6, 2)},
        {"an address no sensor can take", request(1, 6, 4, 248), modbus::build_exception(1, 6, 3)},
        {"another address", request(2, 3, 0, 1), std::nullopt},
        {"broadcast", request(0, 3, 0, 1), std::nullopt},
        {"a bad CRC", Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B}, std::nullopt},
        {"a Ravo frame to a sensor in Modbus mode", ravo_frame("GetFirmwareVersion!"),
         std::nullopt},
    };
    for (const ModbusCase& c : cases) {
        // A fresh bus for each case keeps a write or a mode change from reaching the next one. The
        // three values are pinned so that replies can be compared byte by byte; raw 12100 is 12100
        // / 100 - 100 = 21.00.
        Bus bus = make_bus({"--set", "1:0=12100", "--set", "1:2=1530", "--set", "1:3=1849"});
        EXPECT_EQ(ask(bus, c.request), c.reply) << c.what;
    }
}

TEST(SimBus, EverySensorTypeHoldsTheRegistersOfItsMapWithPlausibleValues) {
    struct Quantity {
        unsigned reg;
        double low, high;  // shown value, after the tool's conversion
        // A plain function pointer is enough because the lambdas below capture nothing.
        double (*shown)(unsigned raw);
    };
    // The offset of 100 lets an unsigned register hold temperatures below zero. The range 0 to 35
    // used below is raw 10000 to 13500.
    auto temperature = [](unsigned raw) { return raw / 100.0 - 100.0; };
    auto hundredths = [](unsigned raw) { return raw / 100.0; };
    auto tenths = [](unsigned raw) { return raw / 10.0; };
    auto whole = [](unsigned raw) { return static_cast<double>(raw); };
    struct TypeCase {
        const char* type;
        std::vector<Quantity> quantities;
    };
    const TypeCase types[] = {
        {"QD8",
         {{0, 0, 35, temperature},
          {50, 5, 50, hundredths},
          {51, 5, 50, hundredths},
          {52, 5, 50, hundredths},
          {53, 5, 50, hundredths},
          {54, 5, 50, hundredths},
          {60, 500, 3000, whole},
          {61, 500, 3000, whole},
          {62, 500, 3000, whole},
          {63, 500, 3000, whole},
          {64, 500, 3000, whole}}},
        {"KV42",
         {{0, 0, 35, temperature},
          {1, 5, 50, hundredths},
          {2, 2, 40, hundredths},
          {3, 100, 10000, whole}}},
        {"Bellwick", {{0, 0, 35, temperature}, {1, 5, 50, hundredths}, {3, 100, 10000, whole}}},
        {"LW3", {{0, 0, 35, temperature}}},
        {"HN6", {{0, 1, 10000, whole}}},
        {"GX4",
         {{0, 0, 35, temperature},
          {1, 10, 5000, whole},
          {2, 10, 5000, whole},
          {10, 1, 5000, tenths}}},
        {"RB9", {{0, 0, 35, temperature}, {6, 10, 95, hundredths}}},
    };
    for (const TypeCase& t : types) {
        // No --set here: a pinned value would defeat the check that readings drift.
        Bus bus = make_bus({"--sensor", std::string(t.type) + "@9"});
        for (const Quantity& q : t.quantities) {
            bool moved = false;
            std::optional<unsigned> first;
            // Over a quarter of an hour every value stays plausible and at least drifts.
            for (double seconds = 0; seconds <= 900; seconds += 150) {
                // The time is handed in rather than waited for, so seven reads from 0 to 900
                // seconds take no real time.
                std::optional<Bytes> reply = ask(bus, request(9, 3, q.reg, 1), seconds);
                // One register makes seven bytes: address, function, byte count, two of data and
                // two of CRC. ASSERT ends the test here, before a missing reply could be
                // dereferenced below.
                ASSERT_TRUE(reply && reply->size() == 7) << t.type << " register " << q.reg;
                // The data starts at offset 3, high byte first.
                const unsigned raw = modbus::be16(*reply, 3);
                EXPECT_GE(q.shown(raw), q.low) << t.type << " register " << q.reg;
                EXPECT_LE(q.shown(raw), q.high) << t.type << " register " << q.reg;
                // Compared with the first reading, not the previous one, and kept once true, so a
                // value that drifts away and comes back still counts as moved.
                moved = moved || (first && *first != raw);
                first = first.value_or(raw);
            }
            EXPECT_TRUE(moved) << t.type << " register " << q.reg << " never changes";
        }
        // A register of no quantity of this type is refused.
        EXPECT_EQ(ask(bus, request(9, 3, 20, 1)), modbus::build_exception(9, 3, 2)) << t.type;
    }
}

TEST(SimBus, OnlyTheAddressedSensorAnswers) {
    // Different pinned values show which sensor replied, beyond the address in the reply.
    Bus bus = make_bus(
        {"--sensor", "KV42@1", "--sensor", "RB9@2", "--set", "1:0=11111", "--set", "2:0=12222"});
    EXPECT_EQ(ask(bus, request(1, 3, 0, 1)),
              modbus::build_read_reply(1, std::vector<uint16_t>{11111}));
    EXPECT_EQ(ask(bus, request(2, 3, 0, 1)),
              modbus::build_read_reply(2, std::vector<uint16_t>{12222}));
    // No sensor has address 3, so nobody answers, not even with an exception.
    EXPECT_EQ(ask(bus, request(3, 3, 0, 1)), std::nullopt);
}

TEST(SimBus, AnAddressWriteIsEchoedFromTheOldAddressAndThenTheNewOneAnswers) {
    Bus bus = make_bus({"--set", "1:0=12100"});
    // Function 6 writes the value 2 to register 4, the one that sets the address. Register 6, read
    // further down, reports it.
    const Bytes write = {0x01, 0x06, 0x00, 0x04, 0x00, 0x02, 0x49, 0xCA};
    // The echo equals the request, address 1 included, so the change takes effect only after the
    // reply is formed.
    EXPECT_EQ(ask(bus, write), write);
    EXPECT_EQ(ask(bus, request(1, 3, 0, 1)), std::nullopt);
    EXPECT_EQ(ask(bus, request(2, 3, 6, 1)), modbus::build_read_reply(2, std::vector<uint16_t>{2}));
    // The pinned value belongs to the sensor and moves with it to the new address.
    EXPECT_EQ(ask(bus, request(2, 3, 0, 1)),
              modbus::build_read_reply(2, std::vector<uint16_t>{12100}));
}

TEST(SimBus, BroadcastWritesAreCarriedOutButNotAnswered) {
    Bus bus = make_bus({});
    // Address 0 reaches the sensor without an answer, so only a read at the new address 7 can show
    // that the write took place.
    EXPECT_EQ(ask(bus, request(0, 6, 4, 7)), std::nullopt);
    EXPECT_TRUE(ask(bus, request(7, 3, 6, 1)));
}

TEST(SimBus, TheKeywordSwitchesToRavoAndSwitchToModbusSwitchesBack) {
    Bus bus = make_bus({"--firmware", "KV42 v2.14 test"});
    // The reply to function 16 repeats the start register and the count but not the data, hence
    // eight bytes against the thirteen of the request.
    EXPECT_EQ(ask(bus, kRavoKeywordRequest),
              (Bytes{0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x51, 0xC9}));
    // Now in Ravo: Modbus goes unanswered, Ravo commands are answered.
    EXPECT_EQ(ask(bus, request(1, 3, 0, 1)), std::nullopt);
    std::optional<Bytes> firmware = ask(bus, ravo_frame("GetFirmwareVersion!"));
    ASSERT_TRUE(firmware);
    EXPECT_EQ(ravo_text(*firmware), "KV42 v2.14 test");
    // An unknown command is answered with text that quotes it, and leaves the sensor in Ravo mode:
    // the next command still gets a Ravo reply.
    std::optional<Bytes> unknown = ask(bus, ravo_frame("Reboot!"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(ravo_text(*unknown), "Unknown command: Reboot!");
    std::optional<Bytes> on = ask(bus, ravo_frame("SwitchToModbus!"));
    ASSERT_TRUE(on);
    // The confirmation still comes as a Ravo frame; Modbus applies from the next request on.
    EXPECT_EQ(*on, ravo_frame("Modbus on"));
    EXPECT_TRUE(ask(bus, request(1, 3, 0, 1)));
    EXPECT_EQ(ask(bus, ravo_frame("GetFirmwareVersion!")), std::nullopt);
}

TEST(SimBus, AKeywordOtherThanRavoIsRefused) {
    Bus bus = make_bus({});
    // Only the last byte differs from the accepted keyword, 0x41 in place of 0x4F, so a check of
    // the first register alone would let it through.
    const std::vector<uint16_t> other = {0x5241, 0x5641};
    EXPECT_EQ(ask(bus, modbus::build_write_multiple_request(1, 5, other)),
              modbus::build_exception(1, 16, 3));
    // The refused keyword must leave the sensor in Modbus mode.
    EXPECT_TRUE(ask(bus, request(1, 3, 0, 1)));
}

TEST(SimBus, WithSeveralSensorsInRavoModeTheFirstOneAnswers) {
    Bus bus = make_bus({"--mode", "ravo", "--sensor", "GX4@4", "--sensor", "LW3@5"});
    std::optional<Bytes> reply = ask(bus, ravo_frame("GetFirmwareVersion!"));
    ASSERT_TRUE(reply);
    // The first sensor is the first in option order, the GX4. A reply from the LW3 as well would
    // fail inside ask().
    EXPECT_EQ(ravo_text(*reply), sim::default_firmware(sim::SensorType::kGX4));
}

TEST(SimBus, RequestsArrivingInPiecesAreAnsweredOnce) {
    Bus bus = make_bus({"--set", "1:0=12100"});
    const Bytes r = request(1, 3, 0, 1);
    std::vector<Exchange> done;
    for (uint8_t b : r) {
        // No silence is signalled between the bytes, so the bus has to keep the partial frame from
        // one call to the next and recognise its end by itself.
        for (Exchange& e : bus.receive(Bytes{b}, 0)) {
            done.push_back(std::move(e));
        }
    }
    // ASSERT, since done[0] is read next. Seven partial calls must have reported nothing.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].request, r);
    EXPECT_TRUE(done[0].reply);
    // Two requests back to back in one read are two exchanges.
    std::vector<Exchange> two = bus.receive(Bytes{r.begin(), r.end()}, 0);
    const auto second = bus.receive(Bytes{r.begin(), r.end()}, 0);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(two.size(), 2u);
}

TEST(SimBus, AfterABadFrameNothingIsAnsweredUntilTheLineFallsSilent) {
    Bus bus = make_bus({});
    Bytes bad = request(1, 3, 0, 1);
    // Index 7 is the last CRC byte of the eight-byte request; flipping one bit is enough to spoil
    // it.
    bad[7] ^= 1;
    const Bytes good = request(1, 3, 0, 1);
    Bytes both = bad;
    both.insert(both.end(), good.begin(), good.end());
    // The good request follows with no silence in between, so it is lost along with the bad one.
    for (const Exchange& e : bus.receive(both, 0)) {
        EXPECT_FALSE(e.reply);
    }
    for (const Exchange& e : bus.line_silent(0)) {
        EXPECT_FALSE(e.reply);
    }
    EXPECT_TRUE(ask(bus, good));
    // A request cut short is dropped at the silence, and the next one is answered.
    EXPECT_TRUE(bus.receive(Bytes(good.begin(), good.begin() + 5), 0).empty());
    // at(0) also requires that the five stray bytes are reported as an exchange; if none were, it
    // would throw and fail the test.
    EXPECT_FALSE(bus.line_silent(0).at(0).reply);
    EXPECT_TRUE(ask(bus, good));
}

TEST(SimBus, FaultsSpoilRepliesAsNamed) {
    const Bytes good = {0x01, 0x03, 0x02, 0x2F, 0x44, 0xA4, 0x47};
    Bytes bad_crc = good;
    // Inverts the last CRC byte, 0x47 to 0xB8, and leaves the data intact.
    bad_crc[6] ^= 0xFF;
    Bytes garbage = {0x00, 0xFF, 0x3C};
    garbage.insert(garbage.end(), good.begin(), good.end());
    // A fault may carry a probability after a colon: silent:0 never strikes, so the good reply is
    // expected, while a bare name strikes on the single request made here.
    const struct {
        const char* fault;
        std::optional<Bytes> reply;
    } cases[] = {
        {"silent", std::nullopt},
        {"bad-crc", bad_crc},
        {"short", Bytes(good.begin(), good.begin() + 4)},
        {"garbage-prefix", garbage},
        {"exception", modbus::build_exception(1, 3, 4)},
        {"wrong-address", modbus::build_read_reply(2, std::vector<uint16_t>{12100})},
        // The lies: a correct CRC on a reply that does not answer the request.
        {"wrong-function", Bytes{0x01, 0x04, 0x02, 0x2F, 0x44, 0xA5, 0x33}},
        {"wrong-byte-count", Bytes{0x01, 0x03, 0x04, 0x2F, 0x44, 0x44, 0x46}},
        {"wrong-echo", good},  // a read has no echo to lie about
        {"silent:0", good},
    };
    for (const auto& c : cases) {
        Bus bus = make_bus({"--set", "1:0=12100", "--fault", c.fault});
        EXPECT_EQ(ask(bus, request(1, 3, 0, 1)), c.reply) << c.fault;
    }
    // A write's echo lies about the value, the reply to a multiple write about the count; the
    // lies about a read leave a write's reply alone.
    const struct {
        const char* fault;
        Bytes request;
        // Echoes have the shape of a request, an address, a function, two fields and a CRC, so
        // request() builds them too. With wrong-echo the written value 2 comes back as 3, and so
        // does the count of two registers.
        Bytes reply;
    } writes[] = {
        {"wrong-echo", request(1, 6, 4, 2), request(1, 6, 4, 3)},
        {"wrong-echo",
         modbus::build_write_multiple_request(1, 5, std::vector<uint16_t>{0x5241, 0x564F}),
         request(1, 16, 5, 3)},
        {"wrong-function", request(1, 6, 4, 2), request(1, 7, 4, 2)},
        {"wrong-byte-count", request(1, 6, 4, 2), request(1, 6, 4, 2)},
    };
    for (const auto& w : writes) {
        Bus bus = make_bus({"--fault", w.fault});
        EXPECT_EQ(ask(bus, w.request), w.reply) << w.fault;
    }
    // A fault does not stop the sensor from doing what it was asked.
    Bus bus = make_bus({"--fault", "silent"});
    EXPECT_EQ(ask(bus, request(1, 6, 4, 2)), std::nullopt);
    // Read from the sensor itself, because with this fault a request to the new address would go
    // unanswered too.
    EXPECT_EQ(bus.sensors().at(0).address(), 2);
}

TEST(SimBus, RavoRepliesTakeTheFaultsThatApplyToThem) {
    const Bytes good = ravo_frame("KV42 firmware 2.14");
    // These two faults leave a Ravo reply as it is, so the normal firmware text is expected in
    // full.
    for (const char* fault : {"exception", "wrong-address"}) {
        Bus bus = make_bus({"--mode", "ravo", "--fault", fault});
        EXPECT_EQ(ask(bus, ravo_frame("GetFirmwareVersion!")), good) << fault;
    }
    Bus bus = make_bus({"--mode", "ravo", "--fault", "bad-crc"});
    std::optional<Bytes> reply = ask(bus, ravo_frame("GetFirmwareVersion!"));
    ASSERT_TRUE(reply);
    // Checked by status instead of ravo_text(), which expects a complete frame.
    EXPECT_EQ(ravo::parse_frame(*reply).status, ravo::ParseStatus::kBadCrc);
}

TEST(SimBus, AFaultWithAProbabilityStrikesSometimes) {
    // One bus serves all 200 requests, so the draws go on from one to the next; a new bus for each
    // would begin at seed 7 every time.
    Bus bus = make_bus({"--fault", "silent:0.5", "--seed", "7"});
    int answered = 0;
    int silent = 0;
    for (int i = 0; i < 200; ++i) {
        (ask(bus, request(1, 3, 0, 1)) ? answered : silent)++;
    }
    // Only the presence of both outcomes is checked, not their ratio, so the test does not hang on
    // a particular random sequence.
    EXPECT_GT(answered, 0);
    EXPECT_GT(silent, 0);
}

TEST(SimBus, ASensorsOwnDelayComesWithItsRepliesOnly) {
    using std::chrono::milliseconds;
    // The sensor's delay may be given before the sensor, and beside the delay of the line.
    const sim::SimConfig c = sim::parse_options({"--response-delay", "5:40", "--sensor", "KV42@2",
                                                 "--sensor", "GX4@5", "--response-delay", "7"});
    // A bare number is the delay of the line and stays in the timing settings; 5:40 is 40 ms for
    // the sensor at address 5.
    EXPECT_EQ(c.timing.response_delay, milliseconds(7));
    Bus bus(sim::make_sensors(c), c.faults, 1);
    const struct {
        unsigned address;
        milliseconds delay;
    } cases[] = {{2, milliseconds(0)}, {5, milliseconds(40)}};
    for (const auto& k : cases) {
        // Calls receive() directly because ask() hands back only the reply and drops the delay.
        // Sensor 2 must show 0, not the 7 ms of the line.
        std::vector<Exchange> done = bus.receive(request(k.address, 3, 0, 1), 0);
        ASSERT_EQ(done.size(), 1u) << k.address;
        EXPECT_TRUE(done[0].reply) << k.address;
        EXPECT_EQ(done[0].delay, k.delay) << k.address;
    }
    // The same delay has to reach Ravo replies, which take another path than Modbus ones.
    Bus ravo = make_bus({"--mode", "ravo", "--response-delay", "1:30"});
    std::vector<Exchange> done = ravo.receive(ravo_frame("GetFirmwareVersion!"), 0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].delay, milliseconds(30));
}

TEST(SimOptions, MistakesAreRefusedWithASentence) {
    // The numbers sit just outside the limits: addresses run from 1 to 247 and a register holds at
    // most 65535. Others name a sensor that is not configured, such as 2:0=5, give one address
    // twice, or leave out a value.
    const std::vector<std::vector<std::string>> bad = {
        {"--sensor", "XY9@1"},
        {"--sensor", "KV42@0"},
        {"--sensor", "KV42@248"},
        {"--sensor", "KV42@1", "--sensor", "RB9@1"},
        {"--set", "2:0=5"},
        {"--set", "1:0"},
        {"--set", "1:0=65536"},
        {"--fault", "noisy"},
        {"--fault", "silent:1.5"},
        {"--mode", "ascii"},
        {"--com", "0"},
        {"--pace"},
        {"--response-delay", "9:10"},
        {"--response-delay", "0:10"},
        {"--response-delay", "1:-1"},
        {"--response-delay", "1:"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(sim::parse_options(args), sim::OptionError) << args.front();
    }
    const sim::SimConfig c = sim::parse_options({"--sensor", "kvr42@3", "--com", "1"});
    // A single entry shows that a sensor given by option replaces the default one instead of
    // joining it.
    ASSERT_EQ(c.sensors.size(), 1u);
    EXPECT_EQ(c.sensors[0].type, sim::SensorType::kKV42);
    EXPECT_EQ(c.sensors[0].address, 3);
}

}  // namespace
