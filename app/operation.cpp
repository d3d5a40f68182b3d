#include "app/operation.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/session.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"

namespace app {
namespace {

// The busy indicator's time moves in tenths of a second; redrawing it more often only costs.
constexpr auto kBusyTextInterval = std::chrono::milliseconds(100);
constexpr const char kSpinner[] = {'|', '/', '-', '\\'};

// The main-panel controls that start an operation or feed one (typing into the address field
// while a read runs would otherwise change what the next read asks).
constexpr int kMainOperationControls[] = {
    res::MAIN_COMPORT_FIELD,           res::MAIN_SEARCH_PORTS_BUTTON,
    res::MAIN_MODBUS_ADDRESS_FIELD,    res::MAIN_SENSOR_TYPE_RING,
    res::MAIN_NEW_ADDRESS_FIELD,       res::MAIN_PROGRAM_ADDRESS_BUTTON,
    res::MAIN_SWITCH_TO_MODBUS_BUTTON, res::MAIN_SWITCH_TO_RAVO_BUTTON,
    res::MAIN_SAVE_LOG_BUTTON,         res::MAIN_FIND_SENSOR_BUTTON,
    res::MAIN_COMMISSION_BUTTON,
};

void dim_operation_controls(const Panels& panels, bool dimmed) {
    for (int control : kMainOperationControls) {
        SetCtrlAttributeAnsi(panels.main, control, ATTR_DIMMED, dimmed ? 1 : 0);
    }
    for (int panel : panels.sensor_panels()) {
        if (const ui::Panel* p = ui::find_panel(panel)) {
            for (const ui::Control& c : p->controls) {
                if (c.desc.kind == ui::ControlKind::kButton) {
                    SetCtrlAttributeAnsi(panel, c.desc.id, ATTR_DIMMED, dimmed ? 1 : 0);
                }
            }
        }
    }
    SetCtrlAttributeAnsi(panels.main, res::MAIN_CANCEL_BUTTON, ATTR_DIMMED, dimmed ? 0 : 1);
}

// A copy: a watcher may add or drop watchers (a window opened or closed by the operation).
void tell_watchers(const Session& session, bool running) {
    const auto watchers = session.operation_watchers;
    for (const auto& watcher : watchers) {
        watcher(running);
    }
}

// While an operation runs, what runs; afterwards, why the last one failed, if it did.
void show_busy_text(Session& session) {
    const std::string text = session.operation.busy()       ? session.operation.busy_text()
                             : session.last_failure.empty() ? std::string()
                                                            : "Failed: " + session.last_failure;
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_BUSY_TEXT, ATTR_LABEL_TEXT, text.c_str());
}

// The serial layer's wait hook: serves the window between slices of a wait and tells it to
// stop once the user cancelled.
bool serve_during_wait(void* context) {
    Session& session = *static_cast<Session*>(context);
    ProcessSystemEvents();
    if (session.operation.indicator_due()) {
        show_busy_text(session);
    }
    return session.operation.cancel_requested();
}

// The port of the COM field, when it holds a plain number; 0 otherwise.
int com_port_of(const Session& session) {
    // Without a window the port is the one the operation parsed from the command line.
    if (session.panels.main == 0) {
        return session.com_port;
    }
    char text[16] = {};
    GetCtrlValAnsi(session.panels.main, res::MAIN_COMPORT_FIELD, text, sizeof text);
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && port > 0 && port <= 255 ? static_cast<int>(port) : 0;
}

}  // namespace

void note_server_line_settings(Session& session) {
    const int port = com_port_of(session);
    if (port == 0 || session.server_noted[port] || serial::open_count(port) == 0) {
        return;
    }
    const std::string server = serial::server_of(port);
    if (server.empty()) {
        return;
    }
    session.server_noted[port] = true;
    session.message_box_append(("\nCOM" + std::to_string(port) + " is the serial device server " +
                                server +
                                ": its line settings (baud rate, parity) are set on the server, "
                                "not here.")
                                   .c_str());
}

namespace {

// The line of the message box where its first exchange trace starts, two lines of heading
// before it; 0 when there is none.
int first_trace_line(const Session& session) {
    const ui::Panel* p = ui::find_panel(session.panels.main);
    const ui::Control* box = p != nullptr ? p->find(res::MAIN_MESSAGE_BOX) : nullptr;
    if (box == nullptr) {
        return 0;
    }
    const std::size_t at = box->text.find("PC ");
    if (at == std::string::npos) {
        return 0;
    }
    int line = 0;
    for (std::size_t i = 0; i < at; ++i) {
        line += box->text[i] == '\n' ? 1 : 0;
    }
    return line > 2 ? line - 2 : 0;
}

}  // namespace

void Operation::request_cancel() {
    if (busy_) {
        cancel_.request_stop();
    }
}

void Operation::request_quit() {
    if (busy_) {
        cancel_.request_stop();
        quit_ = true;
    }
}

void Operation::set_progress(int step, int steps, const std::string& what) {
    step_ = step;
    steps_ = steps;
    step_label_ = what;
}

bool Operation::indicator_due() {
    const auto now = Clock::now();
    if (!busy_ || now - shown_ < kBusyTextInterval) {
        return false;
    }
    shown_ = now;
    ++frame_;
    return true;
}

double Operation::elapsed_seconds() const {
    return busy_ ? std::chrono::duration<double>(Clock::now() - started_).count() : 0.0;
}

std::string Operation::busy_text() const {
    if (!busy_) {
        return {};
    }
    const char spinner = kSpinner[frame_ % sizeof kSpinner];
    if (steps_ > 0) {
        return fmt::format("{} {}: {} ({} of {})  {:.1f} s", spinner, label_, step_label_, step_,
                           steps_, elapsed_seconds());
    }
    return fmt::format("{} {}  {:.1f} s", spinner, label_, elapsed_seconds());
}

bool run_operation(Session& session, const std::string& label, const std::function<bool()>& body) {
    Operation& op = session.operation;
    if (op.busy_) {
        return false;
    }
    op = Operation{};
    op.busy_ = true;
    op.label_ = label;
    op.started_ = op.shown_ = Operation::Clock::now();
    session.log_section(label);
    session.last_cause.clear();
    session.last_failure.clear();
    const bool responsive = ui::current_view() != nullptr;
    SetCtrlAttributeAnsi(session.panels.main, res::MAIN_MESSAGE_BOX, ATTR_FIRST_VISIBLE_LINE, -1);
    if (responsive) {
        dim_operation_controls(session.panels, true);
        show_busy_text(session);
        serial::set_wait_hook(serve_during_wait, &session);
    }
    tell_watchers(session, true);

    // One connection to a device server for the whole operation (a read of a whole panel is
    // several exchanges), closed when it ends.
    serial::KeepConnections keep_connections;
    const bool ok = body();

    if (responsive) {
        serial::set_wait_hook(nullptr, nullptr);
    }
    note_server_line_settings(session);
    if (op.cancel_requested()) {
        session.message_box_append(kCancelledText);
        // The operations close the port on every path; a cancel between two exchanges must not
        // leave one open either.
        if (const int port = com_port_of(session); port != 0 && serial::is_open(port)) {
            CloseCom(port);
        }
    }
    if (!ok && !op.cancel_requested() && !session.last_cause.empty()) {
        // The message box keeps the texts the technician knows; the cause in words goes to
        // the log and stays beside the status bar until the next operation.
        session.last_failure = label + ": " + session.last_cause;
        session.log_note("Why: " + session.last_cause);
    }
    if (!ok || op.cancel_requested()) {
        SetCtrlAttributeAnsi(session.panels.main, res::MAIN_MESSAGE_BOX, ATTR_FIRST_VISIBLE_LINE,
                             first_trace_line(session));
    }
    const bool quit = op.quit_;
    op = Operation{};
    if (responsive) {
        dim_operation_controls(session.panels, false);
        show_busy_text(session);
    }
    tell_watchers(session, false);
    if (session.status_changed != nullptr) {
        session.status_changed(session);
    }
    if (quit) {
        QuitUserInterface(0);
    }
    return true;
}

}  // namespace app
