#pragma once
// The in-memory model behind the UI operations: every loaded panel with its controls and
// their values. The headless front end uses it alone; the Qt window mirrors it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

namespace ui {

struct Control {
    ControlDescription desc;                 // kind, label, range, callback name as loaded
    Geometry geometry;                       // current geometry
    std::string text;                        // text fields and text boxes
    int value = 0;                           // rings, numerics, switches
    std::vector<ListItem> items;             // rings and list boxes (a ring's items are fixed)
    int current = -1;                        // list boxes: index of the current item, -1 when empty
    std::vector<std::string> item_tooltips;  // list boxes and rings: one per item, may be empty
    CtrlCallbackPtr callback = nullptr;
    void* callback_data = nullptr;
    // Set at run time (the resource gives the initial label and tooltip).
    bool dimmed = false;
    std::string label;            // empty: the resource's label
    std::string tooltip;          // empty: the resource's tooltip
    int shortcut_key = 0;         // 0: none
    int first_visible_line = -1;  // text box: -1 keeps the end in view

    const std::string& shown_label() const { return label.empty() ? desc.label : label; }
    const std::string& shown_tooltip() const { return tooltip.empty() ? desc.tooltip : tooltip; }
};

struct Panel {
    int handle = 0;
    int resource_id = 0;
    int parent = 0;  // 0: top-level
    std::string title;
    Geometry geometry;
    bool visible = false;
    int min_height = 0;  // smallest size the user may give the window (0: no limit)
    int min_width = 0;
    std::map<int, int> attributes;  // attributes kept only as values (frame style, ...)
    PanelCallbackPtr callback = nullptr;
    void* callback_data = nullptr;
    std::string callback_name;
    std::vector<Control> controls;  // in resource order

    Control* find(int control_id);
    const Control* find(int control_id) const;
};

// What a View learns about changes made through the UI operations. A view does not hear of
// changes it made itself through the user_*() entry points below.
class View {
  public:
    virtual ~View() = default;
    virtual void panel_loaded(const Panel&) {}
    virtual void panel_discarded(int /*handle*/) {}
    virtual void panel_changed(const Panel&) {}                    // shown, hidden, title, geometry
    virtual void control_changed(const Panel&, const Control&) {}  // value, items, geometry
    virtual void draw() {}
    // Serves pending events, user input included (ProcessSystemEvents).
    virtual void serve_events() {}
    // A path chosen by the user to save to (UTF-8 on Linux file names); empty: declined.
    virtual std::string choose_save_file(const std::string& /*default_name*/,
                                         const std::string& /*title*/) {
        return {};
    }
    // A yes-or-no question (UTF-8); true for yes. Without a user to ask: no.
    virtual bool confirm(const std::string& /*title*/, const std::string& /*question*/) {
        return false;
    }
    // Runs the event loop until quit() is called; returns the value given to quit().
    virtual int run() { return 0; }
    virtual void quit(int /*result*/) {}
    // Tells the user of a failure they have to know of (a file that could not be read or
    // written) and returns once they have seen it. The text is UTF-8.
    virtual void show_error(const std::string& /*text*/) {}

    // The part of the desktop windows may take (the screens less their panels), in pixels;
    // nothing when there is no screen.
    virtual std::optional<Geometry> screen_area() const { return std::nullopt; }

    // Called when the user closes a top-level panel's window by its frame; the application
    // decides what that means (the main window quits, the others hide).
    std::function<void(int panel)> on_close_request;
};

// Read access for views, tests and the command line.
const Panel* find_panel(int handle);
std::vector<const Panel*> all_panels();  // in load order
View* current_view();
// The current view's screen_area(); nothing without a view.
std::optional<Geometry> screen_area();

// What a view calls when the user changed a value on screen: the model takes the new value
// without telling the view back.
void user_set_text(int panel, int control, const std::string& text);
void user_set_value(int panel, int control, int value);
void user_set_current_item(int panel, int control, int index);
void user_set_panel_geometry(int panel, const Geometry& geometry);

// Tooltip of a list box or ring item (the device path behind a COM number, what a sensor type
// measures); not an operation of the classic interface, so it has a name of its own.
int set_list_item_tooltip(int panel, int control, int index, const std::string& tooltip);

}  // namespace ui
