/*
 * Shows and hides a settings panel and copies its parity switch into the session.
 * session.parity_none holds the choice; after each commit of the switch the main window's title is
 * set from it and the status is refreshed. Each callback acts on one event, ignores the others and
 * returns 0.
 */
#include "app/advanced_settings.h"

#include "app/console.h"
#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

int show_hidden_panel_for_advanced_settings(int /*panel*/, int /*control*/, int event,
                                            void* callback_data, int /*event_data1*/,
                                            int /*event_data2*/) {
    if (event == EVENT_RIGHT_DOUBLE_CLICK) {
        DisplayPanel(app::session_of(callback_data).panels.advanced_settings);
    }
    return 0;
}

int hide_hidden_panel_for_advanced_settings(int /*panel*/, int /*control*/, int event,
                                            void* callback_data, int /*event_data1*/,
                                            int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        // The panel is hidden, not discarded, so its handle can be displayed again.
        HidePanel(app::session_of(callback_data).panels.advanced_settings);
    }
    return 0;
}

int show_parity_switch_in_titlebar(int /*panel*/, int /*control*/, int event, void* callback_data,
                                   int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    // The value goes straight into the session, so parity_none is already new when the title is
    // chosen and when refresh_status runs.
    GetCtrlValAnsi(session.panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                   &session.parity_none);
    SetPanelAttributeAnsi(session.panels.main, ATTR_TITLE,
                          session.parity_none != 0 ? kTitleParityNone : kTitleEvenParity);
    app::refresh_status(session);
    return 0;
}

void register_advanced_settings_callbacks(ui::CallbackRegistry& registry) {
    // This entry names its event because the callback acts on a right double-click; the two below
    // act on a commit and leave the argument out.
    registry.add_control("show_hidden_panel_for_advanced_settings",
                         show_hidden_panel_for_advanced_settings, EVENT_RIGHT_DOUBLE_CLICK);
    registry.add_control("hide_hidden_panel_for_advanced_settings",
                         hide_hidden_panel_for_advanced_settings);
    registry.add_control("show_parity_switch_in_titlebar", show_parity_switch_in_titlebar);
}
