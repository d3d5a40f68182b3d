// fieldprobe [OPTIONS] set-address NEW [OPTIONS]
//
// The Program address button: writes NEW into the sensor at --address, prints the transcript.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/address_programming.h"
#include "app/operation.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/process/command_line.h"
#include "sensors/scan.h"

namespace cli {

// Registers the subcommand and returns the body that runs it once the command line has been
// parsed. The parser keeps references to the fields of Parsed and fills them after this function
// has returned, so they live on the heap, owned by the returned body. That body must therefore be
// kept until parsing is over.
Body add_set_address(CLI::App& app) {
    struct Parsed {
        SetAddressOptions options;
        std::vector<std::string> words;
    };
    auto parsed = std::make_shared<Parsed>();
    CLI::App* sub = app.add_subcommand("set-address");
    sub->description(
        "Usage: fieldprobe [OPTIONS] set-address NEW [OPTIONS]\n"
        "\n"
        "Programs the Modbus address NEW into the sensor that now answers at --address\n"
        "(function 6 on register 4), as the Program address button does, and prints the\n"
        "message box transcript. The sensor answers at NEW from then on; give --address NEW\n"
        "to the commands that follow.\n"
        "\n"
        "--address 0 is the broadcast address: every sensor on the line takes NEW and none\n"
        "answers. It is refused unless --broadcast is given; then the request goes to every\n"
        "sensor, and a read at NEW tells whether a sensor answers there.\n");
    sub->footer(
        "Example:\n"
        "  fieldprobe set-address 7 --port 1 --address 1\n"
        "\n"
        "Exit status: 0 the sensor confirmed the new address (with --broadcast: the request\n"
        "went out), 1 it did not (or no request could be sent), 2 usage error.\n");
    // All bare words are collected as text, so that a missing, surplus or malformed address is
    // reported by the body below in this command's own words.
    sub->add_option("words", parsed->words);
    add_line_fields(*sub, parsed->options.line);
    sub->add_flag("--broadcast", parsed->options.broadcast,
                  "with --address 0: send the new address to every sensor on the line");
    add_json(*sub, parsed->options.json, "one JSON object (the transcript, last_status) instead");
    return [parsed] {
        const std::vector<std::string>& words = parsed->words;
        if (words.empty()) {
            throw UsageError{
                "set-address needs the new address (try 'fieldprobe set-address --help')"};
        }
        // The first surplus word is named: "set-address 7 8" complains about '8'.
        if (words.size() > 1) {
            throw UsageError{"set-address takes one new address, not also '" + words[1] + "'"};
        }
        // The window's field would silently pull a number outside its range back into it; a
        // sensor must never be given an address nobody typed.
        parsed->options.new_address = static_cast<int>(
            process::parse_whole_number(words[0], "the new address", sensors::kFirstSensorAddress,
                                        sensors::kLastSensorAddress, "a Modbus address"));
        return run_set_address(parsed->options);
    };
}

// Expects options.new_address to be checked already, as the command's body does. Conflicts between
// --address and --broadcast are settled before a session exists, so a usage error there sends
// nothing to the line.
int run_set_address(const SetAddressOptions& options) {
    const FieldNumber address = address_of(options.line);
    // The value is optional. An address without one does not count as broadcast, even if
    // --broadcast is given, so only an explicit 0 can reach every sensor.
    const bool broadcast = address.value && *address.value == 0;
    if (broadcast && !options.broadcast) {
        throw UsageError{
            "--address 0 is the broadcast address: every sensor on the line would "
            "take address " +
            std::to_string(options.new_address) +
            ". Give --broadcast if that is meant, or the address the sensor "
            "answers at now ('fieldprobe scan' finds it)"};
    }
    // The reverse mistake is refused too: with --address 5 the flag would have no effect, while
    // the user expects every sensor to be changed.
    if (options.broadcast && !broadcast) {
        throw UsageError{"--broadcast goes with --address 0 only"};
    }
    app::Session session;
    configure_session(session, options.line);
    const FieldNumber port = port_of(session, options.line);
    // A stop (Ctrl-C, SIGTERM, a closed terminal) cancels the exchange under way, so the port
    // is closed as at any end rather than left in exclusive mode by a killed program.
    const SignalStop stop;
    // The stop above has to exist by now, because the waits of this exchange are what its hook
    // interrupts. It stays in place until the function returns.
    const ProgramOutcome outcome =
        broadcast ? narrate_broadcast_address(session, port, options.new_address)
                  : narrate_program_address(session, port, address, options.new_address);
    app::note_server_line_settings(session);
    print_operation(session, options.json, "program_new_modbus_address", 0);
    // Success means different things in the two cases. No sensor answers a broadcast, so having
    // sent the request is all that can be known; a single sensor has to confirm, and a request
    // that was sent but not confirmed exits with 1.
    const bool ok = broadcast ? outcome.sent : outcome.confirmed();
    if (!ok) {
        // The cause goes to stderr, so with --json the output on stdout stays one JSON object.
        print_cause(session.last_cause);
    }
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
