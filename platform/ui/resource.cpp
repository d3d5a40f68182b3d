#include "platform/ui/resource.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ui/cp1252.h"

namespace ui {
namespace {

using nlohmann::json;

struct KindName {
    ControlKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {ControlKind::kString, "string"},   {ControlKind::kTextBox, "textbox"},
    {ControlKind::kRing, "ring"},       {ControlKind::kNumeric, "numeric"},
    {ControlKind::kSwitch, "switch"},   {ControlKind::kListBox, "listbox"},
    {ControlKind::kButton, "button"},   {ControlKind::kLabel, "label"},
    {ControlKind::kDecoration, "decoration"},
};

// Reads an optional member, failing loudly when it is there with the wrong type.
template <typename T>
T member(const json& object, const char* key, T fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    return it->get<T>();
}

std::string text_member(const json& object, const char* key) {
    return utf8_to_cp1252(member<std::string>(object, key, ""));
}

Geometry read_geometry(const json& object) {
    return Geometry {member<int>(object, "top", 0), member<int>(object, "left", 0),
                     member<int>(object, "height", 0), member<int>(object, "width", 0)};
}

ControlDescription read_control(const json& object, int panel_id) {
    ControlDescription c;
    c.id = object.at("id").get<int>();
    std::string kind = object.at("kind").get<std::string>();
    std::optional<ControlKind> parsed = control_kind_from_name(kind);
    if (!parsed) {
        throw std::runtime_error("panel " + std::to_string(panel_id) + " control " +
                                 std::to_string(c.id) + ": unknown kind '" + kind + "'");
    }
    c.kind = *parsed;
    c.label = text_member(object, "label");
    c.geometry = read_geometry(object);
    c.callback = member<std::string>(object, "callback", "");
    c.tooltip = text_member(object, "tooltip");
    c.max_length = member<int>(object, "max_length", 0);
    c.read_only = member<bool>(object, "read_only", false);
    c.min_value = member<int>(object, "min", 0);
    c.max_value = member<int>(object, "max", c.kind == ControlKind::kSwitch ? 1 : 0);
    if (auto it = object.find("items"); it != object.end()) {
        for (const json& item : *it) {
            c.items.push_back(ListItem {utf8_to_cp1252(item.at(0).get<std::string>()),
                                        item.at(1).get<int>()});
        }
    }
    if (auto it = object.find("value"); it != object.end() && !it->is_null()) {
        if (it->is_string()) {
            c.text = utf8_to_cp1252(it->get<std::string>());
        } else {
            c.value = it->get<int>();
        }
    }
    if (c.kind == ControlKind::kNumeric && c.min_value > c.max_value) {
        throw std::runtime_error("panel " + std::to_string(panel_id) + " control " +
                                 std::to_string(c.id) + ": min above max");
    }
    return c;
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
        json root = json::parse(text);
        ResourceFile file;
        for (const json& p : root.at("panels")) {
            PanelDescription panel;
            panel.resource_id = p.at("id").get<int>();
            panel.title = text_member(p, "title");
            panel.geometry = read_geometry(p);
            panel.min_height = member<int>(p, "min_height", 0);
            panel.min_width = member<int>(p, "min_width", 0);
            panel.callback = member<std::string>(p, "callback", "");
            for (const json& c : member<json>(p, "controls", json::array())) {
                ControlDescription control = read_control(c, panel.resource_id);
                for (const ControlDescription& other : panel.controls) {
                    if (other.id == control.id) {
                        throw std::runtime_error("panel " + std::to_string(panel.resource_id) +
                                                 ": control id " + std::to_string(control.id) +
                                                 " used twice");
                    }
                }
                panel.controls.push_back(std::move(control));
            }
            if (!file.panels.emplace(panel.resource_id, std::move(panel)).second) {
                throw std::runtime_error("panel id " + std::to_string(p.at("id").get<int>()) +
                                         " used twice");
            }
        }
        return file;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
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
