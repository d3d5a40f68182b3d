// fieldprobe [OPTIONS] set-address NEW [OPTIONS]
//
// The Program address button: writes NEW into the sensor at --address, prints the transcript.

#include <cctype>
#include <cstdio>
#include <string>

#include "app/address_programming.h"
#include "app/operation.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/session.h"

namespace cli {
namespace {

// The window's new-address field takes these.
constexpr int kMinNewAddress = 1;
constexpr int kMaxNewAddress = 247;

}  // namespace

int run_set_address(const CommandArgs& command) {
    LineOptions line;
    line.json = command.json;
    std::string new_address;
    for (size_t i = 0; i < command.args.size(); ++i) {
        const std::string& a = command.args[i];
        if (take_line_option(line, command.args, i)) {
            continue;
        }
        if (a.starts_with("-") && a.size() > 1 && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            throw UsageError{"unknown option '" + a + "' (try 'fieldprobe set-address --help')"};
        }
        if (!new_address.empty()) {
            throw UsageError{"set-address takes one new address, not also '" + a + "'"};
        }
        new_address = a;
    }
    if (new_address.empty()) {
        throw UsageError{"set-address needs the new address (try 'fieldprobe set-address --help')"};
    }
    // The window's field would silently pull a number outside its range back into it; a
    // sensor must never be given an address nobody typed.
    const int value = parse_int(new_address, "the new address");
    if (value < kMinNewAddress || value > kMaxNewAddress) {
        throw UsageError{"the new address must be from " + std::to_string(kMinNewAddress) + " to " +
                         std::to_string(kMaxNewAddress) + ", not " + new_address};
    }
    app::Session session;
    configure_session(session, line);
    const FieldNumber port = port_of(session, line);
    const ProgramOutcome outcome = narrate_program_address(session, port, address_of(line), value);
    app::note_server_line_settings(session);
    if (outcome.result.outcome == modbus::Outcome::kCannotOpen) {
        print_open_failure_reason(outcome.result.open_reason);
    }
    print_operation(session, line, "program_new_modbus_address", 0);
    return outcome.confirmed() ? kExitOk : kExitFailed;
}

void print_set_address_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] set-address NEW [OPTIONS]\n"
        "\n"
        "Programs the Modbus address NEW (1 to 247) into the sensor that now answers at\n"
        "--address (function 6 on register 4), as the Program address button does, and prints\n"
        "the message box transcript. The sensor answers at NEW from then on; give --address\n"
        "NEW to the commands that follow.\n"
        "\n"
        "Options:\n%s"
        "\n"
        "Example:\n"
        "  fieldprobe set-address 7 --port 1 --address 1\n"
        "\n"
        "Exit status: 0 the sensor confirmed the new address, 1 it did not (or no request\n"
        "could be sent), 2 usage error.\n",
        line_options_help());
}

}  // namespace cli
