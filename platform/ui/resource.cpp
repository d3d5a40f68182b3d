#include "platform/ui/resource.h"

#include <climits>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/ui/cp1252.h"

namespace ui {
namespace {

using nlohmann::json;

struct KindName {
    ControlKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {ControlKind::kString, "string"},
    {ControlKind::kTextBox, "textbox"},
    {ControlKind::kRing, "ring"},
    {ControlKind::kNumeric, "numeric"},
    {ControlKind::kSwitch, "switch"},
    {ControlKind::kListBox, "listbox"},
    {ControlKind::kButton, "button"},
    {ControlKind::kLabel, "label"},
    {ControlKind::kDecoration, "decoration"},
};

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// A whole number that an int holds. The file's numbers are pixels, ids and ranges; anything
// else (1e49, 2.5, 2^64) would have to be cut to fit, which is undefined for a double.
int to_int(const json& v, const std::string& where, const char* key) {
    if (v.is_number_unsigned()) {
        if (v.get<json::number_unsigned_t>() <= static_cast<json::number_unsigned_t>(INT_MAX)) {
            return static_cast<int>(v.get<json::number_unsigned_t>());
        }
    } else if (v.is_number_integer()) {
        const json::number_integer_t n = v.get<json::number_integer_t>();
        if (n >= INT_MIN && n <= INT_MAX) {
            return static_cast<int>(n);
        }
    }
    refuse(where, std::string("\"") + key + "\" must be a whole number from " +
                      std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ", not " +
                      v.dump());
}

// Optional members: absent or null gives the fallback; a value of another type is refused
// with the member's name rather than read as something else.
int int_member(const json& object, const char* key, int fallback, const std::string& where) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? fallback : to_int(*it, where, key);
}

std::string string_member(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        refuse(where, std::string("\"") + key + "\" must be a text, not " + it->dump());
    }
    return it->get<std::string>();
}

bool bool_member(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return false;
    }
    if (!it->is_boolean()) {
        refuse(where, std::string("\"") + key + "\" must be true or false, not " + it->dump());
    }
    return it->get<bool>();
}

std::string text_member(const json& object, const char* key, const std::string& where) {
    return utf8_to_cp1252(string_member(object, key, where));
}

int required_id(const json& object, const std::string& where) {
    auto it = object.find("id");
    if (it == object.end()) {
        refuse(where, "\"id\" is missing");
    }
    return to_int(*it, where, "id");
}

const json& array_member(const json& object, const char* key, const std::string& where) {
    static const json kEmpty = json::array();
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return kEmpty;
    }
    if (!it->is_array()) {
        refuse(where, std::string("\"") + key + "\" must be a list, not " + it->dump());
    }
    return *it;
}

Geometry read_geometry(const json& object, const std::string& where) {
    return Geometry{int_member(object, "top", 0, where), int_member(object, "left", 0, where),
                    int_member(object, "height", 0, where), int_member(object, "width", 0, where)};
}

ListItem read_item(const json& item, const std::string& where) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string()) {
        refuse(where, "an item must be [\"label\", value], not " + item.dump());
    }
    return ListItem{utf8_to_cp1252(item[0].get<std::string>()), to_int(item[1], where, "items")};
}

ControlDescription read_control(const json& object, int panel_id) {
    const std::string in_panel = "panel " + std::to_string(panel_id);
    if (!object.is_object()) {
        refuse(in_panel, "a control must be an object, not " + object.dump());
    }
    ControlDescription c;
    c.id = required_id(object, in_panel + " control");
    const std::string where = in_panel + " control " + std::to_string(c.id);
    const std::string kind = string_member(object, "kind", where);
    std::optional<ControlKind> parsed = control_kind_from_name(kind);
    if (!parsed) {
        refuse(where, "unknown kind '" + kind + "'");
    }
    c.kind = *parsed;
    c.label = text_member(object, "label", where);
    c.geometry = read_geometry(object, where);
    c.callback = string_member(object, "callback", where);
    c.tooltip = text_member(object, "tooltip", where);
    c.max_length = int_member(object, "max_length", 0, where);
    c.read_only = bool_member(object, "read_only", where);
    c.min_value = int_member(object, "min", 0, where);
    c.max_value = int_member(object, "max", c.kind == ControlKind::kSwitch ? 1 : 0, where);
    for (const json& item : array_member(object, "items", where)) {
        c.items.push_back(read_item(item, where));
    }
    if (auto it = object.find("value"); it != object.end() && !it->is_null()) {
        if (it->is_string()) {
            c.text = utf8_to_cp1252(it->get<std::string>());
        } else {
            c.value = to_int(*it, where, "value");
        }
    }
    if (c.kind == ControlKind::kNumeric && c.min_value > c.max_value) {
        refuse(where, "min above max");
    }
    return c;
}

PanelDescription read_panel(const json& p) {
    if (!p.is_object()) {
        refuse("panels", "a panel must be an object, not " + p.dump());
    }
    PanelDescription panel;
    panel.resource_id = required_id(p, "panel");
    const std::string where = "panel " + std::to_string(panel.resource_id);
    panel.title = text_member(p, "title", where);
    panel.geometry = read_geometry(p, where);
    panel.min_height = int_member(p, "min_height", 0, where);
    panel.min_width = int_member(p, "min_width", 0, where);
    panel.callback = string_member(p, "callback", where);
    for (const json& c : array_member(p, "controls", where)) {
        ControlDescription control = read_control(c, panel.resource_id);
        for (const ControlDescription& other : panel.controls) {
            if (other.id == control.id) {
                refuse(where, "control id " + std::to_string(control.id) + " used twice");
            }
        }
        panel.controls.push_back(std::move(control));
    }
    return panel;
}

// The parser's own words without its "[json.exception.parse_error.101] " prefix.
std::string plain(const std::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (const size_t end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text;
}

}  // namespace

std::optional<ControlKind> control_kind_from_name(const std::string& name) {
    for (const KindName& k : kKindNames) {
        if (name == k.name) {
            return k.kind;
        }
    }
    return std::nullopt;
}

std::optional<ResourceFile> parse_resource(const std::string& text, std::string* error) {
    try {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw std::runtime_error("the file is empty");
        }
        const json root = json::parse(text);
        if (!root.is_object()) {
            refuse("the file", "must be one object with \"panels\"");
        }
        auto panels = root.find("panels");
        if (panels == root.end() || !panels->is_array()) {
            refuse("the file", "\"panels\" must be a list of panels");
        }
        ResourceFile file;
        for (const json& p : *panels) {
            PanelDescription panel = read_panel(p);
            const int id = panel.resource_id;
            if (!file.panels.emplace(id, std::move(panel)).second) {
                refuse("panels", "panel id " + std::to_string(id) + " used twice");
            }
        }
        return file;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = plain(e);
        }
        return std::nullopt;
    }
}

const ResourceFile* load_resource_file(const std::string& path, std::string* error) {
    struct Cached {
        std::string text;
        std::unique_ptr<ResourceFile> file;
    };
    // Eleven panels come from one file at start-up: read it each time (it is small), parse it
    // once for as long as its text stays the same.
    static std::map<std::string, Cached> cache;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = "cannot read " + path;
        }
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    Cached& slot = cache[path];
    if (slot.file && slot.text == text.str()) {
        return slot.file.get();
    }
    std::optional<ResourceFile> parsed = parse_resource(text.str(), error);
    if (!parsed) {
        cache.erase(path);
        return nullptr;
    }
    slot.text = text.str();
    slot.file = std::make_unique<ResourceFile>(std::move(*parsed));
    return slot.file.get();
}

}  // namespace ui
