#include "app/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/readers.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/serial/com_ports.h"
#include "platform/text/cp1252.h"
#include "platform/text/utf8_path.h"
#include "platform/ui/model.h"
#include "platform/ui/panel_state.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"

namespace app {
namespace {

constexpr const char* kWindowPlaceFileName = "mainwindow.place";
constexpr const char* kLogFileName = "fieldprobe-log.txt";

const char* protocol_name(ProtocolMode mode) {
    switch (mode) {
        case ProtocolMode::kModbus:
            return "Modbus";
        case ProtocolMode::kRavo:
            return "Ravo";
        case ProtocolMode::kUnknown:
            break;
    }
    return "unknown";
}

// The COM field's number when it is a plain number in range; 0 otherwise.
int com_port_field(const Session& session) {
    char text[16] = {};
    GetCtrlValAnsi(session.panels.main, res::MAIN_COMPORT_FIELD, text, sizeof text);
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && port >= serial::kMinPort && port <= serial::kMaxPort
               ? static_cast<int>(port)
               : 0;
}

int cancel_operation(int /*panel*/, int /*control*/, int event, void* callback_data,
                     int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        session_of(callback_data).operation.request_cancel();
    }
    return 0;
}

int save_log(int /*panel*/, int /*control*/, int event, void* callback_data, int /*event_data1*/,
             int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    Session& session = session_of(callback_data);
    char path[4096];
    if (FileSelectPopupAnsi(kLogFileName, "Save log", path, sizeof path) != 1) {
        return 0;
    }
    if (!write_log(session, path)) {
        session.message_box_replace(
            ("Error: the log could not be written to " + std::string(path) + "\n").c_str());
        return 0;
    }
    // Said where the status bar tells of the last operation, until the next one.
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_BUSY_TEXT, ATTR_LABEL_TEXT,
                         ("Log saved to " + text::utf8_to_cp1252(path)).c_str());
    return 0;
}

int show_line_status(int /*panel*/, int /*control*/, int event, void* callback_data,
                     int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        refresh_status(session_of(callback_data));
    }
    return 0;
}

}  // namespace

void annotate_panels(Session& session) {
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        const int panel = session.panels.by_resource(app::panel_of(type));
        for (const sensors::Quantity& q : type.quantities) {
            SetCtrlAttributeAnsi(panel, app::reader_of(q).field + res::kUnitLabelOffset,
                                 ATTR_LABEL_TEXT, q.unit);
            const ui::Panel* p = ui::find_panel(panel);
            for (const ui::Control& c : p != nullptr ? p->controls : std::vector<ui::Control>{}) {
                if (c.desc.callback != app::reader_of(q).callback) {
                    continue;
                }
                const std::string hint = fmt::format("Reads register {}: {} = {}{}{}", q.reg,
                                                     q.label, sensors::scaling_text(q.conversion),
                                                     *q.unit != '\0' ? " " : "", q.unit);
                SetCtrlAttributeAnsi(panel, c.desc.id, ATTR_TOOLTIP_TEXT, hint.c_str());
            }
        }
        std::string all =
            std::string("Reads every value of the ") + type.name + " in turn: " + type.measures;
        SetCtrlAttributeAnsi(panel, res::SENSOR_READ_ALL_BUTTON, ATTR_TOOLTIP_TEXT, all.c_str());
    }
    const ui::Panel* main = ui::find_panel(session.panels.main);
    const ui::Control* ring = main != nullptr ? main->find(res::MAIN_SENSOR_TYPE_RING) : nullptr;
    for (std::size_t i = 0; ring != nullptr && i < ring->items.size(); ++i) {
        if (const sensors::SensorType* t = app::find_type_by_ring(ring->items[i].value)) {
            ui::set_list_item_tooltip(session.panels.main, res::MAIN_SENSOR_TYPE_RING,
                                      static_cast<int>(i),
                                      std::string(t->name) + ": " + t->measures);
        }
    }
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_CANCEL_BUTTON, ATTR_SHORTCUT_KEY,
                         VAL_ESC_VKEY);
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_CANCEL_BUTTON, ATTR_DIMMED, 1);
    // The two dialogs close on Esc, as dialogs do.
    SetCtrlAttributeAnsi(session.panels.search, res::SEARCH_CLOSE_BUTTON, ATTR_SHORTCUT_KEY,
                         VAL_ESC_VKEY);
    SetCtrlAttributeAnsi(session.panels.advanced_settings, res::ADVANCED_CLOSE_BUTTON,
                         ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
    session.status_changed = refresh_status;
    refresh_status(session);
}

std::string status_text(const Session& session) {
    // What the technician needs next comes first; the device path, which may be long, last,
    // where the window cuts it when it is too narrow.
    const int port = com_port_field(session);
    std::string text = port != 0 ? "COM" + std::to_string(port) : std::string("COM port: none");
    int parity_none = 0;
    if (GetCtrlValAnsi(session.panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                       &parity_none) != 0) {
        parity_none = 0;
    }
    text += parity_none != 0 ? " 9600 8N1" : " 9600 8E1";
    text += std::string(" | Protocol: ") + protocol_name(session.protocol_mode);
    if (session.answers_at != 0) {
        text += " | Sensor now answers at address " + std::to_string(session.answers_at);
    }
    if (port != 0) {
        const auto device = serial::device_for_port(port);
        text += " | " + (device ? *device : std::string("no device"));
    }
    return text;
}

void refresh_status(Session& session) {
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_STATUS_TEXT, ATTR_LABEL_TEXT,
                         status_text(session).c_str());
}

std::string window_place_file(const Session& session) {
    const std::size_t slash = session.state_file.find_last_of('/');
    if (session.state_file.empty() || slash == std::string::npos) {
        return {};
    }
    return session.state_file.substr(0, slash + 1) + kWindowPlaceFileName;
}

void save_window_place(const Session& session) {
    const std::string file = window_place_file(session);
    const ui::Panel* main = ui::find_panel(session.panels.main);
    if (file.empty() || main == nullptr) {
        return;
    }
    // Written beside and moved over, as the panel state is: whatever stood at the name (a FIFO
    // nobody reads would hold the quit for ever) is replaced rather than opened. A place that
    // cannot be kept costs the next start only its window's place.
    (void)ui::write_state_file(file,
                               fmt::format("{} {} {} {}\n", main->geometry.top, main->geometry.left,
                                           main->geometry.height, main->geometry.width));
}

namespace {

// A place is four numbers: a file of more is none we wrote.
constexpr std::size_t kMaxPlaceFileBytes = 256;

}  // namespace

void recall_window_place(const Session& session) {
    const std::string file = window_place_file(session);
    const ui::Panel* main = ui::find_panel(session.panels.main);
    if (file.empty() || main == nullptr) {
        return;
    }
    const std::optional<std::string> text = ui::read_state_file(file, kMaxPlaceFileBytes);
    if (!text) {
        return;
    }
    std::istringstream in(*text);
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
    // A damaged file, or a place from a screen far larger than any, leaves the window where
    // the resource puts it.
    constexpr int kLargest = 20000;
    if (!(in >> top >> left >> height >> width) || height < main->min_height ||
        width < main->min_width || height > kLargest || width > kLargest || top < -kLargest ||
        left < -kLargest || top > kLargest || left > kLargest) {
        return;
    }
    // A place kept from a larger screen (or written by hand) would make a window the screen
    // cannot show, and its pixels cost memory all the same: 1.6 GB for 20000 x 20000. It
    // shrinks to the screen, but never below the size the resource gives the window, which a
    // first start opens at on any screen.
    if (const std::optional<ui::Geometry> screen = ui::screen_area()) {
        height = std::min(height, std::max(screen->height, main->geometry.height));
        width = std::min(width, std::max(screen->width, main->geometry.width));
    }
    SetPanelPos(session.panels.main, top, left);
    SetPanelSize(session.panels.main, height, width);
    ui::CallPanelCallback(session.panels.main, EVENT_PANEL_SIZING, 0, 0, nullptr);
}

bool write_log(const Session& session, const std::string& path) {
    std::ofstream out(text::utf8_path(path), std::ios::binary | std::ios::trunc);
    out << text::cp1252_to_utf8(session.log);
    out.close();
    return static_cast<bool>(out);
}

void register_console_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("cancel_operation", cancel_operation);
    registry.add_control("save_log", save_log);
    registry.add_control("show_line_status", show_line_status);
}

}  // namespace app
