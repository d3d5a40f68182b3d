// fieldprobe scan --port N [--from A] [--to B] [--reply-window MS] [--parity even|none] [--json]
//
// Finds the sensors on a line whose addresses nobody knows: one line per address that
// answered, or one JSON object. Progress goes to stderr only when a person watches it there,
// and Ctrl-C ends the scan with what was found so far rather than losing it.

#include <unistd.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/narration.h"
#include "app/port_search.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "platform/serial/com_ports.h"
#include "platform/text/cp1252.h"
#include "sensors/scan.h"

namespace cli {
namespace {

// ordered: the keys in the order the help gives them.
using json = nlohmann::ordered_json;

constexpr int kMinWindowMs = 1;
constexpr int kMaxWindowMs = 5000;
constexpr const char* kRavoLabel = "ravo";

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}

// While it lives, SIGINT only sets a flag that the scan looks at before each address, so the
// scan ends within one reply window and what it found is still printed. A second Ctrl-C
// after the scan, while printing, ends the program as usual. A program started with SIGINT
// ignored (in the background of a script) stays deaf to it, as whoever started it meant.
class InterruptFlag {
  public:
    InterruptFlag() {
        g_interrupted = 0;
        ::sigaction(SIGINT, nullptr, &saved_);
        if (saved_.sa_handler == SIG_IGN) {
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
    }
    ~InterruptFlag() { ::sigaction(SIGINT, &saved_, nullptr); }
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    bool raised() const { return g_interrupted != 0; }

  private:
    struct sigaction saved_ {};
};

const std::string& take_value(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        throw UsageError{"option " + args[i] + " needs a value"};
    }
    return args[++i];
}

int parse_in_range(const std::string& option, const std::string& text, int low, int high,
                   const char* what) {
    const int value = parse_int(text, option);
    if (value < low || value > high) {
        throw UsageError{option + " takes " + what + " from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'"};
    }
    return value;
}

sensors::ScanSettings parse_options(const std::vector<std::string>& args) {
    sensors::ScanSettings s;
    bool port_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port") {
            s.port = parse_in_range(a, take_value(args, i), serial::kMinPort, serial::kMaxPort,
                                    "a COM number");
            port_given = true;
        } else if (a == "--from" || a == "--to") {
            const int address = parse_in_range(a, take_value(args, i), sensors::kFirstSensorAddress,
                                               sensors::kLastSensorAddress, "an address");
            (a == "--from" ? s.first : s.last) = static_cast<unsigned>(address);
        } else if (a == "--reply-window") {
            s.reply_window =
                parse_in_range(a, take_value(args, i), kMinWindowMs, kMaxWindowMs, "milliseconds") /
                1000.0;
        } else if (a == "--parity") {
            const std::string& p = take_value(args, i);
            if (p != "even" && p != "none") {
                throw UsageError{"--parity takes 'even' or 'none', not '" + p + "'"};
            }
            s.parity = p == "none" ? modbus::Parity::kNone : modbus::Parity::kEven;
        } else {
            throw UsageError{"unknown option or word '" + a + "' (try 'fieldprobe scan --help')"};
        }
    }
    if (!port_given) {
        throw UsageError{"scan needs --port N (try 'fieldprobe scan --help')"};
    }
    if (s.first > s.last) {
        throw UsageError{"--from " + std::to_string(s.first) + " is above --to " +
                         std::to_string(s.last)};
    }
    return s;
}

// One line, rewritten in place; the line is cleared again when the scan ends.
void show_progress(const sensors::ScanProgress& p, const sensors::ScanSettings& s) {
    std::fprintf(stderr, "\rscanning address %u (%u to %u), %zu found, about %.0f s left\033[K",
                 p.address, s.first, s.last, p.found, std::ceil(p.seconds_left));
    std::fflush(stderr);
}

void print_result(const sensors::ScanSettings& s, const sensors::ScanResult& r, bool as_json) {
    const std::optional<std::string> ravo =
        r.ravo_firmware ? std::optional(text::cp1252_to_utf8(*r.ravo_firmware)) : std::nullopt;
    if (!as_json) {
        if (ravo) {
            std::printf("%s\t%s\n", kRavoLabel, ravo->c_str());
        }
        for (const sensors::FoundSensor& f : r.found) {
            std::printf("%u\t%s\n", f.address, hex_bytes(f.reply).c_str());
        }
        return;
    }
    json found = json::array();
    for (const sensors::FoundSensor& f : r.found) {
        found.push_back({{"address", f.address}, {"reply", hex_bytes(f.reply)}});
    }
    const json out = {{"port", s.port},
                      {"device", app::device_behind(s.port)},
                      {"found", found},
                      {"probed", r.probed},
                      {"seconds", std::round(r.seconds * 1000) / 1000},
                      {"ravo", ravo ? json(*ravo) : json(nullptr)}};
    std::printf("%s\n", out.dump(2).c_str());
}

}  // namespace

int run_scan(const CommandArgs& command) {
    const sensors::ScanSettings settings = parse_options(command.args);
    const bool show = ::isatty(STDERR_FILENO) == 1;
    sensors::ScanResult result;
    {
        const InterruptFlag interrupt;
        result = sensors::scan(settings, [&](const sensors::ScanProgress& p) {
            if (interrupt.raised()) {
                return sensors::ScanStep::kStop;
            }
            if (show) {
                show_progress(p, settings);
            }
            return sensors::ScanStep::kGoOn;
        });
        if (show) {
            std::fputs("\r\033[K", stderr);
        }
    }
    if (result.end == sensors::ScanEnd::kCannotOpen) {
        print_open_failure_reason(result.open_reason.empty()
                                      ? "cannot open COM" + std::to_string(settings.port)
                                      : result.open_reason);
        return kExitFailed;
    }
    print_result(settings, result, command.json);
    if (result.end == sensors::ScanEnd::kLineFailed) {
        std::fprintf(stderr,
                     "fieldprobe: the request to address %u did not go out; the scan "
                     "ended there\n",
                     result.failed_at);
        return kExitFailed;
    }
    return result.found_any() ? kExitOk : kExitFailed;
}

void print_scan_help() {
    std::printf(
        "Usage: fieldprobe scan --port N [--from A] [--to B] [--reply-window MS]\n"
        "                       [--parity even|none] [--json]\n"
        "\n"
        "Finds the sensors on the line of COM N whose addresses are not known. One Ravo\n"
        "\"GetFirmwareVersion!\" probe (0.1 s) comes first, since a sensor in Ravo mode answers\n"
        "no Modbus address. Then every address from A to B is asked for register 0 (function\n"
        "3). An address where no one answers costs the request's line time and the reply\n"
        "window; an address that answers (an exception reply counts) is asked once more with\n"
        "the normal time-out of 2 s before it is listed, so line noise never invents a sensor.\n"
        "The whole range takes about 15 s with the default window, 6.5 s with 15 ms.\n"
        "\n"
        "Prints one line per sensor found: the address, a tab and its reply in hexadecimal\n"
        "(\"5<TAB>05 03 02 2F 44 55 87\"); a sensor in Ravo mode comes first as \"ravo\", a tab\n"
        "and its firmware text. With --json: one object {\"port\", \"device\", \"found\":\n"
        "[{\"address\", \"reply\"}], \"probed\", \"seconds\", \"ravo\"}, \"ravo\" null when no "
        "sensor\n"
        "answered in Ravo. When stderr is a terminal it shows the progress (address, found so\n"
        "far, time left). Ctrl-C ends the scan at once and prints what was found so far.\n"
        "\n"
        "Options:\n"
        "  --port N                 the COM number (1 to 255)\n"
        "  --from A                 first address asked (1 to 247, default 1)\n"
        "  --to B                   last address asked (1 to 247, default 247)\n"
        "  --reply-window MS        milliseconds an address has to begin its reply once the\n"
        "                           request has left the line (1 to 5000, default 50); a\n"
        "                           sensor that answers slowly needs a wider window\n"
        "  --parity even|none       parity of the Modbus requests (default even)\n"
        "  --json                   print one JSON object instead of the lines\n"
        "\n"
        "Examples:\n"
        "  fieldprobe scan --port 1\n"
        "  fieldprobe scan --port 33 --from 1 --to 30 --reply-window 15 --json\n"
        "\n"
        "Exit status: 0 a sensor answered, 1 none answered (or the port did not open),\n"
        "2 usage error.\n");
}

}  // namespace cli
