// fieldprobe [OPTIONS] read SENSOR QUANTITY|all [OPTIONS]
//
// The measurement buttons of the sensor panels, by sensor type and quantity. One quantity:
// the transcript, then the value on a line of its own. `all`: one line per quantity, in the
// order of the panel, with the transcript of each failed read on stderr.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/narration.h"
#include "app/operation.h"
#include "app/readers.h"
#include "cli/commands.h"
#include "cli/line_options.h"
#include "cli/sensor_words.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/text/cp1252.h"
#include "sensors/catalogue.h"

namespace cli {
namespace {

// ordered: the quantities keep the order of the panel.
using json = nlohmann::ordered_json;

}  // namespace

Body add_read(CLI::App& app) {
    struct Parsed {
        ReadOptions options;
        std::vector<std::string> words;
    };
    auto parsed = std::make_shared<Parsed>();
    std::string sensors;
    for (const sensors::SensorType& t : sensors::sensor_types()) {
        sensors += fmt::format("  {:<10}{}\n", t.name, quantity_names(t, " "));
    }
    CLI::App* sub = app.add_subcommand("read");
    sub->description(
        "Usage: fieldprobe [OPTIONS] read SENSOR QUANTITY [OPTIONS]\n"
        "       fieldprobe [OPTIONS] read SENSOR all [OPTIONS]\n"
        "\n"
        "Reads one measurement register over Modbus RTU, as the measurement buttons of the\n"
        "sensor panels do, and prints the message box transcript, then the value on a line of\n"
        "its own. With 'all', reads every quantity of the sensor in the order of its panel and\n"
        "prints one line 'QUANTITY<TAB>VALUE' each (the transcript of a failed read goes to\n"
        "stderr); it stops at the first quantity that got no reply at all, the rest then empty.\n"
        "The value is \"Error\" when the sensor did not answer correctly, and empty when no\n"
        "request could be sent (port not available, address not a number).\n"
        "\n"
        "Sensors (any letter case) and their quantities:\n" +
        sensors);
    sub->footer(
        "With --json: one object {\"sensor\", \"values\": {QUANTITY: VALUE}, \"ok\"}, and for one\n"
        "quantity also \"quantity\", \"value\" and \"transcript\".\n"
        "\n"
        "Examples:\n"
        "  fieldprobe read KV42 temperature --port 1 --address 1\n"
        "  fieldprobe read qd8 all --port 33 --address 5 --timeout 0.5\n"
        "\n"
        "Exit status: 0 every value read, 1 a read failed (\"Error\" or no request sent),\n"
        "2 usage error.\n");
    sub->add_option("words", parsed->words);
    add_line_fields(*sub, parsed->options.line);
    add_json(*sub, parsed->options.json, "one JSON object instead of the transcript");
    return [parsed] {
        ReadOptions& o = parsed->options;
        if (parsed->words.size() != 2) {
            throw UsageError{"read takes SENSOR and QUANTITY (try 'fieldprobe read --help')"};
        }
        o.type = &find_sensor(parsed->words[0]);
        o.all = sensors::same_name(parsed->words[1], kAllQuantities);
        o.quantities = chosen_quantities(*o.type, parsed->words[1]);
        return run_read(o);
    };
}

int run_read(const ReadOptions& options) {
    const sensors::SensorType& type = *options.type;
    const bool all = options.all;
    app::Session session;
    configure_session(session, options.line);
    const FieldNumber port = port_of(session, options.line);
    const FieldNumber address = address_of(options.line);

    json values = json::object();
    bool every_value_read = true;
    // What a read left behind: its value, and on the terminal its line (all) or transcript.
    const auto report = [&](const ReadOutcome& read) {
        const sensors::Quantity& q = *read.quantity;
        const std::string cause =
            read.attempted ? failure_cause(read.result, session.com_timeout) : std::string();
        print_cause(cause);
        const std::string value = value_text(read);
        every_value_read = every_value_read && read.has_value();
        values[q.name] = value;
        if (options.json) {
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
    {
        // A stop (Ctrl-C, SIGTERM, a closed terminal) cancels the exchange under way and those
        // after it, so the port is closed as at any end rather than left in exclusive mode by
        // a killed program.
        const SignalStop stop;
        if (all) {
            const ReadAllHooks hooks{.reading = {}, .read = report};
            const std::vector<ReadOutcome> reads =
                narrate_read_all(session, port, address, type, hooks);
            if (!every_value_read) {
                std::fprintf(stderr, "fieldprobe: %s", read_all_summary(reads).c_str());
            }
            app::note_server_line_settings(session);
        } else {
            const ReadOutcome read =
                narrate_read(session, port, address, *options.quantities.front());
            app::note_server_line_settings(session);
            report(read);
        }
    }
    if (options.json) {
        json out = {{"sensor", type.name}, {"values", values}, {"ok", every_value_read}};
        if (!all) {
            out["quantity"] = options.quantities.front()->name;
            out["value"] = values[options.quantities.front()->name];
            out["transcript"] = text::cp1252_to_utf8(session.message_box());
        }
        std::printf("%s\n", out.dump(2).c_str());
    }
    return every_value_read ? kExitOk : kExitFailed;
}

}  // namespace cli
