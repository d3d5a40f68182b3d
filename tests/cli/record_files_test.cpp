// The files the command line appends to (commission --report, watch --output) and what it
// prints of a sensor's text, against the simulator: a record is never silently incomplete,
// never mixes columns or formats, and never glues a new row onto a cut one.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using sim_test::RunningSim;
using test_support::file_text;
using test_support::lines_of;
using testing_support::ProcessResult;

constexpr const char* kKv42ReportHeader =
    "time (UTC),port,type,address,temperature (\xC2\xB0"
    "C),vwc (%),permittivity,counts (counts),outcome";

class RecordFiles : public ::testing::Test {
  protected:
    void start_sim(std::vector<std::string> options) {
        options.push_back("--quiet");
        sim_.emplace(options);
        ports_.link(1, sim_->device());
    }

    testing_support::EnvOverrides env() const { return {{"FIELDPROBE_PORTS", ports_.path()}}; }

    ProcessResult commission(const std::string& report) const {
        return testing_support::run_process(
            {FIELDPROBE_CLI, "commission", "--port", "1", "--type", "KV42", "--first", "15",
             "--report", report, "--timeout", "0.5"},
            env());
    }

    ProcessResult watch(const std::vector<std::string>& more) const {
        std::vector<std::string> args = {FIELDPROBE_CLI, "watch", "KV42",       "temperature",
                                         "--port",       "1",     "--address",  "1",
                                         "--count",      "1",     "--interval", "0"};
        args.insert(args.end(), more.begin(), more.end());
        return testing_support::run_process(args, env());
    }

    // Whether the simulated sensor still answers at the factory address: nothing was done.
    bool sensor_untouched() {
        sim_->stop();
        return sim_->bus().sensors().size() == 1 && sim_->bus().sensors()[0].address() == 1;
    }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    test_support::TempDir dir_;
    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(RecordFiles, AReportThatCannotBeWrittenFailsBeforeAnySensorIsMoved) {
    start_sim({"--sensor", "KV42@1"});
    const ProcessResult r = commission("/dev/full");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write to /dev/full: No space left on device"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sensor_untouched());
}

TEST_F(RecordFiles, AReportThatFillsUpMidRunSaysSoAndExitsOne) {
    start_sim({"--sensor", "KV42@1"});
    // A file size limit stands in for a full disk: the header fits, the sensor's row does not.
    const std::string report = path("site.csv");
    std::string before = std::string(kKv42ReportHeader) + "\n";
    while (before.size() < 480) {
        before += "2026-12-17T00:00:00Z,COM1,KV42,9,21.00,29.93,16.17,1888,ok\n";
    }
    std::ofstream{report} << before;
    const ProcessResult r = testing_support::run_process(
        {"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$@\"", "sh", FIELDPROBE_CLI,
         "commission", "--port", "1", "--type", "KV42", "--first", "15", "--report", report,
         "--timeout", "0.5"},
        env());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write to " + report + ": File too large"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 of 1 sensors commissioned, 0 failed; the report lacks 1 row\n"),
              std::string::npos)
        << r.err;
}

TEST_F(RecordFiles, AReportOfOtherColumnsIsRefusedAndLeftAlone) {
    start_sim({"--sensor", "KV42@1"});
    const std::string report = path("qd8.csv");
    const std::string before =
        "time (UTC),port,type,address,vwc1 (%),outcome\n2026-12-17T00:00:00Z,COM1,QD8,4,30.00,ok\n";
    std::ofstream{report} << before;
    const ProcessResult r = commission(report);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("holds other columns"), std::string::npos) << r.err;
    EXPECT_EQ(file_text(report), before);
    EXPECT_TRUE(sensor_untouched());
}

// A record whose last row was cut short (a full disk, a killed run) is cut back to its last
// whole row before the next row goes on; the report and the watch record alike.
TEST_F(RecordFiles, ARowCutShortIsCutOffNotGluedOnto) {
    start_sim({"--sensor", "KV42@1", "--set", "1:0=12100"});
    const std::string record = path("kv42.csv");
    std::ofstream{record} << "time_utc,temperature\n2026-12-17T00:00:00.000Z,21.00\n"
                             "2026-12-17T00:00:01.000Z,47.4";
    const ProcessResult r = watch({"--output", record});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ended in a partial line"), std::string::npos) << r.err;
    const std::vector<std::string> rows = lines_of(file_text(record));
    ASSERT_EQ(rows.size(), 3u) << file_text(record);
    EXPECT_EQ(rows[1], "2026-12-17T00:00:00.000Z,21.00");
    EXPECT_TRUE(rows[2].ends_with("Z,21.00") && rows[2].size() == 30) << rows[2];

    const std::string report = path("site.csv");
    std::ofstream{report} << kKv42ReportHeader << "\n2026-12-17T00:00:00Z,COM1,KV4";
    const ProcessResult c = commission(report);
    EXPECT_EQ(c.exit_code, 0) << c.err;
    const std::vector<std::string> lines = lines_of(file_text(report));
    ASSERT_EQ(lines.size(), 2u) << file_text(report);
    EXPECT_EQ(lines[0], kKv42ReportHeader);
    EXPECT_NE(lines[1].find(",COM1,KV42,15,21.00,"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("COM1"), lines[1].rfind("COM1")) << "one row: " << lines[1];
}

TEST_F(RecordFiles, WatchRefusesARecordOfTheOtherFormat) {
    start_sim({"--sensor", "KV42@1"});
    const struct {
        const char* format;
        const char* before;
    } cases[] = {
        {"jsonl", "time_utc,temperature\n2026-12-17T00:00:00.000Z,21.00\n"},
        {"csv", "{\"time\":\"2026-12-17T00:00:00.000Z\",\"values\":{\"temperature\":21}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string record = path(std::string("record.") + c.format);
        std::ofstream{record} << c.before;
        const ProcessResult r = watch({"--format", c.format, "--output", record});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(file_text(record), c.before);
    }
}

// A file whose first line is blank is no record either command began: taken for an empty one,
// it would get a header after its first line, and one more at every run.
TEST_F(RecordFiles, ARecordThatBeginsWithABlankLineIsRefusedAndLeftAlone) {
    start_sim({"--sensor", "KV42@1"});
    const struct {
        std::string before;
        std::vector<std::string> format;  // of watch; none: commission
    } cases[] = {
        {"\n", {"--format", "csv"}},
        {"\ntime_utc,temperature\n2026-12-17T00:00:00.000Z,21.00\n", {"--format", "csv"}},
        {" \r\n", {"--format", "csv"}},
        {"\n{\"time\":\"2026-12-17T00:00:00.000Z\",\"values\":{\"temperature\":21}}\n",
         {"--format", "jsonl"}},
        {"\n", {}},
        {"\n" + std::string(kKv42ReportHeader) + "\n", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const bool watching = !c.format.empty();
        SCOPED_TRACE((watching ? "watch " + c.format[1] : "commission") + ": " +
                     ::testing::PrintToString(c.before));
        const std::string record = path("record" + std::to_string(++n));
        std::ofstream{record} << c.before;
        std::vector<std::string> options = c.format;
        options.insert(options.end(), {"--output", record});
        const ProcessResult r = watching ? watch(options) : commission(record);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.err, "fieldprobe: " + record +
                             " begins with a blank line, not a record's first line; append to "
                             "a record fieldprobe began, or to a new file\n");
        EXPECT_EQ(file_text(record), c.before);
    }
    EXPECT_TRUE(sensor_untouched());
}

// A firmware text is the sensor's to choose: its control characters must neither drive the
// terminal nor forge a line of the listing; tab and line break included, since they lay the
// listing out.
TEST_F(RecordFiles, ScanShowsAFirmwareTextsControlCharactersEscaped) {
    const std::string firmware = "v1\x1B]0;title\x07\x1B[2J\r\t\n5\t05 03 02 2F 44 55 87 \x9D";
    start_sim({"--sensor", "KV42@1", "--mode", "ravo", "--firmware", firmware});
    const std::vector<std::string> scan = {FIELDPROBE_CLI, "scan", "--port", "1", "--to", "2"};
    const ProcessResult r = testing_support::run_process(scan, env());
    EXPECT_EQ(r.out,
              "ravo\tv1\\x1B]0;title\\x07\\x1B[2J\\x0D\\x09\\x0A5\\x0905 03 02 2F 44 55 87 "
              "\\x9D\n");

    std::vector<std::string> as_json = scan;
    as_json.push_back("--json");
    const ProcessResult j = testing_support::run_process(as_json, env());
    EXPECT_EQ(nlohmann::json::parse(j.out)["ravo"],
              "v1\x1B]0;title\x07\x1B[2J\r\t\n5\t05 03 02 2F "
              "44 55 87 \xC2\x9D");
    for (std::size_t i = 0; i < j.out.size(); ++i) {
        const auto b = static_cast<unsigned char>(j.out[i]);
        EXPECT_TRUE(b >= 0x20 || b == '\n') << "a control byte " << int(b) << " at " << i;
        EXPECT_FALSE(b == 0xC2 && i + 1 < j.out.size() &&
                     static_cast<unsigned char>(j.out[i + 1]) < 0xA0)
            << "a C1 control at " << i;
    }
}

}  // namespace
