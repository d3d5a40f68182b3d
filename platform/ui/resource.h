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

#include <cstddef>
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
    std::string text;   // initial text of text fields and text boxes
    int value = 0;      // initial value of rings, numerics and switches
    int min_value = 0;  // numeric range
    int max_value = 0;
    int max_length = 0;  // text fields: 0 = unlimited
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

// What a screen can hold, which a resource beyond it cannot be meant for: a window or control
// is at most kMaxExtent pixels high and wide (the largest screens, 8K, are 7680 pixels wide)
// and lies within kMaxExtent of the origin either way; a panel holds at most kMaxControls
// controls and a ring or list box at most kMaxItems items in the file. The program's largest
// panel has 38 controls. Past these, Qt's painting recurses once per control and its
// coordinates overflow: the file is refused with the reason, rather than the window crashing.
inline constexpr int kMaxExtent = 8192;
inline constexpr std::size_t kMaxControls = 1000;
inline constexpr std::size_t kMaxItems = 1000;

// The program's resource file is 15 KB. 4 MiB is some 270 times that, room for any panels a
// window can show; a file that size, dense with controls, starts the command line in about
// 0.6 s and 50 MB (a parsed JSON document takes several times its text), where a 200 MB file
// took over 30 s and 1 GB. Larger files are refused before anything is read.
inline constexpr std::size_t kMaxResourceFileBytes = 4 * 1024 * 1024;

// Reads and parses a file once: later calls with the same path return the same description
// without reading the file again, until forget_resource_files(). Start-up loads eleven panels
// from one file this way. Null when the file cannot be read, is over kMaxResourceFileBytes
// or cannot be parsed; *error then says why (without the file's name).
const ResourceFile* load_resource_file(const std::string& path, std::string* error = nullptr);

// Drops the description kept by load_resource_file, so that the next load reads the file
// afresh. ui::initialize() calls it: each start-up reads the file once. Pointers returned
// before are invalid afterwards.
void forget_resource_files();

}  // namespace ui
