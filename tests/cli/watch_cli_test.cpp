// `fieldprobe watch` as a user runs it, a child process against the simulator: the rows in
// both formats, how a run ends, appending to a record, the simulator program stopped and
// started again on the same COM number under a running watch, and several sensors in one
// watch.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using test_support::file_text;
using test_support::lines_of;

using nlohmann::json;
using sim_test::RunningSim;
using testing_support::ChildProcess;
using testing_support::ProcessResult;

// The argument lists below spell this as "1", both for --port and for the simulator's --com, so
// the number has to be changed in all of them together.
constexpr int kPort = 1;

// A KV42 at address 1 whose registers read 21.50, 29.93, 15.30 and 1850.
const std::vector<std::string> kPinnedKv42 = {"--set", "1:0=12150", "--set", "1:1=2993",
                                              "--set", "1:2=1530",  "--set", "1:3=1850"};
// These are the registers above as CSV shows them, with fixed decimals. The temperature follows
// (raw - 10000) / 100: 12150 gives 21.50, and further down 12480 gives 24.80 and 12000 gives
// 20.00. The next two are hundredths, and the counts are shown as they are.
constexpr const char* kPinnedCsvCells = "21.50,29.93,15.30,1850";
constexpr const char* kCsvHeader = "time_utc,temperature,vwc,permittivity,counts";

// Not anchored, so it finds a time stamp inside a CSV row as well as inside a JSON line. It
// insists on three decimals and the closing Z, and a stamp in another form would stay in the text
// and fail the comparison.
const std::regex kTimeStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// The lines with every time stamp replaced by "T", so that rows compare whole.
std::vector<std::string> untimed_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    for (std::string& line : lines) {
        line = std::regex_replace(line, kTimeStamp, "T");
    }
    return lines;
}

// The cells of a CSV line, empty ones too.
std::vector<std::string> cells_of(const std::string& line) {
    // Starts with one cell and opens another at each comma, so a line with n commas gives n + 1
    // cells: "T,,,," gives five, the last four empty. Quoting is not handled, and the rows here
    // have none.
    std::vector<std::string> cells(1);
    for (char ch : line) {
        if (ch == ',') {
            cells.emplace_back();
        } else {
            cells.back() += ch;
        }
    }
    return cells;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes behind each match, so overlapping matches count once. The text looked for
    // must not be empty, as the search would then stay at the same place for ever.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The figure after "NAME: " in the summary on stderr, or -1.
long summary_figure(const std::string& err, const std::string& name) {
    // Takes the first place where the name is followed by a colon and a space. The conversion
    // stops at the first character that is not part of the number, so "failed reads: 3 (no reply:
    // 3)" gives 3. The -1 sets a missing line apart from a figure of 0.
    const std::size_t at = err.find(name + ": ");
    return at == std::string::npos ? -1 : std::stol(err.substr(at + name.size() + 2));
}

// Holds a port folder, a temporary directory and, when a test asks for it, a simulator. The
// directory serves both as the child's configuration home and as the place for record files. The
// simulator is declared last and so is destroyed first, before the folder that links to its
// device.
class Watch : public ::testing::Test {
  protected:
    // For tests that need the same simulator throughout. Those that have to read its log or stop
    // it part-way run the simulator program as a child of their own, which makes its own link
    // through --com.
    void start_sim(std::vector<std::string> options) {
        options.insert(options.end(), {"--quiet"});
        sim_.emplace(options);
        ports_.link(kPort, sim_->device());
    }

    testing_support::EnvOverrides env() const {
        return {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}};
    }

    // fieldprobe watch KV42 all on COM1 at address 1, then `more`.
    std::vector<std::string> watch_args(const std::vector<std::string>& more) const {
        // Without --count or --duration among the added options the watch has no end of its own.
        // Such a command line is for a ChildProcess that the test stops with a signal.
        std::vector<std::string> args = {FIELDPROBE_CLI, "watch", "KV42",      "all",
                                         "--port",       "1",     "--address", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Returns only when the run is over, so the options must limit it or make it fail. An endless
    // watch would be killed after run_process's 60 seconds and come back with exit code -1.
    ProcessResult watch(const std::vector<std::string>& more) const {
        return testing_support::run_process(watch_args(more), env());
    }

    std::string path_in_config(const std::string& name) const {
        return config_.path() + "/" + name;
    }

    test_support::TempDir config_;
    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(Watch, RowsCarryTheValuesInBothFormats) {
    start_sim(kPinnedKv42);
    // JSON carries plain numbers, so the zeros that CSV keeps are gone: 21.50 becomes 21.5 and
    // 15.30 becomes 15.3.
    const std::string json_row =
        R"({"time":"T","values":{"temperature":21.5,"vwc":29.93,"permittivity":15.3,"counts":1850}})";
    // The first case names no format and expects the same lines as the second, which asks for csv;
    // that pins the default. The last one also passes parity and time-out, to show that they are
    // accepted and leave the rows as they are.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--count", "3", "--interval", "0.05"},
         {kCsvHeader, std::string("T,") + kPinnedCsvCells, std::string("T,") + kPinnedCsvCells,
          std::string("T,") + kPinnedCsvCells}},
        {{"--count", "3", "--format", "csv", "--interval", "0"},
         {kCsvHeader, std::string("T,") + kPinnedCsvCells, std::string("T,") + kPinnedCsvCells,
          std::string("T,") + kPinnedCsvCells}},
        {{"--count", "2", "--format", "jsonl", "--interval", "0", "--parity", "none", "--timeout",
          "0.5"},
         {json_row, json_row}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const ProcessResult r = watch(c.options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(untimed_lines(r.out), c.lines) << r.out;
        // Each row's time is a time stamp, and the rows are in time order.
        std::vector<std::string> times;
        // The iterator refers into r.out, which stays unchanged while the loop runs. A
        // default-made iterator marks the end.
        for (std::sregex_iterator m(r.out.begin(), r.out.end(), kTimeStamp), end; m != end; ++m) {
            times.push_back(m->str());
        }
        // CSV output has a header line without a time stamp, JSON lines have none. Three CSV rows
        // therefore come as four lines with three stamps.
        EXPECT_EQ(times.size(), c.lines.size() - (c.lines[0] == kCsvHeader ? 1 : 0));
        // The stamps have a fixed width and run from year to millisecond, so comparing them as
        // text compares them in time. Equal neighbours are allowed, since with an interval of 0
        // two rows may fall in the same millisecond.
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(summary_figure(r.err, "samples"), static_cast<long>(times.size())) << r.err;
        EXPECT_EQ(summary_figure(r.err, "failed reads"), 0) << r.err;
    }
}

TEST_F(Watch, OptionsBeforeTheCommandWordCountToo) {
    start_sim(kPinnedKv42);
    // The options stand before the word "watch" here, and the sensor type is in small letters. The
    // one quantity asked for gives one column besides the time.
    const ProcessResult r =
        testing_support::run_process({FIELDPROBE_CLI, "--port", "1", "--count", "1", "--format",
                                      "csv", "watch", "kv42", "vwc", "--address", "1"},
                                     env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(untimed_lines(r.out), (std::vector<std::string>{"time_utc,vwc", "T,29.93"}));
}

// The simulator stays silent at random: a failed read is an empty cell, or null.
TEST_F(Watch, FailedReadsAreEmptyCellsOrNull) {
    // Ten rows of four quantities make 40 reads. Which of them fail is not fixed by the test; it
    // counts the gaps it finds in the rows and requires the summary to give the same number.
    start_sim({"--set", "1:0=12150", "--set", "1:1=2993", "--set", "1:2=1530", "--set", "1:3=1850",
               "--fault", "silent:0.3", "--seed", "3"});
    for (const std::string format : {"csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const ProcessResult r =
            watch({"--count", "10", "--interval", "0", "--timeout", "0.1", "--format", format});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::size_t failed_cells = 0;
        std::size_t rows = 0;
        for (const std::string& line : untimed_lines(r.out)) {
            if (line == kCsvHeader) {
                continue;
            }
            ++rows;
            if (format == "csv") {
                // Four cells after the time, each the pinned value or empty.
                const std::vector<std::string> cells = cells_of(line);
                // A failed read must keep its comma. A row that dropped the cell would move later
                // values under the wrong heading, so the number of cells is checked before each
                // one is compared with its own pinned value.
                ASSERT_EQ(cells.size(), 5u) << line;
                const std::vector<std::string> pinned = cells_of(kPinnedCsvCells);
                for (std::size_t i = 1; i < cells.size(); ++i) {
                    EXPECT_TRUE(cells[i].empty() || cells[i] == pinned[i - 1]) << line;
                    failed_cells += cells[i].empty() ? 1 : 0;
                }
            } else {
                const json j = json::parse(line);
                for (const auto& [name, value] : j["values"].items()) {
                    EXPECT_TRUE(value.is_null() || value.is_number()) << name;
                    failed_cells += value.is_null() ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(rows, 10u);
        // Strict bounds on both sides: at least one read failed and at least one succeeded.
        // Without them a run with no failure at all, or with nothing but failures, would pass
        // without testing the mixture.
        EXPECT_GT(failed_cells, 0u);
        EXPECT_LT(failed_cells, 40u);
        // The three figures must agree with the rows. With 12 gaps, for example, the summary has
        // to show 12 failed reads, all 12 of them under "no reply", and 28 good ones.
        EXPECT_EQ(summary_figure(r.err, "failed reads"), static_cast<long>(failed_cells)) << r.err;
        EXPECT_NE(r.err.find("(no reply: " + std::to_string(failed_cells) + ")"), std::string::npos)
            << r.err;
        EXPECT_EQ(summary_figure(r.err, "good reads"), static_cast<long>(40 - failed_cells));
    }
}

TEST_F(Watch, EndsAfterTheDuration) {
    start_sim(kPinnedKv42);
    // How many rows fit into the time depends on the machine, so the test asks only for the header
    // and at least one row, and then that the summary counts exactly the rows printed.
    const ProcessResult r = watch({"--duration", "0.6", "--interval", "0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = untimed_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string("T,") + kPinnedCsvCells);
    }
    EXPECT_EQ(summary_figure(r.err, "samples"), static_cast<long>(lines.size() - 1)) << r.err;
}

// Ctrl-C or a service manager's SIGTERM: the rows so far are all there, whole, and the summary
// follows.
TEST_F(Watch, ASignalEndsItWithEveryRowWritten) {
    start_sim(kPinnedKv42);
    // Covers three signals, and SIGINT with both kinds of output, because rows reach a pipe and a
    // file by different ways and either could hold some back when the run is cut short.
    const struct {
        int signal;
        bool to_file;
    } cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.to_file ? " into a file" : ""));
        const std::string file = path_in_config("signal.csv");
        // The file name is the same in each round, and --output appends. A file left from the
        // round before would already hold enough lines to end the wait below before the new child
        // had written anything.
        std::filesystem::remove(file);
        std::vector<std::string> options = {"--interval", "0.05"};
        if (c.to_file) {
            options.insert(options.end(), {"--output", file});
        }
        ChildProcess child(watch_args(options), env());
        // Three rows, as a reader of the pipe or the file sees them while sampling goes on.
        ASSERT_TRUE(child.wait_for([&](const ProcessResult& so_far) {
            // Four line ends are the header and three rows. Rows that go to a file bring no output
            // on the pipe, so this case relies on wait_for() asking again at short intervals.
            return count_of(c.to_file ? file_text(file) : so_far.out, "\n") >= 4;
        }));
        ASSERT_TRUE(child.send_signal(c.signal));
        const ProcessResult r = child.wait();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string record = c.to_file ? file_text(file) : r.out;
        // A last character other than a line end would mean that the signal cut a row in two.
        EXPECT_TRUE(record.ends_with('\n'));
        const std::vector<std::string> lines = untimed_lines(record);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], kCsvHeader);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], std::string("T,") + kPinnedCsvCells);
        }
        // The header is not a sample, hence one less than the number of lines. A row counted but
        // not written, or written but not counted, shows here.
        EXPECT_EQ(summary_figure(r.err, "samples"), static_cast<long>(lines.size() - 1)) << r.err;
        if (c.to_file) {
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

// A sensor that says nothing, and a time-out far longer than anyone waits: the signal ends the
// exchange under way, not its time-out.
TEST_F(Watch, ASignalEndsTheWaitForASilentSensor) {
    // Started without --quiet, because the test follows the requests in the simulator's log on
    // stderr. The end of the first line on stdout is the sign that it is ready; starting the watch
    // sooner could find no device on COM1.
    ChildProcess sim({FIELDPROBE_SIM, "--com", "1", "--fault", "silent"}, env());
    ASSERT_TRUE(sim.wait_for([](const ProcessResult& p) { return p.out.ends_with('\n'); }));
    ChildProcess child(watch_args({"--timeout", "60"}), env());
    // The simulator logs each request it takes: the first one is out, and waits for its reply.
    ASSERT_TRUE(sim.wait_for(
        [](const ProcessResult& p) { return p.err.find(" rx 01 03 ") != std::string::npos; }));
    ASSERT_TRUE(child.send_signal(SIGTERM));
    // Twenty seconds is well below the sensor time-out of 60. A watch that sat out the exchange
    // would be killed here and return -1 instead of 1.
    const ProcessResult r = child.wait(20);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The header is written before the first sample is complete. The sample that was cut off
    // leaves no row and is not counted, and with no value read the run ends with 1.
    EXPECT_EQ(r.out, std::string(kCsvHeader) + "\n");
    EXPECT_EQ(summary_figure(r.err, "samples"), 0) << r.err;
}

TEST_F(Watch, OutputAppendsToARecordWithItsOwnHeaderOnly) {
    start_sim(kPinnedKv42);
    const std::string row = std::string("T,") + kPinnedCsvCells;
    {
        SCOPED_TRACE("a new CSV file gets the header, a second run only rows");
        const std::string file = path_in_config("kv42.csv");
        // Two runs of two and three samples must leave one header and five rows. Nothing goes to
        // stdout when the rows go to a file.
        for (const char* count : {"2", "3"}) {
            const ProcessResult r = watch({"--count", count, "--interval", "0", "--output", file});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_EQ(untimed_lines(file_text(file)),
                  (std::vector<std::string>{kCsvHeader, row, row, row, row, row}));
    }
    {
        SCOPED_TRACE("a record from before the time column said UTC grows under its header");
        const std::string file = path_in_config("old.csv");
        const std::string old_header = "time,temperature,vwc,permittivity,counts";
        // The stream is a temporary, closed at the end of the statement, so the header is in the
        // file before the child opens it.
        std::ofstream{file} << old_header << "\n";
        EXPECT_EQ(watch({"--count", "1", "--interval", "0", "--output", file}).exit_code, 0);
        // The older first column name is accepted as the same set of columns. The header stays as
        // it was and no second one is added.
        EXPECT_EQ(untimed_lines(file_text(file)), (std::vector<std::string>{old_header, row}));
    }
    {
        SCOPED_TRACE("an empty file gets the header");
        const std::string file = path_in_config("empty.csv");
        // Creates the file with nothing in it. It exists but has no header, so the test tells "the
        // file is there" from "the file has its header".
        std::ofstream{file};
        EXPECT_EQ(watch({"--count", "1", "--interval", "0", "--output", file}).exit_code, 0);
        EXPECT_EQ(untimed_lines(file_text(file)), (std::vector<std::string>{kCsvHeader, row}));
    }
    {
        SCOPED_TRACE("JSON lines append line by line");
        const std::string file = path_in_config("kv42.jsonl");
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(
                watch({"--count", "2", "--interval", "0", "--format", "jsonl", "--output", file})
                    .exit_code,
                0);
        }
        const std::vector<std::string> lines = lines_of(file_text(file));
        ASSERT_EQ(lines.size(), 4u);
        // Each line has to parse by itself, which a record wrapped in an array or joined by commas
        // would not.
        for (const std::string& line : lines) {
            EXPECT_EQ(json::parse(line)["values"]["counts"], 1850);
        }
    }
    {
        SCOPED_TRACE("a CSV record of other columns is left alone");
        const std::string file = path_in_config("other.csv");
        const std::string before = "time_utc,vwc\n2026-03-14T09:26:53.589Z,29.93\n";
        std::ofstream{file} << before;
        const ProcessResult r = watch({"--count", "1", "--output", file});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("other columns"), std::string::npos) << r.err;
        // Compared as raw text with nothing replaced, so even an added line end would fail. The
        // refusal has to come before anything is written.
        EXPECT_EQ(file_text(file), before);
    }
}

TEST_F(Watch, ExitsOneWhenNoSampleHadAValue) {
    // Nothing is linked to COM1: every read fails, once a second.
    const ProcessResult r = watch({"--count", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(untimed_lines(r.out), (std::vector<std::string>{kCsvHeader, "T,,,,", "T,,,,"}));
    // Two samples of four quantities make eight failed reads, counted under "cannot open", but the
    // loss of the port is announced only once.
    EXPECT_EQ(count_of(r.err, "COM1 lost: No device is linked to COM1."), 1u) << r.err;
    EXPECT_NE(r.err.find("(cannot open: 8)"), std::string::npos) << r.err;
}

// The simulator program stopped (its link and its pty go) and started again on the same COM
// number, as a technician pulls an adapter and plugs it back.
TEST_F(Watch, ResumesWhenTheSimulatorComesBackOnTheSameComNumber) {
    // Returned through a unique_ptr because a ChildProcess cannot be copied. EXPECT is used
    // inside, since the ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    auto start_program = [&](const std::vector<std::string>& pins) {
        std::vector<std::string> args = {FIELDPROBE_SIM, "--com", "1", "--quiet"};
        args.insert(args.end(), pins.begin(), pins.end());
        auto sim = std::make_unique<ChildProcess>(args, env());
        // The path is printed once the link is in place.
        EXPECT_TRUE(sim->wait_for([](const ProcessResult& p) { return p.out.ends_with('\n'); }));
        return sim;
    };
    auto first = start_program(kPinnedKv42);
    ChildProcess child(watch_args({"--interval", "0.1", "--timeout", "0.2"}), env());
    // Begins with the Z that closes the time stamp and ends with the line end, so it matches a
    // complete row whatever its time.
    const std::string before = std::string("Z,") + kPinnedCsvCells + "\n";
    ASSERT_TRUE(child.wait_for(
        [&](const ProcessResult& so_far) { return so_far.out.find(before) != std::string::npos; }));

    // Waiting for the simulator to exit makes sure that it is gone before the empty rows are
    // looked for. The new simulator is started only after such a row was seen, so the gap is
    // certain to be in the record.
    ASSERT_TRUE(first->send_signal(SIGTERM));
    EXPECT_EQ(first->wait().exit_code, 0);
    ASSERT_TRUE(child.wait_for([](const ProcessResult& so_far) {
        return so_far.out.find("Z,,,,\n") != std::string::npos;
    }));

    // The registers differ from the first run's, so the rows show which simulator answered. 12000
    // gives 20.00, and 1000 gives 10.00 twice and then 1000 as plain counts.
    auto second = start_program(
        {"--set", "1:0=12000", "--set", "1:1=1000", "--set", "1:2=1000", "--set", "1:3=1000"});
    const std::string after = "Z,20.00,10.00,10.00,1000\n";
    ASSERT_TRUE(child.wait_for(
        [&](const ProcessResult& so_far) { return so_far.out.find(after) != std::string::npos; }));
    ASSERT_TRUE(child.send_signal(SIGINT));
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // Values, then empty rows while the line was away, then the new values: in that order.
    const std::size_t last_before = r.out.rfind(before);
    const std::size_t first_empty = r.out.find("Z,,,,\n");
    const std::size_t first_after = r.out.find(after);
    EXPECT_LT(last_before, first_empty);
    EXPECT_LT(first_empty, first_after);
    // The gap spans several reads, yet the loss and the return are each told once, while the
    // summary still counts the failures.
    EXPECT_EQ(count_of(r.err, "COM1 lost:"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "COM1 is back."), 1u) << r.err;
    EXPECT_GT(summary_figure(r.err, "failed reads"), 0) << r.err;
}

TEST_F(Watch, UsageErrorsExitTwoWithOneLine) {
    // No simulator runs and COM1 is not linked. A mistake that slipped through would therefore
    // show as an unopened port with exit code 1, not as the 2 that is expected. The numbers lie
    // just outside what is allowed, such as port 0 and address 248, or are only partly numbers,
    // such as "1x" and "1s".
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"watch", "KV42", "all", "--address", "1"}, "watch needs --port"},
        {{"watch", "KV42", "all", "--port", "1"}, "watch needs --address"},
        {{"watch", "KV42", "--port", "1", "--address", "1"}, "SENSOR and QUANTITY"},
        {{"watch", "KV42", "level", "--port", "1", "--address", "1"},
         "it has: temperature, vwc, permittivity, counts, all"},
        {{"watch", "KV43", "all", "--port", "1", "--address", "1"}, "unknown sensor type"},
        {{"watch", "KV42", "all", "--port", "0", "--address", "1"}, "from 1 to 255"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "248"}, "from 0 to 247"},
        {{"watch", "KV42", "all", "--port", "1x", "--address", "1"}, "whole number"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--interval", "-1"},
         "--interval takes seconds from 0"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--interval", "1s"},
         "--interval takes seconds"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--interval", "nan"},
         "--interval takes seconds"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--count", "0"},
         "--count takes a number of samples from 1"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--duration", "0"},
         "--duration takes seconds above 0"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--format", "xml"},
         "--format takes csv or jsonl"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--json"}, "--format jsonl"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--parity", "odd"},
         "--parity takes"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--timeout", "0"},
         "--timeout takes seconds"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--output", ""},
         "--output needs a file name"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--count"},
         "--count needs a value"},
        {{"watch", "KV42", "all", "--port", "1", "--address", "1", "--verbose"},
         "unknown option '--verbose'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), FIELDPROBE_CLI);
        const ProcessResult r = testing_support::run_process(args, env());
        SCOPED_TRACE(c.said);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The first line end is also the last character, so the message is one line. An empty
        // stderr would satisfy this by wrap-around, which is why the text itself is checked first.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// A KV42 at address 1 and a GX4 at address 2 on one line, every register a sample reads
// pinned.
const std::vector<std::string> kPinnedKv42AndGx4 = {
    "--sensor", "KV42@1",  "--sensor", "GX4@2",   "--set",    "1:0=12150", "--set",
    "1:1=2993", "--set",   "1:2=1530", "--set",   "1:3=1850", "--set",     "2:0=12480",
    "--set",    "2:1=777", "--set",    "2:2=812", "--set",    "2:10=4567"};

// The form with --sensor takes neither a sensor and quantity after "watch" nor --address, so only
// the port is given here. The usage cases add those words themselves to provoke the refusal.
std::vector<std::string> with_sensors(std::vector<std::string> more) {
    std::vector<std::string> args = {FIELDPROBE_CLI, "watch", "--port", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(Watch, SeveralSensorsShareOneSample) {
    start_sim(kPinnedKv42AndGx4);
    // Each column is named by type, address and quantity, in the order of the command line. The
    // type is written as KV42 or GX4 even when it was typed "gx4", and "Resistance" becomes
    // "resistance". Without a list a sensor gives all its quantities, four each here, so eight
    // columns. The raw resistance 4567 is shown as 456.7.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--sensor", "KV42@1", "--sensor", "GX4@2", "--count", "2", "--interval", "0"},
         {"time_utc,KV42@1.temperature,KV42@1.vwc,KV42@1.permittivity,KV42@1.counts,"
          "GX4@2.temperature,GX4@2.ec,GX4@2.ec25,GX4@2.resistance",
          "T,21.50,29.93,15.30,1850,24.80,777,812,456.7",
          "T,21.50,29.93,15.30,1850,24.80,777,812,456.7"}},
        // A subset in the order given, the type and quantities in any letter case, the GX4
        // first; a quantity of another sensor's name keeps its own column.
        {{"--sensor", "gx4@2:Resistance,temperature", "--sensor", "KV42@1:temperature", "--count",
          "1"},
         {"time_utc,GX4@2.resistance,GX4@2.temperature,KV42@1.temperature", "T,456.7,24.80,21.50"}},
        {{"--sensor", "GX4@2:ec", "--sensor", "KV42@1:counts,vwc", "--format", "jsonl", "--count",
          "2", "--interval", "0"},
         {R"({"time":"T","values":{"GX4@2.ec":777,"KV42@1.counts":1850,"KV42@1.vwc":29.93}})",
          R"({"time":"T","values":{"GX4@2.ec":777,"KV42@1.counts":1850,"KV42@1.vwc":29.93}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const ProcessResult r = testing_support::run_process(with_sensors(c.options), env());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(untimed_lines(r.out), c.lines) << r.out;
        EXPECT_EQ(summary_figure(r.err, "failed reads"), 0) << r.err;
    }
}

// One sensor missing from the line: its cells stay empty (null in JSON), the other's fill.
TEST_F(Watch, ASilentSensorAmongSeveralLeavesOnlyItsCellsEmpty) {
    start_sim(kPinnedKv42AndGx4);
    const struct {
        const char* format;
        const char* row;
    } cases[] = {
        {"csv", "T,29.93,"},
        {"jsonl", R"({"time":"T","values":{"KV42@1.vwc":29.93,"GX4@9.ec":null}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Nothing in the simulator is set up at address 9, so that read runs into its short
        // time-out. The exit code is still 0, because the other sensor delivered a value in the
        // same sample.
        const ProcessResult r = testing_support::run_process(
            with_sensors({"--sensor", "KV42@1:vwc", "--sensor", "GX4@9:ec", "--count", "1",
                          "--timeout", "0.1", "--format", c.format}),
            env());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // With one sample the last line is its row, whether or not a header comes before it, so
        // one check serves both formats. The CSV row ends in a comma, the empty cell of the
        // missing sensor.
        EXPECT_EQ(untimed_lines(r.out).back(), c.row) << r.out;
        EXPECT_NE(r.err.find("failed reads: 1 (no reply: 1)"), std::string::npos) << r.err;
    }
}

TEST_F(Watch, SeveralSensorsAppendOnlyUnderTheirOwnColumns) {
    start_sim(kPinnedKv42AndGx4);
    const std::string file = path_in_config("two.csv");
    const std::vector<std::string> two = {"--sensor", "KV42@1:vwc", "--sensor", "GX4@2:ec",
                                          "--count",  "1",          "--output", file};
    // The second run finds exactly its own header and adds just a row, which gives one header and
    // two rows after both.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(testing_support::run_process(with_sensors(two), env()).exit_code, 0);
    }
    const std::vector<std::string> grown = {"time_utc,KV42@1.vwc,GX4@2.ec", "T,29.93,777",
                                            "T,29.93,777"};
    EXPECT_EQ(untimed_lines(file_text(file)), grown);

    // The same quantities of other sensors, or in another order, are other columns; so is the
    // one-sensor form's plain "vwc".
    const std::vector<std::vector<std::string>> others = {
        with_sensors({"--sensor", "GX4@2:ec", "--sensor", "KV42@1:vwc", "--output", file}),
        with_sensors({"--sensor", "KV42@3:vwc", "--sensor", "GX4@2:ec", "--output", file}),
        {FIELDPROBE_CLI, "watch", "KV42", "vwc", "--port", "1", "--address", "1", "--output", file},
    };
    // None of these has a --count, so one that was accepted would run until it is killed and
    // return -1. The message has to quote the header found in the file, so that the user can see
    // which columns it holds.
    for (const auto& args : others) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = testing_support::run_process(args, env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("holds other columns ('time_utc,KV42@1.vwc,GX4@2.ec')"),
                  std::string::npos)
            << r.err;
    }
    // Checked after all three refusals together: none of them added a row or touched the header.
    EXPECT_EQ(untimed_lines(file_text(file)), grown);
}

// Each mistake in the several-sensor form is told in one line before the port is opened: the
// line, a pseudo-terminal of the test's, carries no byte.
TEST_F(Watch, SeveralSensorUsageErrorsSendNothing) {
    // The test holds the far end of the line itself and never reads from it, so a byte sent in any
    // of the cases would still be waiting there at the end.
    test_support::PtyPair line;
    ports_.link(kPort, line.slave_path());
    // Address 0 is refused in this form, although --address takes 0 to 247. Duplicates are found
    // after letter case is evened out and "all" is expanded, so "kv42@1:VWC" repeats "KV42@1:vwc",
    // and "counts,all" names counts twice. An empty quantity name is an error both between two
    // commas and after a bare colon.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--sensor", "KV42@1", "KV42", "all"}, "not both"},
        {{"KV42", "all", "--sensor", "KV42@1", "--address", "1"}, "not both"},
        {{"--sensor", "KV42@1", "--address", "1"}, "not both"},
        {{"--sensor", "KV43@1"}, "unknown sensor type 'KV43'; one of: QD8, KV42,"},
        {{"--sensor", "@1"}, "--sensor takes TYPE@ADDRESS"},
        {{"--sensor", "KV42"}, "--sensor takes TYPE@ADDRESS"},
        {{"--sensor", "KV42:vwc"}, "--sensor takes TYPE@ADDRESS"},
        {{"--sensor", "KV42@1:level"},
         "KV42 has no quantity 'level'; it has: temperature, vwc, permittivity, counts, all"},
        {{"--sensor", "GX4@2", "--sensor", "KV42@1:vwc,,counts"}, "has an empty quantity name"},
        {{"--sensor", "KV42@1:"}, "has an empty quantity name"},
        {{"--sensor", "KV42@0"}, "--sensor KV42@0 takes a sensor address from 1 to 247"},
        {{"--sensor", "KV42@248:vwc"}, "from 1 to 247, not '248'"},
        {{"--sensor", "KV42@"}, "--sensor KV42@ must be a whole number"},
        {{"--sensor", "KV42@1x"}, "must be a whole number, not '1x'"},
        {{"--sensor", "KV42@1:vwc", "--sensor", "kv42@1:VWC"}, "would read KV42@1.vwc twice"},
        {{"--sensor", "KV42@1", "--sensor", "KV42@1:counts"}, "would read KV42@1.counts twice"},
        {{"--sensor", "KV42@1:counts,all"}, "would read KV42@1.counts twice"},
        {{"--sensor", "KV42@1", "--interval", "-1"}, "--interval takes seconds from 0"},
        {{"--sensor"}, "--sensor needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ProcessResult r = testing_support::run_process(with_sensors(c.args), env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    {
        SCOPED_TRACE("no --port");
        const ProcessResult r =
            testing_support::run_process({FIELDPROBE_CLI, "watch", "--sensor", "KV42@1"}, env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("watch needs --port"), std::string::npos) << r.err;
    }
    // Starts at -1 so that the 0 compared below must have come from the ioctl. FIONREAD gives the
    // number of bytes waiting to be read, and as each child has exited by now, none can still
    // arrive.
    int unread = -1;
    ASSERT_EQ(::ioctl(line.master_fd(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0);
}

TEST_F(Watch, HelpNamesTheCommandAndItsOptions) {
    // The general help has to list the command at the start of a line of its own, and the
    // command's help has to name each option. Both go to stdout with exit code 0, unlike usage
    // errors, which go to stderr with 2.
    const ProcessResult top = testing_support::run_process({FIELDPROBE_CLI, "--help"}, env());
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_NE(top.out.find("\n  watch SENSOR QUANTITY "), std::string::npos) << top.out;
    const ProcessResult help =
        testing_support::run_process({FIELDPROBE_CLI, "watch", "--help"}, env());
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option :
         {"--port N", "--address A", "--interval SECONDS", "--count N", "--duration SECONDS",
          "--format csv|jsonl", "--output FILE", "--parity even|none", "--timeout SECONDS",
          "--sensor TYPE@ADDRESS[:QUANTITY,...]"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
