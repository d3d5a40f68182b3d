#pragma once
// The resource file: panels and controls described in JSON, read once at run time into a
// plain description that every backend builds its panels from. Toolkit-free.
//
//   {"panels": [{"id": 4, "title": "...", "height": 820, "width": 1000, "callback": "...",
//                "controls": [{"id": 2, "kind": "string", "label": "...", "top": 10,
//                              "left": 10, "height": 22, "width": 60, "value": "1",
//                              "max_length": 4, "callback": "...", "tooltip": "..."}]}]}
//
// Texts in the file are UTF-8; they are held as CP1252 inside the program.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ui {

enum class ControlKind {
    kString,      // single-line text field
    kTextBox,     // multi-line text box (appends on set)
    kRing,        // choice of labelled integer items
    kNumeric,     // integer with a range
    kSwitch,      // two-state switch, 0 or 1
    kListBox,     // list of labelled integer items with a current item
    kButton,      // command button
    kLabel,       // text that is only shown
    kDecoration,  // frame or line, layout only
};

std::optional<ControlKind> control_kind_from_name(const std::string& name);

struct Geometry {
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
};

struct ListItem {
    std::string label;
    int value = 0;
};

struct ControlDescription {
    int id = 0;
    ControlKind kind = ControlKind::kLabel;
    std::string label;
    Geometry geometry;
    std::string callback;  // empty: none
    std::string tooltip;
    std::string text;      // initial text of text fields and text boxes
    int value = 0;         // initial value of rings, numerics and switches
    int min_value = 0;     // numeric range
    int max_value = 0;
    int max_length = 0;    // text fields: 0 = unlimited
    bool read_only = false;
    std::vector<ListItem> items;  // rings and list boxes
};

struct PanelDescription {
    int resource_id = 0;
    std::string title;
    Geometry geometry;
    // Smallest size the user may give a top-level window (0: no limit). The layout of the
    // main window only fits its controls down to a certain size.
    int min_height = 0;
    int min_width = 0;
    std::string callback;
    std::vector<ControlDescription> controls;
};

struct ResourceFile {
    std::map<int, PanelDescription> panels;  // by resource id
};

// Parses the text of a resource file. On failure returns nothing and says why in *error.
std::optional<ResourceFile> parse_resource(const std::string& text, std::string* error);

// Reads and parses a file once; later calls with the same path return the same description.
// Null when the file cannot be read or parsed.
const ResourceFile* load_resource_file(const std::string& path, std::string* error = nullptr);

}  // namespace ui
