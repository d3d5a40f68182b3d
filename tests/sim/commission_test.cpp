// Commissioning a bus against the simulator, with sensors plugged in one after another as a
// technician at the bench does: the library on the simulator's pty, and the command line as a
// child process with its report.

#include "sensors/commission.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial/serial.h"
#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using sim_test::RunningSim;

// The number the port folder maps to the simulator's device; the report's rows show it as COM3.
constexpr int kPort = 3;

// Plugs the next sensor of a list whenever the commissioner waits for one, and keeps what it
// was told.
class Bench : public sensors::CommissionEvents {
  public:
    // The simulator is kept by reference and must outlive the Bench. An arrival is the text behind
    // "plug", so it can carry a behaviour as well, as in "KV42@1 refuses-address".
    Bench(RunningSim& sim, std::vector<std::string> arrivals)
        : sim_(sim), arrivals_(std::move(arrivals)) {}

    // Plugging from inside the callback means that a sensor appears only once the run has asked
    // for it, so there is one sensor at a time at the factory address.
    void waiting_for_sensor(int number, int /*count*/) override {
        waits.push_back(number);
        plug_next();
    }
    void address_taken(int address) override { taken.push_back(address); }
    void commissioned(const sensors::CommissionedSensor& s) override { done.push_back(s); }
    void failed(const sensors::CommissionFailure& f) override { failures.push_back(f); }
    void waiting_for_removal(int /*number*/) override {
        // The failed sensor is taken away from the factory address.
        sim_.command("unplug 1");
    }

    std::vector<int> waits;
    std::vector<int> taken;
    std::vector<sensors::CommissionedSensor> done;
    std::vector<sensors::CommissionFailure> failures;

  private:
    // Each arrival is used once. When the list is used up, or was empty from the start, nothing is
    // plugged and the run goes on waiting; tests where that could happen pass a stop token from a
    // Deadline.
    void plug_next() {
        if (next_ < arrivals_.size()) {
            sim_.command("plug " + arrivals_[next_++]);
        }
    }

    RunningSim& sim_;
    std::vector<std::string> arrivals_;
    std::size_t next_ = 0;
};

class Commissioning : public ::testing::Test {
  protected:
    // The count is the number of sensors to finish, not to try: with a count of 1 and a first
    // sensor that refuses, the run goes on to a second one. The short timeout and poll interval
    // keep failures and waits brief.
    sensors::CommissionSettings settings(int first, int count) const {
        return {.port = kPort,
                .timeout = 0.5,
                .type = sensors::find_type("KV42"),
                .first = first,
                .count = count,
                .poll_interval = 0.05};
    }

    test_support::PortFolder ports_;
};

TEST_F(Commissioning, SensorsPluggedOneAfterAnotherGetConsecutiveAddressesAndTheirReadings) {
    // Register 0 of whoever is plugged at address 1 is pinned: 12100 reads 21.00 degrees.
    RunningSim sim({"--control", "--set", "1:0=12100", "--set", "1:3=1888"});
    ports_.link(kPort, sim.device());
    Bench bench(sim, {"KV42@1", "KV42@1", "KV42@1"});
    // Blocks until three sensors are done; in the meantime the Bench's callbacks do the
    // technician's part.
    const sensors::CommissionSummary summary = sensors::commission(settings(20, 3), bench);

    EXPECT_EQ(summary.commissioned, 3);
    EXPECT_EQ(summary.failures, 0);
    EXPECT_FALSE(summary.stopped);
    // Each number is asked for once, so no sensor had to be tried again.
    EXPECT_EQ(bench.waits, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(bench.done.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const sensors::CommissionedSensor& s = bench.done[static_cast<size_t>(i)];
        EXPECT_EQ(s.number, i + 1);
        EXPECT_EQ(s.address, 20 + i);
        // Fatal, because the lines below index the first and the last of the four values.
        ASSERT_EQ(s.values.size(), 4u) << "every quantity of a KV42";
        EXPECT_STREQ(s.values[0].quantity->name, "temperature");
        EXPECT_EQ(s.values[0].raw, 12100u);
        EXPECT_EQ(s.values[3].raw, 1888u);
    }
    // The simulator is stopped before its bus is read, so that the list of sensors does not change
    // during the loop.
    sim.stop();
    std::vector<int> on_the_line;
    for (const sim::Sensor& s : sim.bus().sensors()) {
        on_the_line.push_back(s.address());
    }
    EXPECT_EQ(on_the_line, (std::vector<int>{20, 21, 22})) << "none left at the factory address";
}

TEST_F(Commissioning, AnAddressThatAlreadyAnswersIsPassedOver) {
    RunningSim sim({"--control", "--sensor", "RB9@21"});
    ports_.link(kPort, sim.device());
    Bench bench(sim, {"KV42@1", "KV42@1"});
    const sensors::CommissionSummary summary = sensors::commission(settings(20, 2), bench);
    EXPECT_EQ(summary.commissioned, 2);
    ASSERT_EQ(bench.done.size(), 2u);
    EXPECT_EQ(bench.done[0].address, 20);
    EXPECT_EQ(bench.done[1].address, 22);
    // The first sensor gets 20. For the second one 21 is tried, the RB9 answers there, and the
    // address is reported as taken and skipped, which leaves 22.
    EXPECT_EQ(bench.taken, (std::vector<int>{21}));
}

TEST_F(Commissioning, ASensorThatRefusesTheNewAddressIsReportedAndNotCounted) {
    RunningSim sim({"--control"});
    ports_.link(kPort, sim.device());
    // The first arrival answers the address write with an exception; the second is an ordinary
    // sensor that lets the run reach its count of 1 and end.
    Bench bench(sim, {"KV42@1 refuses-address", "KV42@1"});
    const sensors::CommissionSummary summary = sensors::commission(settings(30, 1), bench);
    EXPECT_EQ(summary.commissioned, 1);
    EXPECT_EQ(summary.failures, 1);
    ASSERT_EQ(bench.failures.size(), 1u);
    EXPECT_EQ(bench.failures[0].step, sensors::CommissionStep::kProgramAddress);
    EXPECT_EQ(bench.failures[0].programmed, 0) << "a sensor that refused stays where it was";
    EXPECT_EQ(bench.failures[0].outcome, modbus::Outcome::kException);
    EXPECT_EQ(bench.failures[0].exception_code, 4);
    ASSERT_EQ(bench.done.size(), 1u);
    EXPECT_EQ(bench.done[0].number, 1) << "the refused sensor took no number";
    EXPECT_EQ(bench.done[0].address, 30) << "nor an address";
}

// A sensor pulled right after it took its new address fails the check there; it may come
// back at that address, so the next sensor must not be moved onto it.
TEST_F(Commissioning, ASensorMovedAndThenLostKeepsItsAddressFromTheNextOne) {
    RunningSim sim({"--control"});
    ports_.link(kPort, sim.device());
    // This sensor accepts the address write and then vanishes, so the failure shows only when the
    // run looks for it at address 10.
    Bench bench(sim, {"KV42@1 pulled-when-moved", "KV42@1"});
    const sensors::CommissionSummary summary = sensors::commission(settings(10, 1), bench);
    EXPECT_EQ(summary.commissioned, 1);
    EXPECT_EQ(summary.failures, 1);
    ASSERT_EQ(bench.failures.size(), 1u);
    EXPECT_EQ(bench.failures[0].address, 10);
    EXPECT_EQ(bench.failures[0].programmed, 10) << "its address was written";
    EXPECT_EQ(sensors::failure_text(bench.failures[0]), "check new address: no reply");
    ASSERT_EQ(bench.done.size(), 1u);
    EXPECT_EQ(bench.done[0].address, 11) << "10 belongs to the pulled sensor";
}

// Ends a run that would otherwise wait for ever, so that a fault shows as a failed check
// rather than a test that never ends.
class Deadline {
  public:
    // The thread keeps a pointer to this object, so a Deadline must stay where it was built. It
    // has to be declared before the call it guards and live until that call has returned.
    explicit Deadline(std::chrono::seconds after)
        : thread_([this, after](std::stop_token cancel) {
              const auto until = std::chrono::steady_clock::now() + after;
              // Sleeping in steps of 20 ms lets the thread notice a cancel soon; one long sleep
              // would make every passing test last the full ten seconds.
              while (!cancel.stop_requested() && std::chrono::steady_clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              // Also reached when the thread is cancelled, but that happens in the destructor,
              // after the guarded run has returned.
              stop_.request_stop();
          }) {}
    std::stop_token token() const { return stop_.get_token(); }

  private:
    // Must be declared before the thread: it then exists when the thread starts, and it is
    // destroyed only after the jthread's destructor has asked the thread to stop and joined it.
    std::stop_source stop_;
    std::jthread thread_;
};

// Sensors slower than the presence window: a late answer is someone there, never silence.
TEST_F(Commissioning, ALateAnswerIsTakenForASensorAndNeverForAFreeAddress) {
    {
        SCOPED_TRACE("a new sensor that answers after 80 ms at the factory address");
        RunningSim sim({"--sensor", "KV42@1", "--response-delay", "1:80"});
        ports_.relink(kPort, sim.device());
        // Nothing to plug, since the sensor is on the line from the start. If its late answer
        // passed for silence, the run would wait until the deadline and end with no sensor
        // commissioned.
        Bench bench(sim, {});
        const Deadline deadline(std::chrono::seconds(10));
        const sensors::CommissionSummary summary =
            sensors::commission(settings(10, 1), bench, deadline.token());
        EXPECT_EQ(summary.commissioned, 1);
        ASSERT_EQ(bench.done.size(), 1u);
        EXPECT_EQ(bench.done[0].address, 10);
    }
    {
        SCOPED_TRACE("a neighbour at the first address that answers after 60 ms");
        // The neighbour already holds the first address to be given out. If its answer after 60 ms
        // were missed, the new sensor would be moved onto address 10 as well and two sensors would
        // share it.
        RunningSim sim({"--sensor", "KV42@1", "--sensor", "RB9@10", "--response-delay", "10:60"});
        ports_.relink(kPort, sim.device());
        Bench bench(sim, {});
        const Deadline deadline(std::chrono::seconds(10));
        const sensors::CommissionSummary summary =
            sensors::commission(settings(10, 1), bench, deadline.token());
        EXPECT_EQ(summary.commissioned, 1);
        EXPECT_EQ(summary.failures, 0);
        EXPECT_EQ(bench.taken, (std::vector<int>{10}));
        ASSERT_EQ(bench.done.size(), 1u);
        EXPECT_EQ(bench.done[0].address, 11);
        sim.stop();
        std::vector<int> on_the_line;
        for (const sim::Sensor& s : sim.bus().sensors()) {
            on_the_line.push_back(s.address());
        }
        // The list keeps the order in which the sensors were given: the KV42 went from 1 to 11 and
        // the RB9 stayed at 10.
        EXPECT_EQ(on_the_line, (std::vector<int>{11, 10})) << "no two sensors share an address";
    }
}

// A stop while waiting for the next sensor ends the run with what was done.
class StopAfterFirst : public sensors::CommissionEvents {
  public:
    // Copies of a stop_source share one state, so a request made through this copy reaches the
    // token that the test passes to commission().
    StopAfterFirst(RunningSim& sim, std::stop_source stop) : sim_(sim), stop_(std::move(stop)) {}
    void waiting_for_sensor(int number, int /*count*/) override {
        if (number == 1) {
            sim_.command("plug KV42@1");
        } else {
            // Reached when the run asks for sensor 2: nothing is plugged, and the stop has to end
            // the wait.
            stop_.request_stop();
        }
    }
    void commissioned(const sensors::CommissionedSensor& /*s*/) override { ++done; }
    int done = 0;

  private:
    RunningSim& sim_;
    std::stop_source stop_;
};

TEST_F(Commissioning, AStopEndsTheRunWithTheSensorsDoneSoFar) {
    RunningSim sim({"--control"});
    ports_.link(kPort, sim.device());
    std::stop_source stop;
    StopAfterFirst events(sim, stop);
    const sensors::CommissionSummary summary =
        sensors::commission(settings(40, 5), events, stop.get_token());
    EXPECT_EQ(events.done, 1);
    EXPECT_EQ(summary.commissioned, 1);
    // Tells a run cut short, with one of five sensors done, from a run that reached its count.
    EXPECT_TRUE(summary.stopped);
}

// The window's way to stop: its wait hook answers "stop" from the moment the user pressed
// Cancel, and every wait of the serial layer returns at once from then on.
class CancelAt : public sensors::CommissionEvents {
  public:
    // The two moments differ in what is in progress: nothing but a wait for a sensor that is not
    // there yet, or the programming of a sensor that is there and must not be reported as failed
    // because of the cancel.
    enum class When { kWaitingForSecond, kProgrammingFirst };

    CancelAt(RunningSim& sim, When when) : sim_(sim), when_(when) {}

    // Static, because the hook is a plain function with a context pointer. That pointer must be
    // the CancelAt* given to set_wait_hook, since it is cast straight back to this type. True
    // means stop.
    static bool hook(void* self) { return static_cast<CancelAt*>(self)->cancelled; }

    void waiting_for_sensor(int number, int /*count*/) override {
        if (number == 1) {
            sim_.command("plug KV42@1");
        } else if (when_ == When::kWaitingForSecond) {
            cancelled = true;
        }
    }
    void programming(int /*number*/, int /*address*/) override {
        // Keeps an earlier cancel, so the flag never goes back to false once it is set.
        cancelled = cancelled || when_ == When::kProgrammingFirst;
    }
    void commissioned(const sensors::CommissionedSensor& /*s*/) override { ++done; }
    void failed(const sensors::CommissionFailure& f) override {
        failures.push_back(sensors::failure_text(f));
    }

    bool cancelled = false;
    int done = 0;
    std::vector<std::string> failures;

  private:
    RunningSim& sim_;
    When when_;
};

TEST_F(Commissioning, ACancelThroughTheWaitHookEndsTheRunAndBlamesNoSensor) {
    const struct {
        CancelAt::When when;
        int done;
    } cases[] = {{CancelAt::When::kWaitingForSecond, 1}, {CancelAt::When::kProgrammingFirst, 0}};
    for (const auto& c : cases) {
        RunningSim sim({"--control"});
        ports_.relink(kPort, sim.device());
        CancelAt events(sim, c.when);
        // The hook is set outside commission() and holds a pointer to this round's events object,
        // so it is taken out again right after the run, before that object goes out of scope.
        serial::set_wait_hook(CancelAt::hook, &events);
        const sensors::CommissionSummary summary = sensors::commission(settings(40, 3), events);
        serial::set_wait_hook(nullptr, nullptr);
        // One sensor is done when the cancel comes during the wait for the second, and none when
        // it comes while the first is being programmed.
        EXPECT_EQ(events.done, c.done);
        EXPECT_EQ(summary.commissioned, c.done);
        EXPECT_TRUE(summary.stopped);
        EXPECT_EQ(summary.failures, 0);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(events.failures.empty()) << events.failures.front();
        EXPECT_TRUE(summary.error.empty()) << summary.error;
        // A cancelled run must close the port too; the next round links the same port number to a
        // new simulator.
        EXPECT_FALSE(serial::is_open(kPort));
    }
}

// The report's rows, header first.
std::vector<std::string> report_lines(const std::string& path) {
    return test_support::lines_of(test_support::file_text(path));
}

TEST_F(Commissioning, TheCommandLineWritesAReportRowPerSensor) {
    RunningSim sim({"--sensor", "KV42@1", "--set", "1:0=12100", "--set", "1:1=2993", "--set",
                    "1:2=1617", "--set", "1:3=1888"});
    ports_.link(kPort, sim.device());
    test_support::TempDir dir;
    const std::string report = dir.path() + "/site.csv";
    // The child finds the simulator through the port folder named in its environment. The type is
    // given in lower case here, yet the report's row must show it as KV42.
    const testing_support::ProcessResult r = testing_support::run_process(
        {FIELDPROBE_CLI, "commission", "--port", std::to_string(kPort), "--type", "kv42", "--first",
         "15", "--report", report, "--timeout", "0.5"},
        {{"FIELDPROBE_PORTS", ports_.path()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The literal is broken after the degree sign because C is a hexadecimal digit: written
    // together, it would be read as part of the escape.
    EXPECT_EQ(r.out,
              "sensor 1 at address 15: temperature 21.00 \xC2\xB0"
              "C, vwc 29.93 %, permittivity "
              "16.17, counts 1888 counts\n");
    // The prompts go to the error stream, which leaves only the results on the standard output.
    EXPECT_NE(r.err.find("connect sensor 1 of 1"), std::string::npos) << r.err;
    const std::vector<std::string> rows = report_lines(report);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              "time (UTC),port,type,address,temperature (\xC2\xB0"
              "C),vwc (%),permittivity,counts "
              "(counts),outcome");
    // Only the end of the row is compared, since it begins with the time of the run.
    EXPECT_TRUE(rows[1].ends_with(",COM3,KV42,15,21.00,29.93,16.17,1888,ok")) << rows[1];

    // A second run appends, with no second header.
    sim.command("plug KV42@1");
    const testing_support::ProcessResult again = testing_support::run_process(
        {FIELDPROBE_CLI, "commission", "--port", std::to_string(kPort), "--type", "KV42", "--first",
         "15", "--report", report, "--timeout", "0.5"},
        {{"FIELDPROBE_PORTS", ports_.path()}});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    const std::vector<std::string> more = report_lines(report);
    // One header and two rows; a header written again by the second run would make it four lines.
    ASSERT_EQ(more.size(), 3u);
    EXPECT_NE(more[2].find(",16,"), std::string::npos) << "15 is taken now: " << more[2];
}

// SIGINT, SIGTERM or SIGHUP while the run waits for the next sensor: the sensors done so far are
// printed and in the report, and the summary says that the run was stopped.
TEST_F(Commissioning, ASignalEndsTheCommandLineRunWithTheSensorsDoneSoFar) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Every signal gets a simulator, a folder and a report of its own, so the sensor is back
        // at address 1 and the row counts do not add up over the rounds.
        RunningSim sim({"--sensor", "KV42@1", "--set", "1:0=12100", "--set", "1:1=2993", "--set",
                        "1:2=1617", "--set", "1:3=1888"});
        ports_.relink(kPort, sim.device());
        test_support::TempDir dir;
        const std::string report = dir.path() + "/site.csv";
        testing_support::ChildProcess child(
            {FIELDPROBE_CLI, "commission", "--port", std::to_string(kPort), "--type", "KV42",
             "--first", "15", "--count", "2", "--report", report, "--timeout", "0.5"},
            {{"FIELDPROBE_PORTS", ports_.path()}});
        // The prompt for sensor 2 shows that the first one is finished and that the run is
        // waiting. A signal sent earlier could arrive before there is any result to keep.
        ASSERT_TRUE(child.wait_for([](const testing_support::ProcessResult& so_far) {
            return so_far.err.find("connect sensor 2 of 2") != std::string::npos;
        }));
        ASSERT_TRUE(child.send_signal(signal));
        const testing_support::ProcessResult r = child.wait();
        // Exit code 1, because one of the two sensors asked for is missing, even though none
        // failed.
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out,
                  "sensor 1 at address 15: temperature 21.00 \xC2\xB0"
                  "C, vwc 29.93 %, permittivity 16.17, counts 1888 counts\n");
        EXPECT_TRUE(r.err.ends_with("1 of 2 sensors commissioned, 0 failed (stopped)\n")) << r.err;
        const std::vector<std::string> rows = report_lines(report);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[1].ends_with(",COM3,KV42,15,21.00,29.93,16.17,1888,ok")) << rows[1];
    }
}

// The row of a sensor that failed after its address was written names that address: the
// line now holds a sensor there that the report must account for.
TEST_F(Commissioning, TheReportRowOfASensorLostAfterProgrammingNamesItsAddress) {
    RunningSim sim({"--control"});
    ports_.link(kPort, sim.device());
    // Plugged before the child starts, so the run finds the sensor at the factory address without
    // a further command.
    sim.command("plug KV42@1 pulled-when-moved");
    test_support::TempDir dir;
    const std::string report = dir.path() + "/site.csv";
    testing_support::ChildProcess child(
        {FIELDPROBE_CLI, "commission", "--port", std::to_string(kPort), "--type", "KV42", "--first",
         "10", "--report", report, "--timeout", "0.5"},
        {{"FIELDPROBE_PORTS", ports_.path()}});
    // The request to remove the sensor comes after its failure, and the run then waits for that
    // removal; the signal below ends this wait.
    ASSERT_TRUE(child.wait_for([](const testing_support::ProcessResult& so_far) {
        return so_far.err.find("remove sensor 1") != std::string::npos;
    })) << child.so_far().err;
    ASSERT_TRUE(child.send_signal(SIGINT));
    const testing_support::ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("sensor 1 not commissioned: check new address: no reply"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("programmed to address 10"), std::string::npos) << r.err;
    const std::vector<std::string> rows = report_lines(report);
    ASSERT_EQ(rows.size(), 2u);
    // The five commas behind address 10 enclose four empty fields, one for each quantity of a
    // KV42, so the outcome stays in its own column.
    EXPECT_TRUE(rows[1].ends_with(",COM3,KV42,10,,,,,failed: check new address: no reply"))
        << rows[1];
}

TEST(CommissionUsage, MistakesExitWithTwo) {
    // In order: no first address, an unknown type, a first address of 0, a range that ends at 248
    // and so passes Modbus's highest unit address of 247, a factory address of 0, port 0, an
    // unknown option and a reply window of 0.
    const std::vector<std::vector<std::string>> cases = {
        {"commission", "--port", "1", "--type", "KV42"},
        {"commission", "--port", "1", "--type", "XY9", "--first", "2"},
        {"commission", "--port", "1", "--type", "KV42", "--first", "0"},
        {"commission", "--port", "1", "--type", "KV42", "--first", "240", "--count", "9"},
        {"commission", "--port", "1", "--type", "KV42", "--first", "2", "--factory-address", "0"},
        {"commission", "--port", "0", "--type", "KV42", "--first", "2"},
        {"commission", "--port", "1", "--type", "KV42", "--first", "2", "--bogus"},
        {"commission", "--port", "1", "--type", "KV42", "--first", "2", "--reply-window", "0"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{FIELDPROBE_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        const testing_support::ProcessResult r = testing_support::run_process(argv);
        std::ostringstream shown;
        for (const std::string& a : args) {
            shown << a << ' ';
        }
        // Code 2 stands for a mistake in the arguments and differs from the 1 of a run that
        // started and did not finish its count.
        EXPECT_EQ(r.exit_code, 2) << shown.str() << r.err;
        EXPECT_FALSE(r.err.empty()) << shown.str();
    }
}

}  // namespace

namespace {

TEST(SimControl, CommandsPlugAndUnplugOrSayWhyNot) {
    // The pin for address 7 is given while the bus is still empty; it has to take effect when a
    // sensor is plugged there.
    const sim::SimConfig config = sim::parse_options({"--control", "--set", "7:0=11111"});
    sim::Bus bus({}, {}, 1);
    // The lines run in this order on one bus, so each count builds on the rows before it. A
    // refused line must leave the count as it was: "unplug 8" works once and is refused the second
    // time.
    const struct {
        const char* line;
        bool ok;
        std::size_t sensors_after;
    } cases[] = {
        {"plug KV42@7", true, 1},
        {"plug GX4@8 refuses-address", true, 2},
        {"plug XY9@3", false, 2},
        {"plug KV42@9 pulled-when-moved", true, 3},
        {"unplug 9", true, 2},
        {"plug KV42@300", false, 2},
        {"plug KV42@9 loudly", false, 2},
        {"unplug 8", true, 1},
        {"unplug 8", false, 1},
        {"unplug many", false, 1},
        {"", false, 1},
        {"reboot", false, 1},
    };
    for (const auto& c : cases) {
        const sim::ControlResult r = sim::apply_control_line(bus, c.line, config);
        EXPECT_EQ(r.ok, c.ok) << '"' << c.line << "\": " << r.message;
        EXPECT_FALSE(r.message.empty()) << c.line;
        EXPECT_EQ(bus.sensors().size(), c.sensors_after) << c.line;
    }
    // Only the KV42 at address 7 is left after 8 and 9 were unplugged; the check must hold before
    // the first element is used.
    ASSERT_EQ(bus.sensors().size(), 1u);
    EXPECT_EQ(bus.sensors()[0].read(0, 0), 11111) << "a pin waits for the sensor at its address";
}

TEST(SimControl, LinesAreAssembledAcrossReadsAndOverlongOnesDropped) {
    sim::LineAssembler lines;
    // There is no line end yet, so the piece is kept and nothing is returned.
    EXPECT_TRUE(lines.feed("plug KV").empty());
    // Completes the line begun above, with the carriage return removed, and returns a second whole
    // line; the "pl" at the end stays behind.
    EXPECT_EQ(lines.feed("42@1\r\nunplug 1\npl"),
              (std::vector<std::string>{"plug KV42@1", "unplug 1"}));
    // The 5000 characters join the waiting "pl" and make the line too long, so it is dropped up to
    // its line end; the line after it comes through whole.
    EXPECT_EQ(lines.feed(std::string(5000, 'x') + "\nunplug 2\n"),
              (std::vector<std::string>{"unplug 2"}));
}

}  // namespace
