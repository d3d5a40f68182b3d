/*
 * Drives the program's panels without a window: options are written into controls, a callback is
 * run by name, and the resulting state is read back as text or JSON. start() has to succeed first,
 * because the setters reach their controls through the panel handles in app_. Controls hold CP1252
 * while the command line and the output use UTF-8, so text is converted on the way in and again on
 * the way out. invoke() leaves its callback name and result in the session for to_json() to
 * report.
 */
#include "cli/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/sensor_panels.h"
#include "app/startup.h"
#include "platform/serial/serial.h"
#include "platform/text/cp1252.h"
#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"

namespace cli {
namespace {

using nlohmann::json;

// Panels have two numbers: the resource id, which --set and the JSON output use, and the handle,
// which the UI calls take. This maps the first to the panel that carries the second, and gives
// null when no loaded panel has the id.
const ui::Panel* panel_by_resource(int resource_id) {
    for (const ui::Panel* p : ui::all_panels()) {
        if (p->resource_id == resource_id) {
            return p;
        }
    }
    return nullptr;
}

// The JSON type of "value" follows the control's kind: a string for text, a number for ring,
// numeric and switch, the selected item's value for a list box, and null for a kind that holds no
// value. Text has to be converted first, since JSON strings must be UTF-8.
json control_json(const ui::Control& c) {
    json j;
    switch (c.desc.kind) {
        case ui::ControlKind::kString:
        case ui::ControlKind::kTextBox:
            j["value"] = text::cp1252_to_utf8(c.text);
            break;
        case ui::ControlKind::kRing:
        case ui::ControlKind::kNumeric:
        case ui::ControlKind::kSwitch:
            j["value"] = c.value;
            break;
        case ui::ControlKind::kListBox:
            // A negative current means no item is selected, which becomes null. The sign is tested
            // before the cast, as -1 would turn into a huge index.
            j["value"] = c.current >= 0 ? json(c.items[static_cast<size_t>(c.current)].value)
                                        : json(nullptr);
            break;
        default:
            j["value"] = nullptr;
            break;
    }
    j["top"] = c.geometry.top;
    j["left"] = c.geometry.left;
    j["height"] = c.geometry.height;
    j["width"] = c.geometry.width;
    if (c.desc.kind == ui::ControlKind::kListBox) {
        json items = json::array();
        for (const ui::ListItem& item : c.items) {
            // Each item is a [label, value] pair in an array rather than a key of an object, so
            // the list keeps its order and two items may share a label.
            items.push_back(json::array({text::cp1252_to_utf8(item.label), item.value}));
        }
        j["items"] = items;
    }
    return j;
}

// Window systems carry a window's size in 16 bits (X11 geometry is signed); nothing larger
// can be shown, and nothing smaller than a pixel.
constexpr int kMaxWindowSide = 32767;

// What a ring, switch, numeric or list box takes, when it does not take `value`; empty when
// it does. A list box is checked by the model, which refuses a value none of its items has.
std::string values_taken(const ui::Control& c, int value) {
    // Both ends of a numeric's range are allowed: with limits 1 and 247, 247 gives an empty string
    // and 248 gives "a number from 1 to 247".
    if (c.desc.kind == ui::ControlKind::kNumeric) {
        if (value >= c.desc.min_value && value <= c.desc.max_value) {
            return {};
        }
        return "a number from " + std::to_string(c.desc.min_value) + " to " +
               std::to_string(c.desc.max_value);
    }
    std::vector<int> values;
    for (const ui::ListItem& item : c.items) {
        values.push_back(item.value);
    }
    // A switch may come without items; its two positions are then 0 and 1, the same numbers
    // set_parity() writes.
    if (c.desc.kind == ui::ControlKind::kSwitch && values.empty()) {
        values = {0, 1};
    }
    // A list box passes here whatever the value; the model's refusal comes back as a negative rc,
    // which set_control() turns into a usage error.
    if (c.desc.kind == ui::ControlKind::kListBox ||
        std::ranges::find(values, value) != values.end()) {
        return {};
    }
    std::string list;
    for (int v : values) {
        list += (list.empty() ? "" : ", ") + std::to_string(v);
    }
    return "one of " + list;
}

}  // namespace

// strtol skips leading blanks and takes a sign, so " 7" and "+7" are accepted, while "7 " and "7x"
// leave end before the terminator and are refused. Empty text needs its own test: nothing is
// converted, yet *end is the terminator, which looks like success.
int parse_int(const std::string& text, const std::string& what) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number fail.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Both overflow tests are needed. Where long has 64 bits, 2147483648 converts without error
    // and the INT32_MAX comparison catches it; where long has 32 bits, it is clamped to the
    // largest long and only ERANGE shows it.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        throw UsageError{what + " must be a whole number, not '" + text + "'"};
    }
    return static_cast<int>(v);
}

// Returns false after reporting the reason on stderr, either because no resource file was found or
// because start_up gave a nonzero code. The state file name is cleared before start_up gets app_,
// so that loading already runs without it.
bool Session::start() {
    const std::string resource_file = app::find_resource_file();
    if (resource_file.empty()) {
        std::fprintf(stderr,
                     "fieldprobe: %s not found next to the program or in the installed "
                     "data folder\n",
                     kResourceFileName);
        return false;
    }
    // The command line never reads or writes the saved window state.
    app_.state_file.clear();
    if (std::string why; app::start_up(app_, nullptr, resource_file, &why) != 0) {
        std::fprintf(stderr, "fieldprobe: cannot load the panels from %s: %s\n",
                     resource_file.c_str(), why.c_str());
        return false;
    }
    return true;
}

// The text goes into the field as typed, without being parsed as a number here.
void Session::set_port(const std::string& text) {
    SetCtrlValAnsi(app_.panels.main, res::MAIN_COMPORT_FIELD, text::utf8_to_cp1252(text).c_str());
}

void Session::set_address(const std::string& text) {
    SetCtrlValAnsi(app_.panels.main, res::MAIN_MODBUS_ADDRESS_FIELD,
                   text::utf8_to_cp1252(text).c_str());
}

// The field pulls a number outside its range back into it and no error is raised here, so a caller
// that must not end up with a different address checks the range first.
void Session::set_new_address(int address) {
    SetCtrlValAnsi(app_.panels.main, res::MAIN_NEW_ADDRESS_FIELD, address);
}

void Session::set_type(int ring_value) {
    // The ring would keep its old value for a number it does not hold, and the command would
    // then go on with a sensor type the user did not ask for.
    if (app::find_type_by_ring(ring_value) == nullptr) {
        throw UsageError{"--type takes a sensor type number (" + type_ring_names() + "), not " +
                         std::to_string(ring_value)};
    }
    SetCtrlValAnsi(app_.panels.main, res::MAIN_SENSOR_TYPE_RING, ring_value);
}

// The switch knows two positions: 1 for no parity, 0 for any other parity value.
void Session::set_parity(modbus::Parity parity) {
    SetCtrlValAnsi(app_.panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                   parity == modbus::Parity::kNone ? 1 : 0);
}

// Splits at the first '.' and the first '=', so the value itself may contain both: "2.5=a=b.c" is
// panel 2, control 5, value "a=b.c". A dot found only after the '=' belongs to the value, so
// "3=1.5" is refused for lack of a control. Panel, control and value are checked in that order,
// and the control is written only after they pass.
void Session::set_control(const std::string& assignment) {
    const size_t dot = assignment.find('.');
    const size_t eq = assignment.find('=');
    if (dot == std::string::npos || eq == std::string::npos || dot > eq) {
        throw UsageError{"--set takes PANEL.CONTROL=VALUE, not '" + assignment + "'"};
    }
    const int panel_id = parse_int(assignment.substr(0, dot), "the panel of --set");
    // The length leaves out both separators: in "12.34=5" the dot is at 2 and the '=' at 5, so two
    // characters, "34", are taken. An empty part is refused by parse_int().
    const int control_id =
        parse_int(assignment.substr(dot + 1, eq - dot - 1), "the control of --set");
    const std::string value = assignment.substr(eq + 1);
    const ui::Panel* panel = panel_by_resource(panel_id);
    if (panel == nullptr) {
        throw UsageError{"--set: there is no panel " + std::to_string(panel_id)};
    }
    const ui::Control* control = panel->find(control_id);
    if (control == nullptr) {
        throw UsageError{"--set: panel " + std::to_string(panel_id) + " has no control " +
                         std::to_string(control_id)};
    }
    int rc = 0;
    switch (control->desc.kind) {
        case ui::ControlKind::kString:
            rc = SetCtrlValAnsi(panel->handle, control_id, text::utf8_to_cp1252(value).c_str());
            break;
        case ui::ControlKind::kTextBox:
            // A text box is reset rather than set, so the new text takes the place of what the box
            // held.
            rc = ResetTextBoxAnsi(panel->handle, control_id, text::utf8_to_cp1252(value).c_str());
            break;
        case ui::ControlKind::kRing:
        case ui::ControlKind::kNumeric:
        case ui::ControlKind::kSwitch:
        case ui::ControlKind::kListBox: {
            // The part before the '=' goes into the message, so a bad value reads "--set 2.5 must
            // be a whole number, not 'x'".
            const int number = parse_int(value, "--set " + assignment.substr(0, eq));
            // The model keeps a ring value no item has and clamps a numeric into its range, as
            // a program may; a value typed on the command line is a mistake to be told.
            if (const std::string takes = values_taken(*control, number); !takes.empty()) {
                throw UsageError{"--set: control " + std::to_string(control_id) + " of panel " +
                                 std::to_string(panel_id) + " takes " + takes + ", not " + value};
            }
            rc = SetCtrlValAnsi(panel->handle, control_id, number);
            break;
        }
        default:
            throw UsageError{"--set: control " + std::to_string(control_id) + " holds no value"};
    }
    // The last refusal is the model's own, such as a list box value that none of its items has.
    if (rc < 0) {
        throw UsageError{"--set: control " + std::to_string(control_id) + " of panel " +
                         std::to_string(panel_id) + " cannot hold '" + value + "'"};
    }
}

// Height comes first, as in SetPanelSize: "600x800" is 600 high and 800 wide. Only the first 'x'
// separates, so in "600x800x2" the width is "800x2", which parse_int() refuses.
void Session::set_size(const std::string& height_x_width) {
    const size_t x = height_x_width.find('x');
    if (x == std::string::npos) {
        throw UsageError{"--size takes HEIGHTxWIDTH, not '" + height_x_width + "'"};
    }
    const int height = parse_int(height_x_width.substr(0, x), "the height of --size");
    const int width = parse_int(height_x_width.substr(x + 1), "the width of --size");
    if (height < 1 || height > kMaxWindowSide || width < 1 || width > kMaxWindowSide) {
        throw UsageError{"--size takes a height and a width from 1 to " +
                         std::to_string(kMaxWindowSide) + " pixels, not '" + height_x_width + "'"};
    }
    SetPanelSize(app_.panels.main, height, width);
}

// The registry tells whether the name belongs to a panel or a control callback; the loaded panels
// are then searched for the place it is bound to. The first match wins, so a callback shared by
// several controls runs once, with the first one's id. The name and result are recorded only after
// a callback has run.
int Session::invoke(const std::string& callback, std::optional<int> event) {
    const ui::CallbackEntry* entry = ui::callback_registry().find(callback);
    if (entry == nullptr) {
        throw UsageError{"unknown callback '" + callback + "'"};
    }
    const int ev = event.value_or(entry->acts_on);
    int result = 0;
    bool found = false;
    for (const ui::Panel* p : ui::all_panels()) {
        if (entry->panel != nullptr && p->callback_name == callback) {
            ui::CallPanelCallback(p->handle, ev, 0, 0, &result);
            found = true;
        } else if (entry->control != nullptr) {
            for (const ui::Control& c : p->controls) {
                if (c.desc.callback == callback) {
                    CallCtrlCallback(p->handle, c.desc.id, ev, 0, 0, &result);
                    found = true;
                    // This leaves only the loop over controls; the found test below ends the loop
                    // over panels. Neither loop advances after the callback has run, so changes it
                    // makes to the panels cannot disturb the iteration.
                    break;
                }
            }
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        throw UsageError{"callback '" + callback + "' is bound to no control"};
    }
    last_callback_ = callback;
    last_result_ = result;
    return result;
}

// A missing panel or control gives an empty string, which a caller cannot tell from an empty
// field.
std::string Session::text(int panel_resource_id, int control) const {
    const ui::Panel* p = panel_by_resource(panel_resource_id);
    const ui::Control* c = p != nullptr ? p->find(control) : nullptr;
    return c != nullptr ? text::cp1252_to_utf8(c->text) : std::string();
}

std::string Session::message_box() const {
    return text(res::MAIN_PANEL, res::MAIN_MESSAGE_BOX);
}

// Panels are keyed by resource id and controls by control id, both as decimal strings. The JSON
// library sorts keys as text, so "10" comes before "2". Before any callback has run, "callback" is
// null and "result" is 0.
json Session::to_json() const {
    json panels = json::object();
    for (const ui::Panel* p : ui::all_panels()) {
        json controls = json::object();
        for (const ui::Control& c : p->controls) {
            controls[std::to_string(c.desc.id)] = control_json(c);
        }
        panels[std::to_string(p->resource_id)] = {
            {"visible", p->visible},        {"title", text::cp1252_to_utf8(p->title)},
            {"top", p->geometry.top},       {"left", p->geometry.left},
            {"height", p->geometry.height}, {"width", p->geometry.width},
            {"controls", controls}};
    }
    return {{"callback", last_callback_.empty() ? json(nullptr) : json(last_callback_)},
            {"result", last_result_},
            {"last_status", app::status_code(app_.last_status)},
            {"status", app::status_name(app_.last_status)},
            {"com_port", app_.com_port},
            {"panels", panels}};
}

void print_transcript(const std::string& transcript, std::FILE* out) {
    std::fputs(escape_controls(transcript).c_str(), out);
    // The original text can be tested because escaping keeps line breaks here, so both end alike.
    // An empty transcript prints nothing, not even a blank line.
    if (!transcript.empty() && !transcript.ends_with('\n')) {
        std::fputc('\n', out);
    }
}

std::string escape_controls(const std::string& utf8, Layout layout) {
    // A sensor's text (a firmware version, say) is shown as it came; a terminal would take
    // its control characters as commands (ESC starts an escape sequence). Line breaks and
    // tabs are layout and stay unless the caller says otherwise; every other C0 control, DEL
    // and the C1 controls (U+0080 to U+009F, two bytes in UTF-8) are written as \xNN, NN
    // being the sensor's byte.
    const bool keep_layout = layout == Layout::kKept;
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The marker lies above every byte value; 0 would not do, since NUL is itself a control
        // character to be escaped.
        unsigned control = 0x100;  // none
        if ((b < 0x20 && !(keep_layout && (b == '\n' || b == '\t'))) || b == 0x7F) {
            control = b;
        } else if (b == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // Stepping over the second byte makes the pair one escape: C2 9B becomes \x9B. For a
            // printable character such as the degree sign, C2 B0, the test fails and its two bytes
            // are copied in two turns of the loop.
            control = static_cast<unsigned char>(utf8[++i]);
        }
        if (control == 0x100) {
            out += utf8[i];
            continue;
        }
        fmt::format_to(std::back_inserter(out), "\\x{:02X}", control);
    }
    return out;
}

void print_cause(const std::string& cause) {
    if (!cause.empty()) {
        std::fprintf(stderr, "fieldprobe: %s\n", cause.c_str());
    }
}

// Counts up from 1 until a number has no type, so the ring numbers must run without a gap: a type
// after a gap would not be listed. The separator before number 5 is a comma plus `wrap`; with the
// default blank it looks like the others, with a line break the list continues on a new line.
std::string type_ring_names(const char* wrap) {
    std::string names;
    for (int ring = 1; const sensors::SensorType* t = app::find_type_by_ring(ring); ++ring) {
        names += (ring == 1   ? ""
                  : ring == 5 ? std::string(",") + wrap
                              : ", ") +
                 std::to_string(ring) + " " + t->name;
    }
    return names;
}

}  // namespace cli
