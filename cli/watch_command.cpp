// fieldprobe watch SENSOR QUANTITY|all --port N --address A [OPTIONS]
// fieldprobe watch --port N --sensor TYPE@ADDRESS[:QUANTITY,...] [--sensor ...] [OPTIONS]
//
// Reads the quantities (of one sensor, or of several on the same line) again and again on a
// port held open, and writes one row per sample as CSV or JSON lines, flushed at once so that
// `tail -f` shows it. Rows go to stdout, or are appended to a file; what the line did goes to
// stderr, and a summary at the end.

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/main_fields.h"
#include "cli/commands.h"
#include "cli/record_file.h"
#include "cli/row_writer.h"
#include "cli/sensor_words.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "modbus/master.h"
#include "platform/process/command_line.h"
#include "sensors/catalogue.h"
#include "sensors/monitor.h"
#include "sensors/sample_record.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace cli {
namespace {

// Whether a write to stdout that failed with `error` failed because its reader went away
// (watch | head -1). Linux says EPIPE. Windows' C library says EINVAL, and keeps the system's
// own reason in _doserrno: the pipe broken, being closed (Windows), or with no one at the other
// end (wine).
bool reader_gone(int error) {
#ifdef _WIN32
    return error == EPIPE || _doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA ||
           _doserrno == ERROR_PIPE_NOT_CONNECTED;
#else
    return error == EPIPE;
#endif
}

// stdout's descriptor, on every system.
constexpr int kStdout = 1;

// The longest interval and duration taken: a day between samples, and about three years of
// sampling, well inside what the monitor's clock can count.
constexpr double kMaxIntervalSeconds = 86400;
constexpr double kMaxDurationSeconds = 1e8;

// Whether a record's first line is a JSON line as watch writes them.
bool is_json_line(const std::string& line) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    return j.is_object() && j.contains("time") && j.contains("values");
}

// Where the rows go: stdout, or a file appended to. A CSV header starts a new or empty file;
// an existing record only grows with rows of its own format, and a CSV record only under its
// own header, since rows of other columns would make the whole file unreadable. A write waits
// for room (a pipe or FIFO whose reader takes nothing) only until `limit`.
class Record {
  public:
    Record(const WatchOptions& o, std::span<const sensors::Column> columns, WriteLimit limit)
        : limit_(std::move(limit)) {
        const std::string header = sensors::csv_header(columns);
        if (o.output) {
            file_.emplace(*o.output);
            if (const std::optional<std::string>& existing = file_->first_line()) {
                if (o.format == WatchFormat::kCsv && !sensors::heads_columns(*existing, columns)) {
                    throw UsageError{*o.output + " holds other columns ('" + *existing +
                                     "'); append to it with the same quantities only"};
                }
                if (o.format == WatchFormat::kJsonLines && !is_json_line(*existing)) {
                    throw UsageError{*o.output + " is no record of JSON lines ('" + *existing +
                                     "'); append JSON lines to one of JSON lines only"};
                }
            }
        } else {
            stdout_.emplace(kStdout);
        }
        if ((!file_ || file_->empty()) && o.format == WatchFormat::kCsv) {
            write(header);
        }
    }

    // Writes, flushed at once; false (said once on stderr) when the text did not all go out.
    // A reader of stdout that went away (watch | head -1) ends the rows without a word: it has
    // what it wanted.
    bool write(const std::string& text) {
        if (file_) {
            return file_->write(text, limit_);
        }
        if (failed_) {
            return false;
        }
        const Written written = stdout_->write(text, limit_);
        if (written.stopped) {
            say_not_written("standard output", written, text.size());
            failed_ = true;
        } else if (written.error != 0) {
            if (!reader_gone(written.error)) {
                std::fprintf(stderr, "fieldprobe: cannot write to standard output: %s\n",
                             std::strerror(written.error));
            } else {
                reader_gone_ = true;
            }
            failed_ = true;
        }
        return !failed_;
    }
    // Whether rows may follow: false when even the header did not go out.
    [[nodiscard]] bool writable() const { return file_ ? !file_->failed() : !failed_; }
    // Closes the file; false when a row did not reach it.
    bool finish() { return file_ ? file_->close() : !failed_ || reader_gone_; }

  private:
    WriteLimit limit_;
    std::optional<RecordFile> file_;
    std::optional<RowWriter> stdout_;
    bool failed_ = false;
    bool reader_gone_ = false;
};

class Recorder : public sensors::MonitorObserver {
  public:
    Recorder(const WatchOptions& o, std::span<const sensors::Column> columns, Record& record,
             std::stop_source stop)
        : options_(o), columns_(columns), record_(record), stop_(std::move(stop)) {}

    void sample(const sensors::Sample& sample) override {
        const std::string row = options_.format == WatchFormat::kCsv
                                    ? sensors::csv_row(sample, columns_)
                                    : sensors::json_line(sample, columns_);
        if (!record_.write(row)) {
            stop_.request_stop();
        }
    }

    void line_lost(const modbus::Result& result) override {
        const std::string why =
            result.outcome == modbus::Outcome::kCannotOpen
                ? result.open_reason
                : std::string("the line failed (") + modbus::to_string(result.outcome) + ").";
        std::fprintf(stderr, "fieldprobe: COM%d lost: %s Trying again once a second.\n",
                     options_.monitor.line.port, why.c_str());
    }

    void line_back() override {
        std::fprintf(stderr, "fieldprobe: COM%d is back.\n", options_.monitor.line.port);
    }

  private:
    const WatchOptions& options_;
    std::span<const sensors::Column> columns_;
    Record& record_;
    std::stop_source stop_;
};

void print_summary(const sensors::MonitorTally& tally) {
    std::string text = "samples: " + std::to_string(tally.samples);
    if (tally.samples > 1) {
        // Two decimals from one a second up; three figures below, where a slow interval
        // would otherwise show as 0.02.
        text += tally.rate() >= 1 ? fmt::format(", {:.2f} per second", tally.rate())
                                  : fmt::format(", {:.3g} per second", tally.rate());
    }
    text += "\ngood reads: " + std::to_string(tally.good_reads()) +
            "\nfailed reads: " + std::to_string(tally.failed_reads());
    std::string by_outcome;
    for (const auto& [outcome, n] : tally.reads) {
        if (!sensors::Reading{outcome}.has_value()) {
            by_outcome += (by_outcome.empty() ? "" : ", ") +
                          std::string(modbus::to_string(outcome)) + ": " + std::to_string(n);
        }
    }
    if (!by_outcome.empty()) {
        text += " (" + by_outcome + ")";
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Every --sensor's points, in the order given. A column asked for twice is refused: its two
// readings would share one name in the header and one key in a JSON line.
std::vector<sensors::MonitorPoint> points_of(const std::vector<std::string>& specs) {
    std::vector<sensors::MonitorPoint> points;
    std::set<std::string> names;
    for (const std::string& spec : specs) {
        for (const sensors::MonitorPoint& point : sensor_points(spec)) {
            const std::string name = sensors::point_column_name(point);
            if (!names.insert(name).second) {
                throw UsageError{"watch would read " + name +
                                 " twice; name each sensor's quantity once"};
            }
            points.push_back(point);
        }
    }
    return points;
}

}  // namespace

Body add_watch(CLI::App& app) {
    struct Parsed {
        WatchOptions options;
        std::vector<std::string> words;
        std::vector<std::string> sensors;
        bool json = false;
    };
    auto parsed = std::make_shared<Parsed>();
    WatchOptions& o = parsed->options;
    CLI::App* sub = app.add_subcommand("watch");
    sub->description(
        "Usage: fieldprobe watch SENSOR QUANTITY --port N --address A [OPTIONS]\n"
        "       fieldprobe watch SENSOR all --port N --address A [OPTIONS]\n"
        "       fieldprobe watch --port N --sensor TYPE@ADDRESS[:QUANTITY,...]\n"
        "                        [--sensor ...] [OPTIONS]\n"
        "\n"
        "Reads the quantity (with 'all': every quantity of the sensor, in the order of\n"
        "its panel) again and again, holding the port open, and writes one row per\n"
        "sample, flushed at once. CSV: a header 'time,QUANTITY,...', then the time in\n"
        "ISO 8601 UTC with milliseconds and each value in its display decimals, an\n"
        "empty cell for a failed read. JSON lines: {\"time\": \"...\", \"values\":\n"
        "{QUANTITY: VALUE}}, null for a failed read.\n"
        "\n"
        "With --sensor, several sensors on the line are read in one sample, in the order\n"
        "given: the listed quantities of each (without a list, all of its type), in\n"
        "columns named TYPE@ADDRESS.QUANTITY (KV42@1.temperature).\n"
        "\n"
        "When the port goes away (an adapter pulled), the rows carry failed reads, the\n"
        "port is tried again once a second, and sampling goes on by itself when it is\n"
        "back.\n"
        "\n"
        "Sampling ends after --count samples, after --duration, or at Ctrl-C, Ctrl-\\,\n"
        "SIGTERM or SIGHUP (also SIGALRM, SIGUSR1, SIGUSR2) at once, an exchange under\n"
        "way included, and a row that waits for a reader who takes nothing (that row is\n"
        "then said to be lost); then the number of samples, the good and failed reads (by\n"
        "what went wrong) and the samples per second go to stderr.\n");
    sub->footer(
        "Sensors and quantities as for 'fieldprobe read' (see 'fieldprobe read --help').\n"
        "\n"
        "Examples:\n"
        "  fieldprobe watch KV42 all --port 1 --address 1 --interval 10 --output kv42.csv\n"
        "  fieldprobe watch QD8 vwc3 --port 33 --address 5 --format jsonl --duration 3600\n"
        "  fieldprobe watch --port 1 --sensor KV42@1 --sensor GX4@2:ec,temperature\n"
        "\n"
        "Exit status: 0 some sample had a value, 1 none did (or the rows could not be\n"
        "written), 2 usage error.\n");
    sub->add_option("words", parsed->words);
    CLI::Option* port = add_com_port(*sub, o.monitor.line.port);
    CLI::Option* address = add_modbus_address(*sub, o.monitor.address);
    sub->add_option("--sensor", parsed->sensors,
                    "a sensor on the line and its quantities (repeatable;\n"
                    "in place of SENSOR QUANTITY and --address)")
        ->type_name("TYPE@ADDRESS[:QUANTITY,...]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    sub->add_option_function<double>(
           "--interval", [&o](double s) { o.monitor.interval = sensors::Seconds(s); },
           "from one sample's start to the next (default 1);\n"
           "0 reads back to back as fast as the line allows")
        ->type_name("SECONDS")
        ->transform(
            process::seconds("--interval", 0, process::LowerBound::kIncluded, kMaxIntervalSeconds));
    sub->add_option_function<long long>(
           "--count", [&o](long long n) { o.monitor.count = static_cast<std::size_t>(n); },
           "end after N samples")
        ->type_name("N")
        ->transform(process::whole_number("--count", 1, INT32_MAX, "a number of samples"));
    sub->add_option_function<double>(
           "--duration", [&o](double s) { o.monitor.duration = sensors::Seconds(s); },
           "end after this long")
        ->type_name("SECONDS")
        ->transform(
            process::seconds("--duration", 0, process::LowerBound::kExcluded, kMaxDurationSeconds));
    sub->add_option_function<std::string>(
           "--format",
           [&o](const std::string& f) {
               o.format = f == "csv" ? WatchFormat::kCsv : WatchFormat::kJsonLines;
           },
           "CSV (default) or JSON lines")
        ->type_name("csv|jsonl")
        ->transform(process::one_of("--format", {"csv", "jsonl"}));
    sub->add_option_function<std::string>(
           "--output",
           [&o](const std::string& file) {
               if (file.empty()) {
                   throw UsageError{"--output needs a file name"};
               }
               o.output = file;
           },
           "append the rows to FILE instead of printing them\n"
           "(a CSV header only to a new or empty file)")
        ->type_name("FILE");
    add_parity(*sub, o.monitor.line.parity);
    add_timeout(*sub, o.monitor.line.timeout);
    // Taken only to be refused with the option that does what it asks.
    sub->add_flag("--json", parsed->json)->group("");
    return [parsed, port, address] {
        if (parsed->json) {
            throw UsageError{"watch writes JSON lines with --format jsonl, not --json"};
        }
        WatchOptions& o = parsed->options;
        if (!parsed->sensors.empty()) {
            if (!parsed->words.empty() || given(address)) {
                throw UsageError{
                    "watch takes --sensor TYPE@ADDRESS or SENSOR QUANTITY with --address, not "
                    "both"};
            }
            if (!given(port)) {
                throw UsageError{"watch needs --port (try 'fieldprobe watch --help')"};
            }
            o.monitor.points = points_of(parsed->sensors);
            return run_watch(o);
        }
        if (parsed->words.size() != 2) {
            throw UsageError{"watch takes SENSOR and QUANTITY (try 'fieldprobe watch --help')"};
        }
        if (!given(port) || !given(address)) {
            throw UsageError{std::string("watch needs ") + (given(port) ? "--address" : "--port") +
                             " (try 'fieldprobe watch --help')"};
        }
        o.monitor.quantities = chosen_quantities(find_sensor(parsed->words[0]), parsed->words[1]);
        return run_watch(o);
    };
}

int run_watch(const WatchOptions& options) {
    const std::vector<sensors::Column> columns = sensors::record_columns(options.monitor);
    // The run's end, for a row that waits for room: a little before the monitor's own, which
    // starts counting later.
    std::optional<std::chrono::steady_clock::time_point> end;
    if (options.monitor.duration) {
        end = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  *options.monitor.duration);
    }
    std::stop_source stop;
    sensors::MonitorTally tally;
    std::optional<Record> record;
    {
        // Taken before the header goes out, which may wait for room as a row may.
        const SignalStop signals(stop);
        record.emplace(options, columns, WriteLimit{signals.token(), end});
        if (record->writable()) {
            Recorder recorder(options, columns, *record, stop);
            tally = sensors::run_monitor(options.monitor, recorder, signals.token());
        }
    }
    const bool recorded = record->finish();
    print_summary(tally);
    return tally.samples_with_value > 0 && recorded ? kExitOk : kExitFailed;
}

}  // namespace cli
