#include "app/port_search.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/session.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial.h"
#include "platform/serial/tcp_port.h"
#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

constexpr const char* kComPortLabelFormat = "COM %d";
constexpr const char* kUnreachableLabelFormat = "COM %d (server unreachable)";

// A probe only asks whether the port opens: no parity, nothing sent or read.
constexpr long kProbeBaudRate = 9600;
constexpr int kProbeDataBits = 8;
constexpr int kProbeStopBits = 1;
constexpr int kProbeQueueSize = 512;

// What the label under the list tells of the current entry: what its tooltip tells, so that
// it shows without hovering (the entry's own text stays "COM n").
void show_current_device(const app::Session& session) {
    std::string device;
    const ui::Panel* panel = ui::find_panel(session.panels.search);
    const ui::Control* list = panel != nullptr ? panel->find(res::SEARCH_COMPORT_LISTBOX) : nullptr;
    if (list != nullptr && list->current >= 0 &&
        static_cast<std::size_t>(list->current) < list->item_tooltips.size()) {
        device = list->item_tooltips[static_cast<std::size_t>(list->current)];
    }
    SetCtrlAttributeAnsi(session.panels.search, res::SEARCH_DEVICE_LABEL, ATTR_LABEL_TEXT,
                         device.c_str());
}

}  // namespace

namespace app {

// The device behind a COM number with every link followed, so that the technician sees
// which adapter a number stands for (/dev/ttyUSB0 rather than ~/.config/fieldprobe/ports/com33).
std::string device_behind(int port) {
    if (std::string server = serial::server_of(port); !server.empty()) {
        return server;
    }
    const std::optional<std::string> device = serial::device_for_port(port);
    if (!device) {
        return {};
    }
#ifdef _WIN32
    // The system's own \\.\COMn: no link stands between the number and the device.
    return *device;
#else
    char resolved[PATH_MAX];
    if (::realpath(device->c_str(), resolved) == nullptr) {
        return *device;
    }
    return resolved;
#endif
}

PortSearch find_openable_ports() {
    PortSearch search;
    std::vector<serial::TcpTarget> servers;
    std::vector<std::size_t> server_entries;  // where each server's port is in `found`
    for (int port = serial::kMinPort; port <= serial::kMaxPort; ++port) {
        if (const std::optional<std::string> entry = serial::device_for_port(port)) {
            std::string why;
            if (std::optional<serial::TcpTarget> server = serial::read_tcp_entry(*entry, why)) {
                // Held by another of our programs: "in use", as a terminal would be.
                if (serial::lock_is_held(*entry)) {
                    search.last_open_status = kSerialBusy;
                    continue;
                }
                search.last_open_status = 0;
                server_entries.push_back(search.found.size());
                search.found.push_back({port, server->url(), {}});
                servers.push_back(std::move(*server));
                continue;
            }
        }
        search.last_open_status =
            OpenComConfig(port, "", kProbeBaudRate, kParityNone, kProbeDataBits, kProbeStopBits,
                          kProbeQueueSize, kProbeQueueSize);
        if (search.last_open_status < 0) {
            continue;
        }
        search.found.push_back({port, device_behind(port), {}});
        CloseCom(port);
    }
    const std::vector<std::string> outcome = serial::probe_servers(servers, kServerProbeLimit);
    for (std::size_t i = 0; i < outcome.size(); ++i) {
        OpenablePort& p = search.found[server_entries[i]];
        p.unreachable = outcome[i];
        if (!outcome[i].empty() && p.port == serial::kMaxPort) {
            search.last_open_status = kSerialNoDevice;
        }
    }
    return search;
}

}  // namespace app

int search_comports(int /*panel*/, int /*control*/, int event, void* callback_data,
                    int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    const int search_panel = session.panels.search;
    DisplayPanel(search_panel);
    DeleteListItem(search_panel, res::SEARCH_COMPORT_LISTBOX, 0, -1);
    const app::PortSearch search = app::find_openable_ports();
    session.last_status = app::open_status(search.last_open_status);
    int index = 0;
    for (const app::OpenablePort& p : search.found) {
        std::snprintf(session.text_buffer.data(), session.text_buffer.size(),
                      p.unreachable.empty() ? kComPortLabelFormat : kUnreachableLabelFormat,
                      p.port);
        InsertListItemAnsi(search_panel, res::SEARCH_COMPORT_LISTBOX, -1,
                           session.text_buffer.data(), p.port);
        ui::set_list_item_tooltip(
            search_panel, res::SEARCH_COMPORT_LISTBOX, index++,
            p.unreachable.empty() ? p.device : p.device + "\n" + p.unreachable);
    }
    if (search.found.empty()) {
        InsertListItemAnsi(search_panel, res::SEARCH_COMPORT_LISTBOX, -1, kNoComPortsFoundText, 0);
    }
    show_current_device(session);
    return 0;
}

int hide_search_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                      int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        HidePanel(app::session_of(callback_data).panels.search);
    }
    return 0;
}

int comport_listbox_callback(int /*panel*/, int /*control*/, int event, void* callback_data,
                             int /*event_data1*/, int /*event_data2*/) {
    app::Session& session = app::session_of(callback_data);
    if (event == EVENT_VAL_CHANGED) {
        show_current_device(session);
    }
    if (event != EVENT_LEFT_DOUBLE_CLICK) {
        return 0;
    }
    int port = 0;
    // An empty list (no search yet) has no current entry: there is no number to take then,
    // and the field keeps what the technician typed.
    if (GetCtrlValAnsi(session.panels.search, res::SEARCH_COMPORT_LISTBOX, &port) == 0) {
        std::snprintf(session.text_buffer.data(), session.text_buffer.size(), "%d", port);
        SetCtrlValAnsi(session.panels.main, res::MAIN_COMPORT_FIELD, session.text_buffer.data());
        app::refresh_status(session);
    }
    HidePanel(session.panels.search);
    return 0;
}

void register_port_search_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("search_comports", search_comports);
    registry.add_control("hide_search_panel", hide_search_panel);
    registry.add_control("comport_listbox_callback", comport_listbox_callback,
                         EVENT_LEFT_DOUBLE_CLICK);
}
