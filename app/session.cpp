/*
 * Routes the session's messages to the main panel's text box, or to a string of its own while
 * there is no main panel, and copies them into a log when one is kept. The log is cut into
 * sections, and log_section_open_ carries from call to call whether the next message still belongs
 * to the current one.
 */
#include "app/session.h"

#include <fmt/chrono.h>

#include <ctime>

#include "platform/ui/model.h"
#include "platform/ui/ui.h"

namespace app {

int Panels::by_resource(int resource_id) const {
    switch (resource_id) {
        case res::MAIN_PANEL:
            return main;
        case res::SEARCH_PANEL:
            return search;
        case res::ADVANCED_SETTINGS_PANEL:
            return advanced_settings;
        case res::QD8_PANEL:
            return QD8;
        case res::KV42_PANEL:
            return KV42;
        case res::BELLWICK_PANEL:
            return Bellwick;
        case res::LW3_PANEL:
            return LW3;
        case res::HN6_PANEL:
            return HN6;
        case res::GX4_PANEL:
            return GX4;
        case res::RB9_PANEL:
            return RB9;
        default:
            // The same 0 as for a panel that is not loaded, so callers cannot tell the two apart.
            return 0;
    }
}

void Session::message_box_clear() {
    // Only the box is emptied; the log keeps what it has.
    if (panels.main == 0) {
        message_box_.clear();
        return;
    }
    ResetTextBoxAnsi(panels.main, res::MAIN_MESSAGE_BOX, "");
}

void Session::message_box_replace(const char* text) {
    if (panels.main == 0) {
        // Null counts as empty text, since a std::string must not be assigned from a null pointer.
        message_box_ = text != nullptr ? text : "";
    } else {
        ResetTextBoxAnsi(panels.main, res::MAIN_MESSAGE_BOX, text);
    }
    if (text != nullptr && *text != '\0') {
        // A message outside any operation (an unsupported sensor type) gets a section of its
        // own; within one, a replaced transcript (a port that did not open) stays under it.
        if (!operation.busy() && !log_section_open_) {
            log_section("Message");
        }
        log_append(text);
    }
    // Outside an operation a replacing message ends its section, so the next one starts anew. An
    // append leaves it open for more.
    if (!operation.busy()) {
        log_section_open_ = false;
    }
}

void Session::message_box_append(const char* text) {
    if (panels.main == 0) {
        message_box_ += text != nullptr ? text : "";
    } else {
        SetCtrlValAnsi(panels.main, res::MAIN_MESSAGE_BOX, text);
    }
    if (text != nullptr && *text != '\0') {
        if (!operation.busy() && !log_section_open_) {
            log_section("Message");
        }
        log_append(text);
    }
}

std::string Session::message_box() const {
    if (panels.main == 0) {
        return message_box_;
    }
    const ui::Panel* p = ui::find_panel(panels.main);
    const ui::Control* box = p != nullptr ? p->find(res::MAIN_MESSAGE_BOX) : nullptr;
    // A panel or control that cannot be found reads as empty text.
    return box != nullptr ? box->text : std::string();
}

void Session::log_section(const std::string& title) {
    if (!keep_log) {
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    const std::tm local = fmt::localtime(now);  // the C library's reentrant form, on any system
    // Local time, as the technician's watch shows it; the zone says so in a saved log.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %Z", &local);
    // Leaves one blank line between sections: a log ending in a line break gets one more, any
    // other gets two, an empty one none.
    std::string head = log.empty() ? "" : (log.back() == '\n' ? "\n" : "\n\n");
    head += std::string("[") + stamp + "] " + title + "\n";
    log_append(head);
    log_section_open_ = true;
}

void Session::log_note(const std::string& line) {
    if (!keep_log) {
        return;
    }
    log_append((log.empty() || log.back() == '\n' ? "" : "\n") + line + "\n");
}

void Session::log_append(const std::string& text) {
    if (!keep_log) {
        return;
    }
    log += text;
    // Writing to a text box adds to it, so only the new piece is passed, not the whole log.
    SetCtrlValAnsi(panels.main, res::MAIN_LOG_BOX, text.c_str());
}

}  // namespace app
