// Saving and recalling the values of a panel's controls. The file is JSON, one object per
// state index; texts are stored as UTF-8.
//
// A save never leaves a broken file behind: it writes a temporary file beside the target,
// flushes it to disk and renames it over the old one. A recall checks the whole state before
// it changes anything, so a damaged file changes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ui/cp1252.h"
#include "platform/ui/model.h"

namespace {

using nlohmann::json;
using ui::Control;
using ui::ControlKind;

constexpr const char* kFormat = "fieldprobe-panel-state";

bool is_text(const Control& c) {
    return c.desc.kind == ControlKind::kString || c.desc.kind == ControlKind::kTextBox;
}

bool is_integer(const Control& c) {
    return c.desc.kind == ControlKind::kRing || c.desc.kind == ControlKind::kNumeric ||
           c.desc.kind == ControlKind::kSwitch;
}

// Whether the control can hold this value as it stands, without coercion.
bool holds(const Control& c, const json& v) {
    if (is_text(c)) {
        if (!v.is_string()) {
            return false;
        }
        std::string text = ui::utf8_to_cp1252(v.get<std::string>());
        return c.desc.kind != ControlKind::kString || c.desc.max_length <= 0 ||
               text.size() <= static_cast<size_t>(c.desc.max_length);
    }
    if (!v.is_number_integer()) {
        return false;
    }
    const long long n = v.get<long long>();
    switch (c.desc.kind) {
        case ControlKind::kNumeric: return n >= c.desc.min_value && n <= c.desc.max_value;
        case ControlKind::kSwitch: return n == 0 || n == 1;
        case ControlKind::kRing:
            for (const ui::ListItem& item : c.items) {
                if (item.value == n) {
                    return true;
                }
            }
            return false;
        default: return false;
    }
}

std::optional<json> read_json(const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    json root = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object() || root.value("format", "") != kFormat ||
        !root.contains("states") || !root["states"].is_object()) {
        return std::nullopt;
    }
    return root;
}

bool write_atomically(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int SavePanelStateAnsi(int panel, const char* file, int state_index) {
    const ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    if (file == nullptr || *file == '\0') {
        return UIE_FILE;
    }
    json root = read_json(file).value_or(json {{"format", kFormat}, {"states", json::object()}});
    json controls = json::object();
    for (const Control& c : p->controls) {
        if (is_text(c)) {
            controls[std::to_string(c.desc.id)] = ui::cp1252_to_utf8(c.text);
        } else if (is_integer(c)) {
            controls[std::to_string(c.desc.id)] = c.value;
        }
    }
    root["states"][std::to_string(state_index)] =
        json {{"panel", p->resource_id}, {"controls", controls}};
    return write_atomically(file, root.dump(2) + "\n") ? 0 : UIE_FILE;
}

int RecallPanelStateAnsi(int panel, const char* file, int state_index) {
    const ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    std::optional<json> root = file != nullptr ? read_json(file) : std::nullopt;
    if (!root) {
        return UIE_FILE;
    }
    const json& states = (*root)["states"];
    auto it = states.find(std::to_string(state_index));
    if (it == states.end() || !it->is_object() || it->value("panel", -1) != p->resource_id ||
        !it->contains("controls") || !(*it)["controls"].is_object()) {
        return UIE_FILE;
    }
    const json& controls = (*it)["controls"];
    // Check everything first: a state that does not fit this panel is not applied at all.
    for (const Control& c : p->controls) {
        if (!is_text(c) && !is_integer(c)) {
            continue;
        }
        auto v = controls.find(std::to_string(c.desc.id));
        if (v == controls.end() || !holds(c, *v)) {
            return UIE_FILE;
        }
    }
    for (const Control& c : p->controls) {
        if (!is_text(c) && !is_integer(c)) {
            continue;
        }
        const json& v = controls.at(std::to_string(c.desc.id));
        if (c.desc.kind == ControlKind::kTextBox) {
            ResetTextBoxAnsi(panel, c.desc.id, ui::utf8_to_cp1252(v.get<std::string>()).c_str());
        } else if (is_text(c)) {
            SetCtrlValAnsi(panel, c.desc.id, ui::utf8_to_cp1252(v.get<std::string>()).c_str());
        } else if (is_integer(c)) {
            SetCtrlValAnsi(panel, c.desc.id, v.get<int>());
        }
    }
    return 0;
}
