// fieldprobe [OPTIONS] to-modbus | to-ravo [OPTIONS]
//
// The two protocol switch buttons of the window, from a shell. The transcript of the message
// box is printed; the exit status says whether the sensor now speaks the protocol asked for.

#include <cstdio>
#include <string>

#include "app/mode_switch.h"
#include "app/operation.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/session.h"

namespace cli {
namespace {

using Narration = SwitchOutcome (*)(app::Session&, const FieldNumber&, const FieldNumber&);

int run_switch(const CommandArgs& command, Narration narrate, const char* callback) {
    LineOptions line;
    line.json = command.json;
    for (size_t i = 0; i < command.args.size(); ++i) {
        if (!take_line_option(line, command.args, i)) {
            throw UsageError{"unknown option or word '" + command.args[i] + "'"};
        }
    }
    app::Session session;
    configure_session(session, line);
    const FieldNumber port = port_of(session, line);
    const SwitchOutcome outcome = narrate(session, port, address_of(line));
    app::note_server_line_settings(session);
    print_operation(session, line, callback, outcome.callback_result);
    if (outcome.done()) {
        return kExitOk;
    }
    print_open_failure_reason(outcome.open_reason);
    return kExitFailed;
}

void print_switch_help(const char* name, const char* what) {
    std::printf(
        "Usage: fieldprobe [OPTIONS] %s [OPTIONS]\n"
        "\n"
        "%s\n"
        "Prints the message box transcript. Exit status 0 when the sensor speaks the protocol\n"
        "asked for afterwards (switched, or found so by the check), 1 otherwise.\n"
        "\n"
        "Options:\n%s",
        name, what, line_options_help());
}

}  // namespace

int run_to_modbus(const CommandArgs& args) {
    return run_switch(args, narrate_switch_to_modbus, "switch_to_modbus_mode");
}

void print_to_modbus_help() {
    print_switch_help("to-modbus",
                      "Sends the Ravo command SwitchToModbus! to the sensor on --port. Without\n"
                      "the answer \"Modbus on\", checks with a Modbus read of register 6 at\n"
                      "--address whether the sensor answers Modbus anyway.");
}

int run_to_ravo(const CommandArgs& args) {
    return run_switch(args, narrate_switch_to_ravo, "switch_to_ravo_mode");
}

void print_to_ravo_help() {
    print_switch_help("to-ravo",
                      "Asks the sensor on --port for its firmware version in Ravo. Without an\n"
                      "answer, writes the keyword RAVO into registers 5 and 6 at --address\n"
                      "(Modbus function 16, even parity) and asks again.");
}

}  // namespace cli
