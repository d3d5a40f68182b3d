// fieldprobe [OPTIONS] set-address NEW [OPTIONS]
//
// The Program address button: writes NEW into the sensor at --address, prints the transcript.

#include <cctype>
#include <cstdio>
#include <string>

#include "app/catalogue.h"
#include "app/operation.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "platform/ui/model.h"
#include "sensors/address_programming.h"

namespace cli {

int run_set_address(const CommandArgs& command) {
    Session session;
    if (!session.start()) {
        return kExitFailed;
    }
    std::string new_address;
    for (size_t i = 0; i < command.args.size(); ++i) {
        const std::string& a = command.args[i];
        if (apply_common_option(session, command.args, i)) {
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
    const ui::Control* field =
        ui::find_panel(session.app().panels.main)->find(res::MAIN_NEW_ADDRESS_FIELD);
    if (value < field->desc.min_value || value > field->desc.max_value) {
        throw UsageError{"the new address must be from " + std::to_string(field->desc.min_value) +
                         " to " + std::to_string(field->desc.max_value) + ", not " + new_address};
    }
    session.set_new_address(new_address);
    const ProgramOutcome outcome = program_address(session.app());
    app::note_server_line_settings(session.app());
    session.record_invoke("program_new_modbus_address", 0);
    if (outcome.result.outcome == modbus::Outcome::kCannotOpen) {
        print_open_failure_reason(outcome.result.open_reason);
    }
    print_outcome(session, command.json);
    return outcome.confirmed() ? kExitOk : kExitFailed;
}

void print_set_address_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] set-address NEW [OPTIONS]\n"
        "\n"
        "Programs the Modbus address NEW into the sensor that now answers at --address\n"
        "(function 6 on register 4), as the Program address button does, and prints the\n"
        "message box transcript. The sensor answers at NEW from then on; give --address NEW\n"
        "to the commands that follow.\n"
        "\n"
        "Options:\n%s"
        "\n"
        "Example:\n"
        "  fieldprobe set-address 7 --port 1 --address 1\n"
        "\n"
        "Exit status: 0 the sensor confirmed the new address, 1 it did not (or no request\n"
        "could be sent), 2 usage error.\n",
        common_options_help());
}

}  // namespace cli
