// fieldprobe [OPTIONS] invoke CALLBACK [OPTIONS] [invoke CALLBACK ...]
//
// Options and invoke steps apply left to right, so one run can set fields, invoke, set
// again and invoke again. CLI11 reads each option with its value as it comes, through the same
// definitions that the sub-command's help shows.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/sensor_panels.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/signal_stop.h"
#include "platform/process/command_line.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"
#include "sensors/scan.h"

namespace cli {
namespace {

// The events a callback can be sent; any other number reaches no callback's switch and would
// run nothing, with a success status.
constexpr int kEvents[] = {EVENT_COMMIT,
                           EVENT_LEFT_CLICK,
                           EVENT_RIGHT_CLICK,
                           EVENT_LEFT_DOUBLE_CLICK,
                           EVENT_RIGHT_DOUBLE_CLICK,
                           EVENT_CLOSE,
                           EVENT_PANEL_SIZE,
                           EVENT_PANEL_SIZING,
                           EVENT_PANEL_MAXIMIZE,
                           EVENT_PANEL_RESTORE,
                           EVENT_PANEL_MINIMIZE};

CLI::Validator event_number() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const int event = parse_int(text, "--event");
            std::string known;
            for (const int e : kEvents) {
                if (e == event) {
                    text = std::to_string(event);
                    return {};
                }
                known += (known.empty() ? "" : ", ") + std::to_string(e);
            }
            throw UsageError{"--event takes one of " + known + ", not " + text};
        },
        "");
}

int type_count() {
    int count = 0;
    while (app::find_type_by_ring(count + 1) != nullptr) {
        ++count;
    }
    return count;
}

// What one option sets: the options come one at a time, each applied to the session at its
// place in the line.
struct Step {
    std::optional<std::string> port;
    std::optional<std::string> address;
    std::optional<int> new_address;
    std::optional<int> type;
    std::optional<modbus::Parity> parity;
    std::optional<std::string> set;
    std::optional<std::string> size;
    std::optional<double> timeout;
    std::optional<int> event;
    bool json = false;
};

void add_invoke_options(CLI::App& app, const std::shared_ptr<Step>& step) {
    add_port_text(app, step->port);
    add_address_text(app, step->address);
    app.add_option_function<int>(
           "--new-address", [step](int a) { step->new_address = a; },
           "value of the new-address field")
        ->type_name("N")
        ->transform(process::whole_number("--new-address", sensors::kFirstSensorAddress,
                                          sensors::kLastSensorAddress, "a Modbus address"));
    app.add_option_function<int>(
           "--type", [step](int ring) { step->type = ring; },
           "sensor type ring (" + type_ring_names("\n") + ")")
        ->type_name("N")
        ->transform(process::whole_number("--type", 1, type_count(),
                                          "a sensor type number (" + type_ring_names() + ")"));
    add_parity(app, step->parity);
    app.add_option_function<std::string>(
           "--set", [step](const std::string& a) { step->set = a; },
           "set any control by resource panel and control id")
        ->type_name("PANEL.CONTROL=VALUE")
        ->transform(utf8_text("--set"));
    app.add_option_function<std::string>(
           "--size", [step](const std::string& s) { step->size = s; }, "size of the main panel")
        ->type_name("HEIGHTxWIDTH");
    add_timeout(app, step->timeout);
    app.add_option_function<int>(
           "--event", [step](int e) { step->event = e; },
           "event for the next invoke (default: the one the\n"
           "callback acts on: 1 commit, 4 left double-click,\n"
           "6 right double-click, 37 panel sizing)")
        ->type_name("N")
        ->transform(event_number());
    add_json(app, step->json, "the panels as JSON instead of the message box");
}

// Sets in the session's window what the option just read gives.
void apply(const Step& step, Session& session) {
    if (step.port) {
        session.set_port(*step.port);
    }
    if (step.address) {
        session.set_address(*step.address);
    }
    if (step.new_address) {
        session.set_new_address(*step.new_address);
    }
    if (step.type) {
        session.set_type(*step.type);
    }
    if (step.parity) {
        session.set_parity(*step.parity);
    }
    if (step.set) {
        session.set_control(*step.set);
    }
    if (step.size) {
        session.set_size(*step.size);
    }
    if (step.timeout) {
        session.app().com_timeout = *step.timeout;
    }
}

}  // namespace

void add_invoke(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("invoke");
    sub->description(
        "Usage: fieldprobe [OPTIONS] invoke CALLBACK [OPTIONS] [invoke CALLBACK ...]\n"
        "\n"
        "Runs callbacks of the console window by name, headless, and prints the message box\n"
        "afterwards. Options and invoke steps apply from left to right.\n");
    add_invoke_options(*sub, std::make_shared<Step>());
}

int run_invoke(const std::vector<std::string>& args) {
    Session session;
    if (!session.start()) {
        return kExitFailed;
    }
    auto step = std::make_shared<Step>();
    CLI::App options{"", "fieldprobe invoke"};
    options.set_help_flag();
    options.allow_extras();
    add_invoke_options(options, step);
    bool json = false;
    std::optional<int> event;
    // A stop (Ctrl-C, SIGTERM, a closed terminal) cancels the exchange under way, so the port
    // is closed as at any end rather than left in exclusive mode by a killed program.
    const SignalStop stop;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "invoke") {
            if (i + 1 >= args.size()) {
                throw UsageError{"invoke needs a callback name"};
            }
            session.invoke(args[++i], event);
            event.reset();
            continue;
        }
        if (word.size() < 2 || word[0] != '-' ||
            options.get_option_no_throw(word.substr(0, word.find('='))) == nullptr) {
            throw UsageError{"unknown option or word '" + word + "'"};
        }
        std::vector<std::string> one = {word};
        if (process::takes_value(options, word) && i + 1 < args.size()) {
            one.push_back(args[++i]);
        }
        *step = {};
        process::parse(options, one);
        apply(*step, session);
        json = json || step->json;
        event = step->event ? step->event : event;
    }
    if (event) {
        throw UsageError{"--event must come before the invoke it is meant for"};
    }
    if (json) {
        std::printf("%s\n", session.to_json().dump(2).c_str());
    } else {
        std::fputs(session.message_box().c_str(), stdout);
    }
    return kExitOk;
}

}  // namespace cli
