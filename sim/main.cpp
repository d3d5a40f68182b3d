// fieldprobe-sim: simulated field sensors on a pseudo-terminal (or any tty), so that the
// tool runs, and is tested and demonstrated, without hardware.

#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <system_error>

#include "fieldprobe_version.h"
#include "platform/process/stop_signals.h"
#include "sim/bus.h"
#include "sim/control.h"
#include "sim/device_link.h"
#include "sim/line_server.h"
#include "sim/options.h"

namespace {

int run(const sim::SimConfig& config) {
    // SIGINT, SIGQUIT, SIGTERM, SIGHUP (and the others process::StopOnSignals takes) end the
    // serving, from now until the links are gone again: a signal that comes early ends the
    // serving at its start, and none cuts the clean-up short.
    const process::StopOnSignals signals;
    sim::LineServer server = config.tcp ? sim::LineServer::on_tcp(*config.tcp)
                             : config.device
                                 ? sim::LineServer::on_device(*config.device, config.parity)
                                 : sim::LineServer::on_new_pty();
    // Links go before the path is printed: a script that read the line finds them in place.
    std::vector<sim::DeviceLink> links;
    if (config.com) {
        links.emplace_back(sim::com_link_path(*config.com), server.device_path());
    }
    for (const std::string& path : config.links) {
        links.emplace_back(path, server.device_path());
    }

    const std::stop_callback stop_serving(signals.token(), [&server] { server.stop(); });

    std::printf("%s\n", server.device_path().c_str());
    std::fflush(stdout);

    sim::Bus bus(sim::make_sensors(config), config.faults,
                 config.seed.value_or(std::random_device{}()));
    if (!config.quiet) {
        for (const sim::Sensor& s : bus.sensors()) {
            std::fprintf(stderr, "fieldprobe-sim: %s at address %d, %s mode, on %s\n",
                         std::string(sim::sensor_type_name(s.type())).c_str(), s.address(),
                         s.protocol() == sim::Protocol::kRavo ? "Ravo" : "Modbus",
                         server.device_path().c_str());
        }
    }
    sim::ControlStream control;
    sim::LineAssembler lines;
    if (config.control) {
        control.fd = STDIN_FILENO;
        control.handle = [&](std::string_view bytes) {
            for (const std::string& line : lines.feed(bytes)) {
                const sim::ControlResult r = sim::apply_control_line(bus, line, config);
                // The answer goes to stderr even when quiet: whoever types a command wants to
                // know whether it took.
                std::fprintf(stderr, "fieldprobe-sim: %s\n", r.message.c_str());
            }
        };
    }
    if (!server.run(bus, config.timing, config.quiet ? nullptr : stderr, control)) {
        std::fprintf(stderr, "fieldprobe-sim: the line failed: %s\n", server.device_path().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const sim::SimConfig config = sim::parse_options({argv + 1, argv + argc});
        if (config.help) {
            std::fputs(sim::usage_text().c_str(), stdout);
            return 0;
        }
        if (config.version) {
            std::printf("fieldprobe-sim %s\n%s", kFieldprobeVersion, kFieldprobeCopyright);
            return 0;
        }
        return run(config);
    } catch (const sim::OptionError& e) {
        std::fprintf(stderr, "fieldprobe-sim: %s\n", e.message.c_str());
        return process::kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fieldprobe-sim: %s\n", e.what());
        return 1;
    }
}
