#pragma once
// Fits the main window's contents to its size: the sensor panels' area grows and shrinks with
// the window, and the message box keeps its distance from the bottom edge. Every distance is
// a fixed offset from the main panel's height H and width W; nothing is scaled.

namespace ui {
class CallbackRegistry;
}

// Panel callback of main_panel: lays out on EVENT_PANEL_SIZING, EVENT_PANEL_MAXIMIZE and
// EVENT_PANEL_RESTORE; every other event (the end of a resize, minimize, close) changes
// nothing.
int mainpanel_callback_function(int panel, int event, void* callback_data, int event_data1,
                                int event_data2);

void register_layout_callbacks(ui::CallbackRegistry& registry);
