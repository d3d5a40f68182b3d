// fieldprobe commission --port N --type TYPE --first A [--count K] [--factory-address F]
//                       [--report FILE.csv] [--parity even|none] [--timeout SECONDS]
//
// New sensors one after another, each moved from the factory address to the next free one,
// checked there and read once; a CSV report with one row a sensor.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/record_file.h"
#include "cli/sensor_words.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/process/command_line.h"
#include "platform/text/cp1252.h"
#include "sensors/catalogue.h"
#include "sensors/commission.h"

namespace cli {
namespace {

// One row a sensor, written as it is done: a run that ends early (SIGINT, a pulled cable)
// keeps every sensor done so far. A row that could not be written is counted, so that the run
// does not end as if its record were whole.
class Report {
  public:
    // With an empty path `file_` stays unset, and row(), writable() and finish() then act as if
    // all went well. An empty file gets the header; one that already has content is appended to,
    // provided its first line equals the header for this sensor type. The UsageError leaves the
    // constructor before run_commission starts the run, so a mismatched file costs no sensor its
    // address.
    Report(const std::string& path, const sensors::CommissionSettings& s) : s_(s) {
        if (path.empty()) {
            return;
        }
        file_.emplace(path);
        std::string header = sensors::report_header(*s.type);
        if (file_->empty()) {
            // The result is not looked at here: a header that failed to go in shows in writable(),
            // which run_commission asks before it starts.
            file_->write(header);
            return;
        }
        header.pop_back();  // its line break
        // Rows of another type's columns under this header would make the whole file unreadable.
        if (*file_->first_line() != header) {
            throw UsageError{path + " holds other columns ('" + *file_->first_line() +
                             "'); append to it with sensors of the same type only"};
        }
    }

    // Takes failed sensors too: they come with no values, the reason in `outcome`, and address 0
    // when no new address had been written.
    void row(int address, const std::vector<sensors::QuantityValue>& values,
             const std::string& outcome) {
        if (!file_) {
            return;
        }
        // The time is that of writing the row, so it marks the end of a sensor's work, not the
        // moment it was connected.
        const std::string line =
            sensors::report_row(sensors::report_time(std::chrono::system_clock::now()), s_.port,
                                *s_.type, address, values, outcome);
        // A lost row does not stop the run; the count reaches the summary line and the exit status
        // through finish().
        if (!file_->write(line)) {
            ++rows_lost_;
        }
    }

    // Whether the report can take rows: false before any sensor is touched when even its
    // header did not go in (a full disk, /dev/full).
    bool writable() const { return !file_ || !file_->failed(); }

    // Closes the report; the rows that are not in it.
    int finish() {
        // close() is asked before the count, so the file is closed even when rows were already
        // lost. A failing close adds a row only to a count of 0: two failed writes and a failed
        // close give 2, not 3.
        if (file_ && !file_->close() && rows_lost_ == 0) {
            rows_lost_ = 1;  // the last row may not have reached the disk
        }
        return rows_lost_;
    }

  private:
    // A reference, so the settings must outlive the report; in run_commission they belong to the
    // options passed in.
    const sensors::CommissionSettings& s_;
    std::optional<RecordFile> file_;
    int rows_lost_ = 0;
};

// Turns the events of sensors::commission into text and rows. Progress and failures go to stderr,
// so stdout carries just one line for each commissioned sensor and can be piped. Of the events,
// commissioned() and failed() also add a row to the report.
class Narrator : public sensors::CommissionEvents {
  public:
    explicit Narrator(Report& report) : report_(report) {}

    void waiting_for_sensor(int number, int count) override {
        std::fprintf(stderr, "connect sensor %d of %d\n", number, count);
    }
    void address_taken(int address) override {
        std::fprintf(stderr, "address %d already answers on the line: passed over\n", address);
    }
    // The window comes in seconds and is shown in milliseconds: 0.05 is printed as 50 ms.
    void late_reply(int address, double window_seconds) override {
        std::fprintf(stderr,
                     "address %d answered after the reply window of %.0f ms: asked again with "
                     "the time-out (a wider --reply-window avoids this)\n",
                     address, window_seconds * 1000);
    }
    void programming(int /*number*/, int address) override {
        std::fprintf(stderr, "programming address %d\n", address);
    }
    void commissioned(const sensors::CommissionedSensor& s) override {
        std::string values;
        for (const sensors::QuantityValue& v : s.values) {
            // The value with its unit is in code page 1252, while the program prints UTF-8;
            // unconverted, a degree sign would come out as an invalid byte.
            values += (values.empty() ? "" : ", ") + std::string(v.quantity->name) + " " +
                      text::cp1252_to_utf8(sensors::value_with_unit(v));
        }
        std::printf("sensor %d at address %d: %s\n", s.number, s.address, values.c_str());
        // stdout is buffered when it is a pipe or a file, so without the flush a reader would see
        // the line long after the sensor was done.
        std::fflush(stdout);
        report_.row(s.address, s.values, "ok");
    }
    void failed(const sensors::CommissionFailure& f) override {
        const std::string why = sensors::failure_text(f);
        std::fprintf(stderr, "sensor %d not commissioned: %s\n", f.number, why.c_str());
        // 0 is not a sensor address (those run from 1 to 247), so here it means that the sensor
        // failed before a new address was written to it.
        if (f.programmed != 0) {
            std::fprintf(stderr,
                         "sensor %d was programmed to address %d and may answer there: no later "
                         "sensor gets that address\n",
                         f.number, f.programmed);
        }
        report_.row(f.programmed, {}, "failed: " + why);
    }
    void waiting_for_removal(int number) override {
        std::fprintf(stderr, "remove sensor %d, then connect the next one\n", number);
    }

  private:
    Report& report_;
};

}  // namespace

// The options live in a shared struct because they are filled after this function has returned.
// The callbacks hold plain references into it, and the returned body holds the shared pointer, so
// the caller must keep the body until parsing is over.
Body add_commission(CLI::App& app) {
    auto options = std::make_shared<CommissionOptions>();
    sensors::CommissionSettings& s = options->settings;
    CLI::App* sub = app.add_subcommand("commission");
    sub->description(
        "Usage: fieldprobe commission --port N --type TYPE --first A [--count K]\n"
        "                             [--factory-address F] [--report FILE.csv]\n"
        "                             [--reply-window MS] [--parity even|none]\n"
        "                             [--timeout SECONDS]\n"
        "\n"
        "Commissions new sensors on one line, one after another. For each: waits until a\n"
        "sensor answers at the factory address F (default 1), asking about twice a second;\n"
        "programs it to the next free address (A, A+1, ... passing over any address that\n"
        "already answers); checks that it answers there and no longer at F; reads every\n"
        "quantity of TYPE from it and prints one line with the values and their units. A\n"
        "sensor that fails a step is reported with the step and the outcome and not counted;\n"
        "take it away and connect the next. Progress goes to stderr.\n"
        "\n"
        "Whether an address answers is asked with a reply window of MS milliseconds (default\n"
        "50). A reply that begins after it is still seen: the address is then asked again\n"
        "with the time-out, and stderr says so. A sensor that failed once its new address\n"
        "was written may answer there: its row names that address, and no later sensor is\n"
        "given it.\n"
        "\n"
        "--report appends one row a sensor to a CSV file (time, port, type, address, each\n"
        "quantity, outcome; a header for a new file), flushed as it is written.\n");
    sub->footer(
        "Ends after K sensors (default 1), or at SIGINT, SIGQUIT, SIGTERM or SIGHUP (also\n"
        "SIGALRM, SIGUSR1, SIGUSR2) with the report complete so far.\n"
        "Exit status: 0 every sensor asked for commissioned, 1 otherwise, 2 usage error.\n"
        "\n"
        "Example:\n"
        "  fieldprobe commission --port 1 --type KV42 --first 10 --count 12 --report site.csv\n");
    CLI::Option* port = add_com_port(*sub, s.port);
    CLI::Option* type =
        sub->add_option_function<std::string>(
               "--type", [&s](const std::string& name) { s.type = &find_sensor(name); },
               "type of the new sensors, one of\n" + sensor_names())
            ->type_name("TYPE");
    // One range check for both --first and --factory-address; the option's name is passed in for
    // the message.
    const auto address = [](const std::string& option) {
        return process::whole_number(option, sensors::kFirstSensorAddress,
                                     sensors::kLastSensorAddress, "an address");
    };
    CLI::Option* first = sub->add_option("--first", s.first, "the first address to give (1 to 247)")
                             ->type_name("A")
                             ->transform(address("--first"));
    // A line has no more than 247 addresses, hence the upper limit. Whether the count fits above
    // --first needs both options and is checked in the body.
    sub->add_option("--count", s.count, "sensors to commission (1 to 247, default 1)")
        ->type_name("K")
        ->transform(process::whole_number("--count", 1, sensors::kLastSensorAddress,
                                          "a number of sensors"));
    sub->add_option("--factory-address", s.factory,
                    "where a new sensor answers (1 to 247, default 1)")
        ->type_name("F")
        ->transform(address("--factory-address"));
    // The setting is in seconds. The divisor must stay a floating-point number: 50 / 1000.0 gives
    // 0.05, where an integer division would give 0 for everything below 1000 ms.
    sub->add_option_function<int>(
           "--reply-window", [&s](int ms) { s.presence_window = ms / 1000.0; },
           "milliseconds an address has to begin its reply when\n"
           "asked whether it is taken (1 to 5000, default 50)")
        ->type_name("MS")
        ->transform(process::whole_number("--reply-window", 1, 5000, "milliseconds"));
    // An empty name would leave the run without the report asked for.
    sub->add_option_function<std::string>(
           "--report",
           [&report = options->report](const std::string& file) {
               if (file.empty()) {
                   throw UsageError{"--report needs a file name"};
               }
               report = file;
           },
           "append one row a sensor to this CSV file")
        ->type_name("FILE.csv");
    add_parity(*sub, s.parity);
    add_timeout(*sub, s.timeout);
    // Runs once the command line is parsed, when the captured option pointers can tell what was
    // given; the app that owns them must still exist then.
    return [options, port, type, first] {
        const sensors::CommissionSettings& s = options->settings;
        if (!given(port) || !given(type) || !given(first)) {
            throw UsageError{
                "commission needs --port, --type and --first (try 'fieldprobe "
                "commission --help')"};
        }
        // The last address needed is first + count - 1: --first 240 with --count 8 ends at 247 and
        // passes, --count 9 would need 248 and is refused. Addresses passed over during the run
        // take up further room, which cannot be known here.
        if (s.first + s.count - 1 > static_cast<int>(sensors::kLastSensorAddress)) {
            throw UsageError{"--first " + std::to_string(s.first) + " leaves no room for " +
                             std::to_string(s.count) + " sensors below address 248"};
        }
        return run_commission(*options);
    };
}

int run_commission(const CommissionOptions& options) {
    const sensors::CommissionSettings& settings = options.settings;
    Report report(options.report, settings);
    if (!report.writable()) {
        return kExitFailed;  // the cause is on stderr; no sensor is touched without its row
    }
    Narrator narrator(report);
    // Declared outside the block, since it is read after the signal handling has ended.
    sensors::CommissionSummary summary;
    {
        // Lives for the commissioning alone: a signal reaches the run through the token, and the
        // report is closed and the summary printed after it is gone.
        const SignalStop stop;
        summary = sensors::commission(settings, narrator, stop.token());
    }
    // An error of the run does not return at once, so the report is still closed and the sensors
    // done so far are still counted.
    if (!summary.error.empty()) {
        std::fprintf(stderr, "fieldprobe: %s\n", summary.error.c_str());
    }
    // Must come before the summary line, as closing the file can itself add a lost row.
    const int rows_lost = report.finish();
    const std::string lost = rows_lost == 0 ? ""
                             : rows_lost == 1
                                 ? "; the report lacks 1 row"
                                 : "; the report lacks " + std::to_string(rows_lost) + " rows";
    std::fprintf(stderr, "%d of %d sensors commissioned, %d failed%s%s\n", summary.commissioned,
                 settings.count, summary.failures, summary.stopped ? " (stopped)" : "",
                 lost.c_str());
    // Failed sensors alone do not spoil the status: 12 commissioned of 12 after 2 failures is a
    // success, while 12 of 12 with one row missing from the report is not.
    return summary.commissioned == settings.count && rows_lost == 0 ? kExitOk : kExitFailed;
}

}  // namespace cli
