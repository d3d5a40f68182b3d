// fieldprobe commission --port N --type TYPE --first A [--count K] [--factory-address F]
//                       [--report FILE.csv] [--parity even|none] [--timeout SECONDS]
//
// New sensors one after another, each moved from the factory address to the next free one,
// checked there and read once; a CSV report with one row a sensor.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/text/cp1252.h"
#include "sensors/catalogue.h"
#include "sensors/commission.h"

namespace cli {
namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) {
    g_stop = true;
}

struct Options {
    sensors::CommissionSettings settings;
    std::string report;
};

const std::string& value_of(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        throw UsageError{"option " + args[i] + " needs a value"};
    }
    return args[++i];
}

int in_range(const std::string& text, const std::string& what, int min, int max) {
    const int v = parse_int(text, what);
    if (v < min || v > max) {
        throw UsageError{what + " must be from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not " + text};
    }
    return v;
}

Options parse(const std::vector<std::string>& args) {
    Options o;
    bool have_port = false;
    bool have_first = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port") {
            o.settings.port = in_range(value_of(args, i), "--port", 1, 255);
            have_port = true;
        } else if (a == "--type") {
            const std::string& name = value_of(args, i);
            o.settings.type = sensors::find_type(name);
            if (o.settings.type == nullptr) {
                throw UsageError{"unknown sensor type '" + name + "'"};
            }
        } else if (a == "--first") {
            o.settings.first = in_range(value_of(args, i), "--first", 1, 247);
            have_first = true;
        } else if (a == "--count") {
            o.settings.count = in_range(value_of(args, i), "--count", 1, 247);
        } else if (a == "--factory-address") {
            o.settings.factory = in_range(value_of(args, i), "--factory-address", 1, 247);
        } else if (a == "--report") {
            o.report = value_of(args, i);
        } else if (a == "--parity") {
            const std::string& p = value_of(args, i);
            if (p != "even" && p != "none") {
                throw UsageError{"--parity takes 'even' or 'none', not '" + p + "'"};
            }
            o.settings.parity = p == "none" ? modbus::Parity::kNone : modbus::Parity::kEven;
        } else if (a == "--timeout") {
            const std::string& t = value_of(args, i);
            char* end = nullptr;
            const double v = std::strtod(t.c_str(), &end);
            if (t.empty() || *end != '\0' || !(v > 0) || v > 60) {
                throw UsageError{"--timeout takes seconds between 0 and 60, not '" + t + "'"};
            }
            o.settings.timeout = v;
        } else {
            throw UsageError{"unknown option '" + a + "' (try 'fieldprobe commission --help')"};
        }
    }
    if (!have_port || o.settings.type == nullptr || !have_first) {
        throw UsageError{
            "commission needs --port, --type and --first (try 'fieldprobe "
            "commission --help')"};
    }
    if (o.settings.first + o.settings.count - 1 > 247) {
        throw UsageError{"--first " + std::to_string(o.settings.first) + " leaves no room for " +
                         std::to_string(o.settings.count) + " sensors below address 248"};
    }
    return o;
}

// One row a sensor, flushed as it is written: a run that ends early (SIGINT, a pulled cable)
// keeps every sensor done so far.
class Report {
  public:
    Report(const std::string& path, const sensors::CommissionSettings& s) : s_(s) {
        if (path.empty()) {
            return;
        }
        struct stat st {};
        const bool fresh = ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
        file_.reset(std::fopen(path.c_str(), "a"));
        if (!file_) {
            throw UsageError{"cannot write the report " + path};
        }
        if (fresh) {
            std::fputs(sensors::report_header(*s.type).c_str(), file_.get());
            std::fflush(file_.get());
        }
    }

    void row(int address, const std::vector<sensors::QuantityValue>& values,
             const std::string& outcome) {
        if (!file_) {
            return;
        }
        const std::string line =
            sensors::report_row(sensors::report_time(std::chrono::system_clock::now()), s_.port,
                                *s_.type, address, values, outcome);
        std::fputs(line.c_str(), file_.get());
        std::fflush(file_.get());
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const sensors::CommissionSettings& s_;
    std::unique_ptr<std::FILE, Closer> file_;
};

class Narrator : public sensors::CommissionEvents {
  public:
    explicit Narrator(Report& report) : report_(report) {}

    void waiting_for_sensor(int number, int count) override {
        std::fprintf(stderr, "connect sensor %d of %d\n", number, count);
    }
    void address_taken(int address) override {
        std::fprintf(stderr, "address %d already answers on the line: passed over\n", address);
    }
    void programming(int /*number*/, int address) override {
        std::fprintf(stderr, "programming address %d\n", address);
    }
    void commissioned(const sensors::CommissionedSensor& s) override {
        std::string values;
        for (const sensors::QuantityValue& v : s.values) {
            values += (values.empty() ? "" : ", ") + std::string(v.quantity->name) + " " +
                      text::cp1252_to_utf8(sensors::value_with_unit(v));
        }
        std::printf("sensor %d at address %d: %s\n", s.number, s.address, values.c_str());
        std::fflush(stdout);
        report_.row(s.address, s.values, "ok");
    }
    void failed(const sensors::CommissionFailure& f) override {
        const std::string why = sensors::failure_text(f);
        std::fprintf(stderr, "sensor %d not commissioned: %s\n", f.number, why.c_str());
        report_.row(0, {}, "failed: " + why);
    }
    void waiting_for_removal(int number) override {
        std::fprintf(stderr, "remove sensor %d, then connect the next one\n", number);
    }

  private:
    Report& report_;
};

}  // namespace

int run_commission(const CommandArgs& command) {
    Options o = parse(command.args);
    Report report(o.report, o.settings);
    Narrator narrator(report);
    g_stop = false;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        ::sigaction(sig, &sa, nullptr);
    }
    const sensors::CommissionSummary summary = sensors::commission(o.settings, narrator, g_stop);
    if (!summary.error.empty()) {
        std::fprintf(stderr, "fieldprobe: %s\n", summary.error.c_str());
    }
    std::fprintf(stderr, "%d of %d sensors commissioned, %d failed%s\n", summary.commissioned,
                 o.settings.count, summary.failures, summary.stopped ? " (stopped)" : "");
    return summary.commissioned == o.settings.count ? kExitOk : kExitFailed;
}

void print_commission_help() {
    std::printf(
        "Usage: fieldprobe commission --port N --type TYPE --first A [--count K]\n"
        "                             [--factory-address F] [--report FILE.csv]\n"
        "                             [--parity even|none] [--timeout SECONDS]\n"
        "\n"
        "Commissions new sensors on one line, one after another. For each: waits until a\n"
        "sensor answers at the factory address F (default 1), asking about twice a second;\n"
        "programs it to the next free address (A, A+1, ... passing over any address that\n"
        "already answers); checks that it answers there and no longer at F; reads every\n"
        "quantity of TYPE from it and prints one line with the values and their units. A\n"
        "sensor that fails a step is reported with the step and the outcome and not counted;\n"
        "take it away and connect the next. Progress goes to stderr.\n"
        "\n"
        "--report appends one row a sensor to a CSV file (time, port, type, address, each\n"
        "quantity, outcome; a header for a new file), flushed as it is written.\n"
        "\n"
        "Ends after K sensors (default 1), or at SIGINT with the report complete so far.\n"
        "Exit status: 0 every sensor asked for commissioned, 1 otherwise, 2 usage error.\n"
        "\n"
        "Example:\n"
        "  fieldprobe commission --port 1 --type KV42 --first 10 --count 12 --report site.csv\n");
}

}  // namespace cli
