// fieldprobe [OPTIONS] ports [--json]
//
// The port search of the window, headless: one line per COM port that opens, with the device
// behind its number, so that a technician can tell which adapter is which.

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/port_search.h"
#include "app/state.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/model.h"

namespace cli {
namespace {

struct FoundPort {
    int number;
    std::string label;   // UTF-8
    std::string device;  // UTF-8
};

// Reads what the search left in the list box. The message entry (value 0) is no port.
std::vector<FoundPort> listed_ports() {
    std::vector<FoundPort> found;
    const ui::Panel* panel = ui::find_panel(search_panel);
    const ui::Control* list = panel != nullptr ? panel->find(res::SEARCH_COMPORT_LISTBOX) : nullptr;
    if (list == nullptr) {
        return found;
    }
    for (size_t i = 0; i < list->items.size(); ++i) {
        const ui::ListItem& item = list->items[i];
        if (item.value == 0) {
            continue;
        }
        const std::string device = i < list->item_tooltips.size() ? list->item_tooltips[i] : "";
        found.push_back({item.value, ui::cp1252_to_utf8(item.label), ui::cp1252_to_utf8(device)});
    }
    return found;
}

}  // namespace

int run_ports(const CommandArgs& command) {
    Session session;
    if (!session.start()) {
        return kExitFailed;
    }
    for (size_t i = 0; i < command.args.size(); ++i) {
        if (!apply_common_option(session, command.args, i)) {
            throw UsageError {"ports takes no argument '" + command.args[i] + "'"};
        }
    }
    session.invoke("search_comports");
    const std::vector<FoundPort> ports = listed_ports();
    if (command.json) {
        nlohmann::json out = nlohmann::json::array();
        for (const FoundPort& p : ports) {
            out.push_back({{"port", p.number}, {"label", p.label}, {"device", p.device}});
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (const FoundPort& p : ports) {
            std::printf("%s\t%s\n", p.label.c_str(), p.device.c_str());
        }
    }
    if (ports.empty()) {
        std::fprintf(stderr, "fieldprobe: %s\n", kNoComPortsFoundText);
    }
    return kExitOk;
}

void print_ports_help() {
    std::printf(
        "Usage: fieldprobe ports [--json]\n"
        "\n"
        "Tries every port from COM 1 to COM 255, as the search window does, and lists those\n"
        "that open, one per line: \"COM n\", a tab, and the device behind the number. A port\n"
        "that another program holds is not listed. With --json: an array of\n"
        "{\"port\", \"label\", \"device\"}. Exits with 0 even when no port opens (stderr says so).\n"
        "\n"
        "COM numbers come from FIELDPROBE_PORTS (a folder of comN links) when it is set,\n"
        "otherwise from ~/.config/fieldprobe/ports and the built-in table (COM1-32 /dev/ttyS*,\n"
        "COM33-64 /dev/ttyUSB*, COM65-96 /dev/ttyACM*).\n");
}

}  // namespace cli
