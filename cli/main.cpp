// fieldprobe: the console's operations from a shell, for scripting, batch work and tests.

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "fieldprobe_version.h"
#include "platform/serial/serial.h"

namespace {

using cli::Command;

constexpr Command kCommands[] = {
    {"invoke", "invoke CALLBACK ...   run callbacks of the window by name", cli::run_invoke,
     cli::print_invoke_help},
    {"read", "read SENSOR QUANTITY  read a measurement (QUANTITY 'all': every one of SENSOR)",
     cli::run_read, cli::print_read_help},
    {"set-address", "set-address NEW       program a new Modbus address into the sensor",
     cli::run_set_address, cli::print_set_address_help},
    {"to-modbus", "to-modbus             switch the sensor from Ravo to Modbus, then check",
     cli::run_to_modbus, cli::print_to_modbus_help},
    {"to-ravo", "to-ravo               switch the sensor from Modbus to Ravo, then check",
     cli::run_to_ravo, cli::print_to_ravo_help},
    {"ports", "ports                 list the COM ports that open, with their devices",
     cli::run_ports, cli::print_ports_help},
    {"watch", "watch SENSOR QUANTITY sample measurements at an interval, as CSV or JSON lines",
     cli::run_watch, cli::print_watch_help},
    {"scan", "scan                  find the sensors on a line: every address that answers",
     cli::run_scan, cli::print_scan_help},
    {"commission",
     "commission            move new sensors one by one to their addresses, with a report",
     cli::run_commission, cli::print_commission_help},
};

// Options that take a value, so that their value is not mistaken for a command.
bool takes_value(const std::string& option) {
    static constexpr const char* kWithValue[] = {"--port",
                                                 "--address",
                                                 "--new-address",
                                                 "--type",
                                                 "--parity",
                                                 "--set",
                                                 "--size",
                                                 "--event",
                                                 "--timeout",
                                                 "--interval",
                                                 "--count",
                                                 "--duration",
                                                 "--format",
                                                 "--output",
                                                 "--from",
                                                 "--to",
                                                 "--reply-window",
                                                 "--first",
                                                 "--factory-address",
                                                 "--report"};
    for (const char* o : kWithValue) {
        if (option == o) {
            return true;
        }
    }
    return false;
}

void print_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] COMMAND [ARGS...]\n"
        "\n"
        "Service tool for field sensors on a serial line (Modbus RTU and Ravo), headless.\n"
        "\n"
        "Commands:\n");
    for (const Command& c : kCommands) {
        std::printf("  %s\n", c.synopsis);
    }
    std::printf(
        "\n"
        "Options:\n%s"
        "  -h, --help               this text; COMMAND --help tells more of a command\n"
        "      --version            print the version and exit\n"
        "\n"
        "COM n is a Linux device: see the README (FIELDPROBE_PORTS names a folder of comN\n"
        "links). Exit status: 0 done, 1 the operation failed, 2 usage error.\n",
        cli::common_options_help());
}

const Command* find_command(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

int run(std::vector<std::string> args) {
    cli::CommandArgs command;
    std::erase_if(args, [&command](const std::string& a) {
        if (a == "--json") {
            command.json = true;
            return true;
        }
        return false;
    });
    // The command is the first word that is neither an option nor an option's value.
    size_t at = 0;
    while (at < args.size() && args[at].rfind("-", 0) == 0) {
        if (args[at] == "-h" || args[at] == "--help") {
            print_help();
            return cli::kExitOk;
        }
        if (args[at] == "--version") {
            std::printf("fieldprobe %s\n%s", kFieldprobeVersion, kFieldprobeCopyright);
            return cli::kExitOk;
        }
        at += takes_value(args[at]) ? 2 : 1;
    }
    if (at >= args.size()) {
        throw cli::UsageError{"no command given (try 'fieldprobe --help')"};
    }
    const Command* c = find_command(args[at]);
    if (c == nullptr) {
        throw cli::UsageError{"unknown command '" + args[at] + "' (try 'fieldprobe --help')"};
    }
    for (size_t i = at + 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            c->print_help();
            return cli::kExitOk;
        }
    }
    // invoke keeps its own word: it may be repeated along the line.
    if (std::strcmp(c->name, "invoke") != 0) {
        args.erase(args.begin() + static_cast<long>(at));
    }
    command.args = std::move(args);
    return c->run(command);
}

}  // namespace

int main(int argc, char** argv) {
    serial::KeepConnections keep_connections;  // one connection to a device server per command
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "fieldprobe: %s\n", e.message.c_str());
        return cli::kExitUsage;
    }
}
