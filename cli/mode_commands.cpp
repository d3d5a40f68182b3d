// fieldprobe [OPTIONS] to-modbus | to-ravo [OPTIONS]
//
// The two protocol switch buttons of the window, from a shell. The transcript of the message
// box is printed; the exit status says whether the sensor now speaks the protocol asked for.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/mode_switch.h"
#include "app/operation.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/session.h"
#include "cli/signal_stop.h"

namespace cli {
namespace {

using Narration = SwitchOutcome (*)(app::Session&, const FieldNumber&, const FieldNumber&);

int run_switch(const SwitchOptions& options, Narration narrate, const char* callback) {
    app::Session session;
    configure_session(session, options.line);
    const FieldNumber port = port_of(session, options.line);
    // A stop (Ctrl-C, SIGTERM, a closed terminal) cancels the exchange under way, so the port
    // is closed as at any end rather than left in exclusive mode by a killed program.
    const SignalStop stop;
    const SwitchOutcome outcome = narrate(session, port, address_of(options.line));
    app::note_server_line_settings(session);
    print_operation(session, options.json, callback, outcome.callback_result);
    if (outcome.done()) {
        return kExitOk;
    }
    print_cause(session.last_cause.empty() ? outcome.open_reason : session.last_cause);
    return kExitFailed;
}

Body add_switch(CLI::App& app, const char* name, const char* what,
                int (*run)(const SwitchOptions&)) {
    auto options = std::make_shared<SwitchOptions>();
    CLI::App* sub = app.add_subcommand(name);
    sub->description(fmt::format(
        "Usage: fieldprobe [OPTIONS] {} [OPTIONS]\n"
        "\n"
        "{}\n"
        "Prints the message box transcript. Exit status 0 when the sensor speaks the protocol\n"
        "asked for afterwards (switched, or found so by the check), 1 otherwise.\n",
        name, what));
    add_line_fields(*sub, options->line);
    add_json(*sub, options->json, "one JSON object (the transcript, last_status) instead");
    return [options, run] { return run(*options); };
}

}  // namespace

Body add_to_modbus(CLI::App& app) {
    return add_switch(app, "to-modbus",
                      "Sends the Ravo command SwitchToModbus! to the sensor on --port. Without\n"
                      "the answer \"Modbus on\", checks with a Modbus read of register 6 at\n"
                      "--address whether the sensor answers Modbus anyway.",
                      run_to_modbus);
}

int run_to_modbus(const SwitchOptions& options) {
    return run_switch(options, narrate_switch_to_modbus, "switch_to_modbus_mode");
}

Body add_to_ravo(CLI::App& app) {
    return add_switch(app, "to-ravo",
                      "Asks the sensor on --port for its firmware version in Ravo. Without an\n"
                      "answer, writes the keyword RAVO into registers 5 and 6 at --address\n"
                      "(Modbus function 16, even parity) and asks again.",
                      run_to_ravo);
}

int run_to_ravo(const SwitchOptions& options) {
    return run_switch(options, narrate_switch_to_ravo, "switch_to_ravo_mode");
}

}  // namespace cli
