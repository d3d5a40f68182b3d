#pragma once
// The hidden advanced-settings window and its parity switch. The window opens only on a
// right double-click, so that a technician does not change the line parity by accident; the
// main window's title then tells whether the Modbus exchanges run without parity.

namespace ui {
class CallbackRegistry;
}

// Titles of the main window for even parity and for no parity.
inline constexpr const char* kTitleEvenParity = "Modbus Testsoftware for VANDREL sensors V1.0.2";
inline constexpr const char* kTitleParityNone =
    "Modbus Testsoftware for VANDREL sensors V1.0.2  *** switched to parity NONE ***";

// Displays advanced_settings_panel (on EVENT_RIGHT_DOUBLE_CLICK only).
int show_hidden_panel_for_advanced_settings(int panel, int control, int event, void* callback_data,
                                            int event_data1, int event_data2);
// Hides advanced_settings_panel (on EVENT_COMMIT).
int hide_hidden_panel_for_advanced_settings(int panel, int control, int event, void* callback_data,
                                            int event_data1, int event_data2);
// Copies parity_switch into parity_none and sets the main window's title (on EVENT_COMMIT).
int show_parity_switch_in_titlebar(int panel, int control, int event, void* callback_data,
                                   int event_data1, int event_data2);

void register_advanced_settings_callbacks(ui::CallbackRegistry& registry);
