// fieldprobe scan --port N [--from A] [--to B] [--reply-window MS] [--parity even|none] [--json]
//
// Finds the sensors on a line whose addresses nobody knows: one line per address that
// answered, or one JSON object. Progress goes to stderr only when a person watches it there,
// and Ctrl-C ends the scan with what was found so far rather than losing it.

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/narration.h"
#include "app/port_search.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/process/command_line.h"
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

// One line, rewritten in place; the line is cleared again when the scan ends.
void show_progress(const sensors::ScanProgress& p, const sensors::ScanSettings& s) {
    std::fprintf(stderr, "\rscanning address %u (%u to %u), %zu found, about %.0f s left\033[K",
                 p.address, s.first, s.last, p.found, std::ceil(p.seconds_left));
    std::fflush(stderr);
}

// The JSON text with the C1 controls and DEL, which JSON lets stand as they are in a string,
// written as \u00NN: the same string to a JSON reader, and none of a firmware text's bytes
// reaches the terminal as a command. Outside strings a dump has no such byte.
std::string escape_c1(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto b = static_cast<unsigned char>(dumped[i]);
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{:04x}", next);
            ++i;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

void print_result(const sensors::ScanSettings& s, const sensors::ScanResult& r, bool as_json) {
    const std::optional<std::string> ravo =
        r.ravo_firmware ? std::optional(text::cp1252_to_utf8(*r.ravo_firmware)) : std::nullopt;
    if (!as_json) {
        if (ravo) {
            // Escaped whole, tab and line break too: the text stays in its field of its line.
            std::printf("%s\t%s\n", kRavoLabel, escape_controls(*ravo, Layout::kEscaped).c_str());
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
    std::printf("%s\n", escape_c1(out.dump(2)).c_str());
}

}  // namespace

Body add_scan(CLI::App& app) {
    auto options = std::make_shared<ScanOptions>();
    sensors::ScanSettings& s = options->settings;
    CLI::App* sub = app.add_subcommand("scan");
    sub->description(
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
        "[{\"address\", \"reply\"}], \"probed\", \"seconds\", \"ravo\"}, \"ravo\" null when no\n"
        "sensor answered in Ravo. When stderr is a terminal it shows the progress (address,\n"
        "found so far, time left). Ctrl-C (or SIGTERM, SIGHUP) ends the scan at once and prints\n"
        "what was found so far.\n");
    sub->footer(
        "Examples:\n"
        "  fieldprobe scan --port 1\n"
        "  fieldprobe scan --port 33 --from 1 --to 30 --reply-window 15 --json\n"
        "\n"
        "Exit status: 0 a sensor answered, 1 none answered (or the port did not open),\n"
        "2 usage error.\n");
    CLI::Option* port = add_com_port(*sub, s.port);
    sub->add_option("--from", s.first, "first address asked (1 to 247, default 1)")
        ->type_name("A")
        ->transform(process::whole_number("--from", sensors::kFirstSensorAddress,
                                          sensors::kLastSensorAddress, "an address"));
    sub->add_option("--to", s.last, "last address asked (1 to 247, default 247)")
        ->type_name("B")
        ->transform(process::whole_number("--to", sensors::kFirstSensorAddress,
                                          sensors::kLastSensorAddress, "an address"));
    sub->add_option_function<int>(
           "--reply-window", [&s](int ms) { s.reply_window = ms / 1000.0; },
           "milliseconds an address has to begin its reply once the\n"
           "request has left the line (1 to 5000, default 50); a\n"
           "sensor that answers slowly needs a wider window")
        ->type_name("MS")
        ->transform(
            process::whole_number("--reply-window", kMinWindowMs, kMaxWindowMs, "milliseconds"));
    add_parity(*sub, s.parity);
    add_json(*sub, options->json, "one JSON object instead of the lines");
    return [options, port] {
        const sensors::ScanSettings& s = options->settings;
        if (!given(port)) {
            throw UsageError{"scan needs --port N (try 'fieldprobe scan --help')"};
        }
        if (s.first > s.last) {
            throw UsageError{"--from " + std::to_string(s.first) + " is above --to " +
                             std::to_string(s.last)};
        }
        return run_scan(*options);
    };
}

int run_scan(const ScanOptions& options) {
    const sensors::ScanSettings& settings = options.settings;
    const bool show = ::isatty(STDERR_FILENO) == 1;
    sensors::ScanResult result;
    {
        // Only around the scan: a second Ctrl-C while the result is printed ends the program
        // as usual.
        const SignalStop stop;
        result = sensors::scan(
            settings,
            [&](const sensors::ScanProgress& p) {
                if (show) {
                    show_progress(p, settings);
                }
            },
            stop.token());
        if (show) {
            std::fputs("\r\033[K", stderr);
        }
    }
    if (result.end == sensors::ScanEnd::kCannotOpen) {
        print_cause(result.open_reason.empty() ? "cannot open COM" + std::to_string(settings.port)
                                               : result.open_reason);
        return kExitFailed;
    }
    print_result(settings, result, options.json);
    for (const unsigned address : result.late) {
        const bool listed = result.lists(address);
        std::fprintf(stderr,
                     "fieldprobe: address %u answered after the reply window of %.0f ms; asked "
                     "again with the normal time-out, it %s (a wider --reply-window finds such a "
                     "sensor at once)\n",
                     address, settings.reply_window * 1000,
                     listed ? "is listed" : "did not answer");
    }
    if (result.end == sensors::ScanEnd::kLineFailed) {
        std::fprintf(stderr,
                     "fieldprobe: the request to address %u did not go out; the scan "
                     "ended there\n",
                     result.failed_at);
        return kExitFailed;
    }
    return result.found_any() ? kExitOk : kExitFailed;
}

}  // namespace cli
