// fieldprobe watch SENSOR QUANTITY|all --port N --address A [OPTIONS]
//
// Reads the quantities again and again on a port held open, and writes one row per sample as
// CSV or JSON lines, flushed at once so that `tail -f` shows it. Rows go to stdout, or are
// appended to a file; what the line did goes to stderr, and a summary at the end.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/main_fields.h"
#include "cli/commands.h"
#include "cli/sensor_words.h"
#include "cli/session.h"
#include "modbus/master.h"
#include "sensors/catalogue.h"
#include "sensors/monitor.h"
#include "sensors/sample_record.h"

namespace cli {
namespace {

enum class Format { kCsv, kJsonLines };

// The longest interval and duration taken: a day between samples, and about three years of
// sampling, well inside what the monitor's clock can count.
constexpr double kMaxIntervalSeconds = 86400;
constexpr double kMaxDurationSeconds = 1e8;

struct WatchOptions {
    sensors::MonitorSettings monitor;
    Format format = Format::kCsv;
    std::optional<std::string> output;  // nothing: stdout
};

const std::string& option_value(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        throw UsageError{"option " + args[i] + " needs a value"};
    }
    return args[++i];
}

enum class Zero { kAllowed, kRefused };

// Seconds as a decimal number up to `max`, and from 0 or above it.
double parse_seconds(const std::string& text, const std::string& option, Zero zero, double max) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool in_range = std::isfinite(v) && (zero == Zero::kAllowed ? v >= 0 : v > 0) && v <= max;
    if (text.empty() || *end != '\0' || !in_range) {
        throw UsageError{option + " takes seconds " +
                         (zero == Zero::kAllowed ? "from 0" : "above 0") + " up to " +
                         std::to_string(static_cast<long>(max)) + ", not '" + text + "'"};
    }
    return v;
}

int parse_in_range(const std::string& text, const std::string& option, int min, int max,
                   const char* what) {
    const int v = parse_int(text, option);
    if (v < min || v > max) {
        throw UsageError{option + " takes " + what + " from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'"};
    }
    return v;
}

WatchOptions parse_watch(const CommandArgs& command) {
    if (command.json) {
        throw UsageError{"watch writes JSON lines with --format jsonl, not --json"};
    }
    WatchOptions o;
    bool port_given = false;
    bool address_given = false;
    std::vector<std::string> words;
    const std::vector<std::string>& args = command.args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port") {
            o.monitor.line.port =
                parse_in_range(option_value(args, i), a, kMinComPort, kMaxComPort, "a COM number");
            port_given = true;
        } else if (a == "--address") {
            o.monitor.address =
                static_cast<unsigned>(parse_in_range(option_value(args, i), a, kMinModbusAddress,
                                                     kMaxModbusAddress, "a Modbus address"));
            address_given = true;
        } else if (a == "--interval") {
            o.monitor.interval = sensors::Seconds(
                parse_seconds(option_value(args, i), a, Zero::kAllowed, kMaxIntervalSeconds));
        } else if (a == "--count") {
            o.monitor.count = static_cast<std::size_t>(
                parse_in_range(option_value(args, i), a, 1, INT32_MAX, "a number of samples"));
        } else if (a == "--duration") {
            o.monitor.duration = sensors::Seconds(
                parse_seconds(option_value(args, i), a, Zero::kRefused, kMaxDurationSeconds));
        } else if (a == "--format") {
            const std::string& f = option_value(args, i);
            if (f != "csv" && f != "jsonl") {
                throw UsageError{"--format takes csv or jsonl, not '" + f + "'"};
            }
            o.format = f == "csv" ? Format::kCsv : Format::kJsonLines;
        } else if (a == "--output") {
            o.output = option_value(args, i);
            if (o.output->empty()) {
                throw UsageError{"--output needs a file name"};
            }
        } else if (a == "--parity") {
            const std::string& p = option_value(args, i);
            if (p != "even" && p != "none") {
                throw UsageError{"--parity takes 'even' or 'none', not '" + p + "'"};
            }
            o.monitor.line.parity = p == "none" ? modbus::Parity::kNone : modbus::Parity::kEven;
        } else if (a == "--timeout") {
            o.monitor.line.timeout = parse_timeout(option_value(args, i));
        } else if (a.starts_with("-")) {
            throw UsageError{"unknown option '" + a + "' (try 'fieldprobe watch --help')"};
        } else {
            words.push_back(a);
        }
    }
    if (words.size() != 2) {
        throw UsageError{"watch takes SENSOR and QUANTITY (try 'fieldprobe watch --help')"};
    }
    if (!port_given || !address_given) {
        throw UsageError{std::string("watch needs ") + (port_given ? "--address" : "--port") +
                         " (try 'fieldprobe watch --help')"};
    }
    o.monitor.quantities = chosen_quantities(find_sensor(words[0]), words[1]);
    return o;
}

// The first line of a file, or nothing when it cannot be read.
std::optional<std::string> first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// Where the rows go: stdout, or a file opened to append. A CSV header starts a new or empty
// file; an existing CSV record only grows with rows under its own header, since rows of other
// columns would make the whole file unreadable.
class Record {
  public:
    explicit Record(const WatchOptions& o) : where_(o.output.value_or("standard output")) {
        const std::string header = sensors::csv_header(o.monitor.quantities);
        bool fresh = true;
        if (o.output) {
            struct stat st {};
            fresh = ::stat(o.output->c_str(), &st) != 0 || st.st_size == 0;
            if (!fresh && o.format == Format::kCsv) {
                const std::optional<std::string> existing = first_line(*o.output);
                if (existing && *existing + '\n' != header) {
                    throw UsageError{*o.output + " holds other columns ('" + *existing +
                                     "'); append to it with the same quantities only"};
                }
            }
            file_ = std::fopen(o.output->c_str(), "a");
            if (file_ == nullptr) {
                throw UsageError{"cannot open " + *o.output +
                                 " to append: " + std::strerror(errno)};
            }
        }
        if (fresh && o.format == Format::kCsv) {
            write(header);
        }
    }
    ~Record() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Writes and flushes; false (said once on stderr) when the text did not all go out.
    bool write(const std::string& text) {
        std::FILE* out = file_ != nullptr ? file_ : stdout;
        if (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0) {
            if (!failed_) {
                std::fprintf(stderr, "fieldprobe: cannot write to %s: %s\n", where_.c_str(),
                             std::strerror(errno));
            }
            failed_ = true;
        }
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    std::string where_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// SIGINT and SIGTERM ask the monitor to stop, so that it ends between two exchanges with
// every row written, and the summary follows. The signals are blocked and taken by sigwait
// on a thread of their own: a stop request is no thing to make from a signal handler.
class StopOnSignals {
  public:
    // Before any other thread starts, so that none of them takes the signals instead.
    explicit StopOnSignals(std::stop_source source) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this, source]() mutable {
            int signal = 0;
            sigwait(&signals_, &signal);
            if (!finished_) {
                source.request_stop();
            }
        });
    }
    ~StopOnSignals() {
        // The waiting thread takes this one too, and sees that it is no user's.
        finished_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

  private:
    sigset_t signals_{};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class Recorder : public sensors::MonitorObserver {
  public:
    Recorder(const WatchOptions& o, Record& record, std::stop_source stop)
        : options_(o), record_(record), stop_(std::move(stop)) {}

    void sample(const sensors::Sample& sample) override {
        const auto& quantities = options_.monitor.quantities;
        const std::string row = options_.format == Format::kCsv
                                    ? sensors::csv_row(sample, quantities)
                                    : sensors::json_line(sample, quantities);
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
    Record& record_;
    std::stop_source stop_;
};

void print_summary(const sensors::MonitorTally& tally) {
    std::string text = "samples: " + std::to_string(tally.samples);
    if (tally.samples > 1) {
        // Two decimals from one a second up; three figures below, where a slow interval
        // would otherwise show as 0.02.
        char rate[48];
        std::snprintf(rate, sizeof rate,
                      tally.rate() >= 1 ? ", %.2f per second" : ", %.3g per second", tally.rate());
        text += rate;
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

}  // namespace

int run_watch(const CommandArgs& command) {
    const WatchOptions options = parse_watch(command);
    Record record(options);
    std::stop_source stop;
    const StopOnSignals signals(stop);
    Recorder recorder(options, record, stop);
    const sensors::MonitorTally tally =
        sensors::run_monitor(options.monitor, recorder, stop.get_token());
    print_summary(tally);
    return tally.samples_with_value > 0 && !record.failed() ? kExitOk : kExitFailed;
}

void print_watch_help() {
    std::printf(
        "Usage: fieldprobe watch SENSOR QUANTITY --port N --address A [OPTIONS]\n"
        "       fieldprobe watch SENSOR all --port N --address A [OPTIONS]\n"
        "\n"
        "Reads the quantity (with 'all': every quantity of the sensor, in the order of\n"
        "its panel) again and again, holding the port open, and writes one row per\n"
        "sample, flushed at once. CSV: a header 'time,QUANTITY,...', then the time in\n"
        "ISO 8601 UTC with milliseconds and each value in its display decimals, an\n"
        "empty cell for a failed read. JSON lines: {\"time\": \"...\", \"values\":\n"
        "{QUANTITY: VALUE}}, null for a failed read.\n"
        "\n"
        "When the port goes away (an adapter pulled), the rows carry failed reads, the\n"
        "port is tried again once a second, and sampling goes on by itself when it is\n"
        "back.\n"
        "\n"
        "Sampling ends after --count samples, after --duration, or at Ctrl-C or SIGTERM\n"
        "(after the exchange under way, at most one time-out); then the number of\n"
        "samples, the good and failed reads (by what went wrong) and the samples per\n"
        "second go to stderr.\n"
        "\n"
        "Options:\n"
        "  --port N                 COM number of the sensor's port (1 to 255)\n"
        "  --address A              Modbus address of the sensor (0 to 247)\n"
        "  --interval SECONDS       from one sample's start to the next (default 1);\n"
        "                           0 reads back to back as fast as the line allows\n"
        "  --count N                end after N samples\n"
        "  --duration SECONDS       end after this long\n"
        "  --format csv|jsonl       CSV (default) or JSON lines\n"
        "  --output FILE            append the rows to FILE instead of printing them\n"
        "                           (a CSV header only to a new or empty file)\n"
        "  --parity even|none       parity of the Modbus exchanges (default even)\n"
        "  --timeout SECONDS        serial time-out per byte (default 2)\n"
        "\n"
        "Sensors and quantities as for 'fieldprobe read' (see 'fieldprobe read --help').\n"
        "\n"
        "Examples:\n"
        "  fieldprobe watch KV42 all --port 1 --address 1 --interval 10 --output kv42.csv\n"
        "  fieldprobe watch QD8 vwc3 --port 33 --address 5 --format jsonl --duration 3600\n"
        "\n"
        "Exit status: 0 some sample had a value, 1 none did (or the rows could not be\n"
        "written), 2 usage error.\n");
}

}  // namespace cli
