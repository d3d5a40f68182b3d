// fieldprobe [OPTIONS] ports [--json]
//
// The port search of the window, headless: one line per COM port that opens, with the device
// behind its number, so that a technician can tell which adapter is which.

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/port_search.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "platform/text/cp1252.h"
#include "platform/ui/model.h"

namespace cli {

Body add_ports(CLI::App& app) {
    // Shared ownership keeps the options at one address after this function returns: add_json
    // binds the flag to them by reference, the parse fills it later, and the returned body holds
    // the pointer through which run_ports reads it.
    auto options = std::make_shared<PortsOptions>();
    CLI::App* sub = app.add_subcommand("ports");
    sub->description(
        "Usage: fieldprobe ports [--json]\n"
        "\n"
        "Tries every port from COM 1 to COM 255, as the search window does, and lists those\n"
        "that open, one per line: \"COM n\", a tab, and the device behind the number. A port\n"
        "that another program holds is not listed. A COM number on a serial device server\n"
        "(a comN file holding tcp://HOST:PORT) shows that URL as its device; the server is\n"
        "only asked to accept a connection, at most 300 ms, and one that does not gets a\n"
        "third column, \"unreachable: \" and why. With --json: an array of\n"
        "{\"port\", \"label\", \"device\"} (and \"unreachable\" with the reason). Exits with 0\n"
        "even when no port opens (stderr says so).\n"
        "\n"
        "COM numbers come from FIELDPROBE_PORTS (a folder of comN entries) when it is set,\n"
        "otherwise from ~/.config/fieldprobe/ports and the built-in table (COM1-32 /dev/ttyS*,\n"
        "COM33-64 /dev/ttyUSB*, COM65-96 /dev/ttyACM*).\n");
    add_json(*sub, options->json, "one JSON array instead of the lines");
    return [options] { return run_ports(*options); };
}

int run_ports(const PortsOptions& options) {
    Session session;
    // The search runs only after start() succeeds; this is the one path here that returns
    // kExitFailed.
    if (!session.start()) {
        return kExitFailed;
    }
    const std::vector<app::OpenablePort> ports = app::find_openable_ports().found;
    if (options.json) {
        // Made an array explicitly, since a default json value is null: with no port found the
        // output is then `[]`.
        nlohmann::json out = nlohmann::json::array();
        for (const app::OpenablePort& p : ports) {
            // nlohmann::json keeps object keys sorted, so port 7 prints as device, label, port,
            // whatever the order written here.
            nlohmann::json entry = {
                {"port", p.port}, {"label", "COM " + std::to_string(p.port)}, {"device", p.device}};
            // The key is left out when there is no reason to give, so a reader tests for its
            // presence, not for an empty text.
            if (!p.unreachable.empty()) {
                entry["unreachable"] = p.unreachable;
            }
            out.push_back(std::move(entry));
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (const app::OpenablePort& p : ports) {
            // The same test decides the column count of the plain output: two, or three with the
            // reason.
            if (p.unreachable.empty()) {
                std::printf("COM %d\t%s\n", p.port, p.device.c_str());
            } else {
                std::printf("COM %d\t%s\tunreachable: %s\n", p.port, p.device.c_str(),
                            p.unreachable.c_str());
            }
        }
    }
    // Said on stderr in both modes, so stdout stays parseable: no lines at all, or `[]` with
    // --json. An empty result counts as an answer, not a failure, hence still kExitOk.
    if (ports.empty()) {
        std::fprintf(stderr, "fieldprobe: %s\n", kNoComPortsFoundText);
    }
    return kExitOk;
}

}  // namespace cli
