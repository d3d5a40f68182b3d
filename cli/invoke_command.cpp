// fieldprobe [OPTIONS] invoke CALLBACK [OPTIONS] [invoke CALLBACK ...]
//
// Options and invoke steps apply left to right, so one run can set fields, invoke, set
// again and invoke again.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/ui/ui.h"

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

int parse_event(const std::string& text) {
    const int event = parse_int(text, "--event");
    std::string known;
    for (int e : kEvents) {
        if (e == event) {
            return event;
        }
        known += (known.empty() ? "" : ", ") + std::to_string(e);
    }
    throw UsageError{"--event takes one of " + known + ", not " + text};
}

}  // namespace

int run_invoke(const CommandArgs& command) {
    const std::vector<std::string>& args = command.args;
    bool any_invoke = false;
    for (const std::string& a : args) {
        any_invoke = any_invoke || a == "invoke";
    }
    if (!any_invoke) {
        throw UsageError{"nothing to do: give 'invoke CALLBACK'"};
    }
    Session session;
    if (!session.start()) {
        return kExitFailed;
    }
    std::optional<int> event;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "invoke") {
            if (i + 1 >= args.size()) {
                throw UsageError{"invoke needs a callback name"};
            }
            session.invoke(args[++i], event);
            event.reset();
        } else if (args[i] == "--event") {
            if (i + 1 >= args.size()) {
                throw UsageError{"option --event needs a value"};
            }
            event = parse_event(args[++i]);
        } else if (!apply_common_option(session, args, i)) {
            throw UsageError{"unknown option or word '" + args[i] + "'"};
        }
    }
    if (event) {
        throw UsageError{"--event must come before the invoke it is meant for"};
    }
    if (command.json) {
        std::printf("%s\n", session.to_json().dump(2).c_str());
    } else {
        std::fputs(session.message_box().c_str(), stdout);
    }
    return kExitOk;
}

void print_invoke_help() {
    std::printf(
        "Usage: fieldprobe [OPTIONS] invoke CALLBACK [OPTIONS] [invoke CALLBACK ...]\n"
        "\n"
        "Runs callbacks of the console window by name, headless, and prints the message box\n"
        "afterwards. Options and invoke steps apply from left to right.\n"
        "\n"
        "Options:\n%s"
        "  --event N                event for the next invoke (default: the one the callback\n"
        "                           acts on: 1 commit, 4 left double-click, 6 right\n"
        "                           double-click, 37 panel sizing)\n",
        common_options_help());
}

}  // namespace cli
