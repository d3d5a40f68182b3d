// The monitor against the simulator on a pseudo-terminal (and, for a line that hangs up under
// a read, a scripted peer): what each sample holds, how the run ends, how the port is held,
// and how a lost line is ridden out.

#include "sensors/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/serial.h"
#include "tests/sim/running_sim.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using modbus::Outcome;
using sensors::MonitorSettings;
using sensors::MonitorTally;
using sensors::Sample;
using sim_test::RunningSim;

constexpr int kPort = 3;
constexpr double kShortTimeout = 0.2;

// A KV42 at address 1 whose four registers read fixed values, so a sample can be checked.
const std::vector<std::string> kPinnedKv42 = {"--set", "1:0=12150", "--set", "1:1=2993",
                                              "--set", "1:2=1530",  "--set", "1:3=1850"};
constexpr unsigned kPinnedRaw[] = {12150, 2993, 1530, 1850};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<const sensors::Quantity*> every_quantity_of(const char* type_name) {
    std::vector<const sensors::Quantity*> quantities;
    for (const sensors::Quantity& q : sensors::find_type(type_name)->quantities) {
        quantities.push_back(&q);
    }
    return quantities;
}

MonitorSettings kv42_settings() {
    MonitorSettings s;
    s.line.port = kPort;
    s.line.timeout = kShortTimeout;
    s.address = 1;
    s.quantities = every_quantity_of("KV42");
    s.interval = sensors::Seconds(0);
    return s;
}

// Everything the monitor told, and a hook that runs after each sample on the monitor's thread.
struct Recorded : sensors::MonitorObserver {
    std::vector<Sample> samples;
    std::vector<modbus::Result> lost;
    int back = 0;
    std::vector<bool> open_after_sample;
    std::function<void(const Sample&)> then;

    void sample(const Sample& s) override {
        samples.push_back(s);
        open_after_sample.push_back(serial::is_open(kPort));
        if (then) {
            then(s);
        }
    }
    void line_lost(const modbus::Result& r) override { lost.push_back(r); }
    void line_back() override { ++back; }
};

// What the tally should say, counted from the samples the observer saw.
void expect_tally_matches(const MonitorTally& tally, const std::vector<Sample>& samples) {
    std::map<Outcome, std::size_t> reads;
    std::size_t with_value = 0;
    for (const Sample& s : samples) {
        with_value += s.any_value() ? 1 : 0;
        for (const sensors::Reading& r : s.readings) {
            ++reads[r.outcome];
        }
    }
    EXPECT_EQ(tally.samples, samples.size());
    EXPECT_EQ(tally.samples_with_value, with_value);
    EXPECT_EQ(tally.reads, reads);
}

bool is_pinned_sample(const Sample& s) {
    if (s.readings.size() != std::size(kPinnedRaw)) {
        return false;
    }
    for (std::size_t i = 0; i < s.readings.size(); ++i) {
        if (s.readings[i].outcome != Outcome::kOk || s.readings[i].raw != kPinnedRaw[i]) {
            return false;
        }
    }
    return true;
}

class MonitorTest : public ::testing::Test {
  protected:
    test_support::PortFolder ports_;
};

TEST_F(MonitorTest, SamplesEveryQuantityInOrderOnAPortHeldOpen) {
    RunningSim sim(kPinnedKv42);
    ports_.link(kPort, sim.device());
    MonitorSettings settings = kv42_settings();
    settings.count = 5;
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    ASSERT_EQ(seen.samples.size(), 5u);
    for (const Sample& s : seen.samples) {
        EXPECT_TRUE(is_pinned_sample(s));
    }
    for (std::size_t i = 1; i < seen.samples.size(); ++i) {
        EXPECT_LE(seen.samples[i - 1].time, seen.samples[i].time);
    }
    // Held open from one sample to the next, closed at the end.
    EXPECT_EQ(seen.open_after_sample, std::vector<bool>(5, true));
    EXPECT_FALSE(serial::is_open(kPort));
    expect_tally_matches(tally, seen.samples);
    EXPECT_EQ(tally.good_reads(), 20u);
    EXPECT_EQ(tally.failed_reads(), 0u);
    EXPECT_TRUE(seen.lost.empty());
}

TEST_F(MonitorTest, CountsEachFailedReadByItsOutcome) {
    const struct {
        const char* fault;
        Outcome outcome;
    } cases[] = {
        {"silent:0.3", Outcome::kNoReply},
        {"bad-crc:0.3", Outcome::kBadCrc},
        {"exception:0.3", Outcome::kException},
        {"short:0.3", Outcome::kShortReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::PortFolder ports;
        RunningSim sim(with(kPinnedKv42, {"--fault", c.fault, "--seed", "5"}));
        ports.link(kPort, sim.device());
        MonitorSettings settings = kv42_settings();
        settings.count = 8;
        Recorded seen;

        const MonitorTally tally = sensors::run_monitor(settings, seen);

        ASSERT_EQ(seen.samples.size(), 8u);
        expect_tally_matches(tally, seen.samples);
        // Of 32 reads at a chance of 0.3, some fail and some do not (the seed fixes which).
        EXPECT_GT(tally.reads_with(c.outcome), 0u);
        EXPECT_GT(tally.good_reads(), 0u);
        EXPECT_EQ(tally.good_reads() + tally.reads_with(c.outcome), 32u)
            << "every read is either good or failed by the fault";
        for (const Sample& s : seen.samples) {
            for (std::size_t i = 0; i < s.readings.size(); ++i) {
                if (s.readings[i].has_value()) {
                    EXPECT_EQ(s.readings[i].raw, kPinnedRaw[i]);
                }
            }
        }
        // A faulty sensor is no lost line: the port stays open.
        EXPECT_TRUE(seen.lost.empty());
        EXPECT_EQ(seen.open_after_sample, std::vector<bool>(8, true));
    }
}

TEST_F(MonitorTest, EndsOnCountDurationOrStop) {
    RunningSim sim(kPinnedKv42);
    ports_.link(kPort, sim.device());
    {
        SCOPED_TRACE("a stop from the observer ends the run before the next sample");
        std::stop_source stop;
        Recorded seen;
        seen.then = [&](const Sample&) {
            if (seen.samples.size() == 3) {
                stop.request_stop();
            }
        };
        const MonitorTally tally = sensors::run_monitor(kv42_settings(), seen, stop.get_token());
        EXPECT_EQ(tally.samples, 3u);
        EXPECT_FALSE(serial::is_open(kPort));
    }
    {
        SCOPED_TRACE("a stop from another thread cuts a long interval short");
        MonitorSettings settings = kv42_settings();
        settings.interval = sensors::Seconds(3600);
        std::promise<void> first;
        Recorded seen;
        seen.then = [&](const Sample&) {
            if (seen.samples.size() == 1) {
                first.set_value();
            }
        };
        std::stop_source stop;
        MonitorTally tally;
        std::thread runner([&] { tally = sensors::run_monitor(settings, seen, stop.get_token()); });
        first.get_future().wait();
        stop.request_stop();
        runner.join();
        EXPECT_EQ(tally.samples, 1u);
    }
    {
        SCOPED_TRACE("a duration ends the run by itself");
        MonitorSettings settings = kv42_settings();
        settings.interval = sensors::Seconds(0.05);
        settings.duration = sensors::Seconds(0.3);
        Recorded seen;
        const MonitorTally tally = sensors::run_monitor(settings, seen);
        EXPECT_GE(tally.samples, 1u);
        expect_tally_matches(tally, seen.samples);
    }
    {
        SCOPED_TRACE("a cancel from the serial layer's wait hook ends the run");
        Recorded seen;
        bool cancel = false;
        seen.then = [&](const Sample&) { cancel = seen.samples.size() == 2; };
        serial::set_wait_hook([](void* c) { return *static_cast<bool*>(c); }, &cancel);
        const MonitorTally tally = sensors::run_monitor(kv42_settings(), seen);
        serial::set_wait_hook(nullptr, nullptr);
        EXPECT_EQ(tally.samples, 2u);
        EXPECT_FALSE(serial::is_open(kPort));
    }
    {
        SCOPED_TRACE("a stop before the first sample: none");
        std::stop_source stop;
        stop.request_stop();
        Recorded seen;
        const MonitorTally tally = sensors::run_monitor(kv42_settings(), seen, stop.get_token());
        EXPECT_EQ(tally.samples, 0u);
        EXPECT_TRUE(seen.samples.empty());
    }
}

// The simulator goes away under a running monitor (its pty closes, as a USB adapter's device
// does when pulled), and a new one comes up behind the same COM number.
TEST_F(MonitorTest, RidesOutALostLineAndResumesWhenItIsBack) {
    std::optional<RunningSim> sim(std::in_place, kPinnedKv42);
    ports_.link(kPort, sim->device());
    // The second simulator reads other values, so its samples are told from the first's.
    const std::vector<std::string> second_options = {"--set", "1:0=12000", "--set", "1:1=1000",
                                                     "--set", "1:2=1000",  "--set", "1:3=1000"};
    std::optional<RunningSim> second;
    std::stop_source stop;
    Recorded seen;
    seen.then = [&](const Sample& s) {
        if (seen.samples.size() == 2) {
            sim.reset();
        } else if (!s.any_value() && !second) {
            second.emplace(second_options);
            ports_.relink(kPort, second->device());
        } else if (second && s.any_value()) {
            stop.request_stop();
        }
    };

    const MonitorTally tally = sensors::run_monitor(kv42_settings(), seen, stop.get_token());

    ASSERT_GE(seen.samples.size(), 4u);
    EXPECT_TRUE(is_pinned_sample(seen.samples[0]));
    EXPECT_TRUE(is_pinned_sample(seen.samples[1]));
    const Sample& lost = seen.samples[2];
    // Whichever step meets the dead line first (the line settings applied again, the write or
    // the read), the rest of that sample is not asked for until the port opens again.
    EXPECT_NE(lost.readings[0].outcome, Outcome::kOk);
    for (std::size_t i = 1; i < lost.readings.size(); ++i) {
        EXPECT_EQ(lost.readings[i].outcome, Outcome::kCannotOpen) << i;
    }
    EXPECT_FALSE(seen.open_after_sample[2]);
    // Each try is a second after the last: a monitor that spun would fill the outage with
    // failed samples.
    const std::size_t failed = static_cast<std::size_t>(std::count_if(
        seen.samples.begin(), seen.samples.end(), [](const Sample& s) { return !s.any_value(); }));
    EXPECT_LE(failed, 2u);
    const Sample& resumed = seen.samples.back();
    ASSERT_TRUE(resumed.any_value());
    EXPECT_EQ(resumed.readings[0].raw, 12000u);
    EXPECT_EQ(resumed.readings[3].raw, 1000u);
    EXPECT_TRUE(seen.open_after_sample.back());
    ASSERT_EQ(seen.lost.size(), 1u);
    EXPECT_TRUE(seen.lost[0].outcome == Outcome::kCannotOpen || seen.lost[0].line_error != 0)
        << modbus::to_string(seen.lost[0].outcome);
    if (seen.lost[0].outcome == Outcome::kCannotOpen) {
        EXPECT_NE(seen.lost[0].open_reason.find("has gone away"), std::string::npos)
            << seen.lost[0].open_reason;
    }
    EXPECT_EQ(seen.back, 1);
    expect_tally_matches(tally, seen.samples);
}

// Two sensors on one line, their points interleaved: each reading comes from the address its
// point names, in the points' order, after the one sensor's quantities.
TEST_F(MonitorTest, ReadsPointsOfSeveralSensorsInTheirOrderOnOneLine) {
    RunningSim sim({"--sensor", "KV42@1", "--sensor", "GX4@2", "--set", "1:1=2993", "--set",
                    "1:3=1850", "--set", "2:0=12480", "--set", "2:1=777", "--set", "2:10=4567"});
    ports_.link(kPort, sim.device());
    const sensors::SensorType& kv42 = *sensors::find_type("KV42");
    const sensors::SensorType& gx4 = *sensors::find_type("GX4");
    MonitorSettings settings = kv42_settings();
    settings.quantities = {sensors::find_quantity(kv42, "counts")};
    settings.points = {{2, sensors::find_quantity(gx4, "resistance")},
                       {1, sensors::find_quantity(kv42, "vwc")},
                       {2, sensors::find_quantity(gx4, "temperature")},
                       {2, sensors::find_quantity(gx4, "ec")}};
    settings.count = 3;
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    const std::vector<sensors::MonitorPoint> points = sensors::monitor_points(settings);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[0], (sensors::MonitorPoint{1, sensors::find_quantity(kv42, "counts")}));
    EXPECT_EQ(points[1], settings.points[0]);
    const std::vector<unsigned> expected = {1850, 4567, 2993, 12480, 777};
    ASSERT_EQ(seen.samples.size(), 3u);
    for (const Sample& s : seen.samples) {
        std::vector<unsigned> raw;
        for (const sensors::Reading& r : s.readings) {
            EXPECT_EQ(r.outcome, Outcome::kOk);
            raw.push_back(r.raw);
        }
        EXPECT_EQ(raw, expected);
    }
    EXPECT_EQ(seen.open_after_sample, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(tally.reads_with(Outcome::kOk), 15u);
    expect_tally_matches(tally, seen.samples);
}

// A sensor slower than the time-out answers all the same, after the monitor has moved on to the
// next request. Its reply must not pass for the answer to that request: not another sensor's
// (another address), not the next quantity's (the same address, function and count).
TEST_F(MonitorTest, ALateReplyNeverFillsAnotherSensorsColumn) {
    // KV42 at 1 answers in 700 ms, past the time-out; nobody is at 2.
    RunningSim sim({"--sensor", "KV42@1", "--set", "1:0=12150", "--response-delay", "1:700"});
    ports_.link(kPort, sim.device());
    const sensors::SensorType& kv42 = *sensors::find_type("KV42");
    MonitorSettings settings = kv42_settings();
    settings.line.timeout = 0.5;
    settings.quantities = {};
    settings.points = {{1, sensors::find_quantity(kv42, "temperature")},
                       {2, sensors::find_quantity(kv42, "temperature")}};
    settings.count = 2;
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    ASSERT_EQ(seen.samples.size(), 2u);
    for (const Sample& s : seen.samples) {
        ASSERT_EQ(s.readings.size(), 2u);
        EXPECT_FALSE(s.readings[1].has_value()) << "address 2 read " << s.readings[1].raw << " ("
                                                << modbus::to_string(s.readings[1].outcome) << ")";
    }
    expect_tally_matches(tally, seen.samples);
}

TEST_F(MonitorTest, ALateReplyNeverFillsTheNextQuantitysColumn) {
    RunningSim sim(with(kPinnedKv42, {"--response-delay", "1:400"}));
    ports_.link(kPort, sim.device());
    MonitorSettings settings = kv42_settings();
    settings.line.timeout = 0.3;
    settings.count = 2;
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    ASSERT_EQ(seen.samples.size(), 2u);
    for (const Sample& s : seen.samples) {
        ASSERT_EQ(s.readings.size(), std::size(kPinnedRaw));
        for (std::size_t i = 0; i < s.readings.size(); ++i) {
            if (s.readings[i].has_value()) {
                EXPECT_EQ(s.readings[i].raw, kPinnedRaw[i]) << "quantity " << i;
            }
        }
    }
    expect_tally_matches(tally, seen.samples);
}

// A line that hangs up while the reply is awaited fails the read at once, without a
// time-out; the monitor closes the port then rather than write into a dead line.
TEST_F(MonitorTest, ALineThatHangsUpUnderAReadIsLetGoAtOnce) {
    test_support::PtyPair pty;
    ports_.link(kPort, pty.slave_path());
    test_support::ScriptedPeer peer(pty, test_support::Script().read_modbus_request().hang_up());
    MonitorSettings settings = kv42_settings();
    settings.count = 1;
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    ASSERT_EQ(seen.samples.size(), 1u);
    const Sample& s = seen.samples[0];
    EXPECT_EQ(s.readings[0].outcome, Outcome::kNoReply);
    for (std::size_t i = 1; i < s.readings.size(); ++i) {
        EXPECT_EQ(s.readings[i].outcome, Outcome::kCannotOpen) << i;
    }
    ASSERT_EQ(seen.lost.size(), 1u);
    EXPECT_EQ(seen.lost[0].line_error, kSerialIoError);
    EXPECT_EQ(seen.open_after_sample, std::vector<bool>{false});
    expect_tally_matches(tally, seen.samples);
}

TEST_F(MonitorTest, APortThatNeverOpensIsToldOnceAndTriedOnceASecond) {
    MonitorSettings settings = kv42_settings();
    settings.duration = sensors::Seconds(2.5);
    Recorded seen;

    const MonitorTally tally = sensors::run_monitor(settings, seen);

    // Tries at 0, 1 and 2 seconds; a monitor that spun would have thousands of samples.
    EXPECT_GE(tally.samples, 1u);
    EXPECT_LE(tally.samples, 3u);
    for (const Sample& s : seen.samples) {
        for (const sensors::Reading& r : s.readings) {
            EXPECT_EQ(r.outcome, Outcome::kCannotOpen);
        }
    }
    ASSERT_EQ(seen.lost.size(), 1u);
    EXPECT_EQ(seen.lost[0].outcome, Outcome::kCannotOpen);
    EXPECT_NE(seen.lost[0].open_reason.find("COM" + std::to_string(kPort)), std::string::npos)
        << seen.lost[0].open_reason;
    EXPECT_EQ(seen.back, 0);
    EXPECT_EQ(tally.samples_with_value, 0u);
    expect_tally_matches(tally, seen.samples);
}

}  // namespace
