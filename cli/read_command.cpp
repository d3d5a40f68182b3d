// fieldprobe [OPTIONS] read SENSOR QUANTITY|all [OPTIONS]
//
// The measurement buttons of the sensor panels, by sensor type and quantity. One quantity:
// the transcript, then the value on a line of its own. `all`: one line per quantity, in the
// order of the panel, with the transcript of each failed read on stderr.

#include <cstdio>
#include <string>
#include <vector>

#include "app/operation.h"
#include "app/readers.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/sensor_words.h"
#include "cli/session.h"
#include "platform/text/cp1252.h"
#include "sensors/catalogue.h"

namespace cli {
namespace {

// ordered: the quantities keep the order of the panel.
using json = nlohmann::ordered_json;

}  // namespace

int run_read(const CommandArgs& command) {
    LineOptions line;
    line.json = command.json;
    std::vector<std::string> words;
    for (size_t i = 0; i < command.args.size(); ++i) {
        const std::string& a = command.args[i];
        if (take_line_option(line, command.args, i)) {
            continue;
        }
        if (a.starts_with("-")) {
            throw UsageError{"unknown option '" + a + "' (try 'fieldprobe read --help')"};
        }
        words.push_back(a);
    }
    if (words.size() != 2) {
        throw UsageError{"read takes SENSOR and QUANTITY (try 'fieldprobe read --help')"};
    }
    const sensors::SensorType& type = find_sensor(words[0]);
    const bool all = sensors::same_name(words[1], kAllQuantities);
    const std::vector<const sensors::Quantity*> quantities = chosen_quantities(type, words[1]);

    app::Session session;
    configure_session(session, line);
    const FieldNumber port = port_of(session, line);
    const FieldNumber address = address_of(line);

    json values = json::object();
    bool every_value_read = true;
    // What a read left behind: its value, and on the terminal its line (all) or transcript.
    const auto report = [&](const ReadOutcome& read) {
        const sensors::Quantity& q = *read.quantity;
        if (read.result.outcome == modbus::Outcome::kCannotOpen) {
            print_open_failure_reason(read.result.open_reason);
        }
        const std::string value = value_text(read);
        every_value_read = every_value_read && read.has_value();
        values[q.name] = value;
        if (command.json) {
            return;
        }
        const std::string transcript = text::cp1252_to_utf8(session.message_box());
        if (all) {
            std::printf("%s\t%s\n", q.name, value.c_str());
            if (read.attempted && !read.has_value()) {
                std::fprintf(stderr, "%s %s:\n", type.name, q.name);
                print_transcript(transcript, stderr);
            }
        } else {
            print_transcript(transcript, stdout);
            std::printf("%s\n", value.c_str());
        }
    };
    if (all) {
        const ReadAllHooks hooks{.reading = {}, .read = report};
        (void)narrate_read_all(session, port, address, type, hooks);
        app::note_server_line_settings(session);
    } else {
        const ReadOutcome read = narrate_read(session, port, address, *quantities.front());
        app::note_server_line_settings(session);
        report(read);
    }
    if (command.json) {
        json out = {{"sensor", type.name}, {"values", values}, {"ok", every_value_read}};
        if (!all) {
            out["quantity"] = quantities.front()->name;
            out["value"] = values[quantities.front()->name];
            out["transcript"] = text::cp1252_to_utf8(session.message_box());
        }
        std::printf("%s\n", out.dump(2).c_str());
    }
    return every_value_read ? kExitOk : kExitFailed;
}

void print_read_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] read SENSOR QUANTITY [OPTIONS]\n"
        "       fieldprobe [OPTIONS] read SENSOR all [OPTIONS]\n"
        "\n"
        "Reads one measurement register over Modbus RTU, as the measurement buttons of the\n"
        "sensor panels do, and prints the message box transcript, then the value on a line of\n"
        "its own. With 'all', reads every quantity of the sensor in the order of its panel and\n"
        "prints one line 'QUANTITY<TAB>VALUE' each (the transcript of a failed read goes to\n"
        "stderr). The value is \"Error\" when the sensor did not answer correctly, and empty when\n"
        "no request could be sent (port not available, address not a number).\n"
        "\n"
        "Sensors (any letter case) and their quantities:\n");
    for (const sensors::SensorType& t : sensors::sensor_types()) {
        std::printf("  %-10s%s\n", t.name, quantity_names(t, " ").c_str());
    }
    std::printf(
        "\n"
        "Options:\n%s"
        "\n"
        "With --json: one object {\"sensor\", \"values\": {QUANTITY: VALUE}, \"ok\"}, and for one\n"
        "quantity also \"quantity\", \"value\" and \"transcript\".\n"
        "\n"
        "Examples:\n"
        "  fieldprobe read KV42 temperature --port 1 --address 1\n"
        "  fieldprobe read qd8 all --port 33 --address 5 --timeout 0.5\n"
        "\n"
        "Exit status: 0 every value read, 1 a read failed (\"Error\" or no request sent),\n"
        "2 usage error.\n",
        line_options_help());
}

}  // namespace cli
