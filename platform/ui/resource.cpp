/*
 * Turns the JSON text of a resource file into plain descriptions of panels and controls, and keeps
 * the last one that parsed. A load looks in the cache, reads the bytes under a size limit, parses
 * them, then walks the document from panels to controls to items. The readers throw at the first
 * fault, naming the place, and parse_resource turns the exception into an error text and an empty
 * result, so a file is taken whole or not at all. The cache is shared without a lock, so loading
 * and forgetting must not overlap between threads.
 */
#include "platform/ui/resource.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text/utf16_win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/text/cp1252.h"

namespace ui {
namespace {

using nlohmann::json;

struct KindName {
    ControlKind kind;
    const char* name;
};
// A new ControlKind needs a row here, or a file that names it is refused as of unknown kind.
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
    // The parser stores whole numbers without a minus sign as unsigned, so the signed branch sees
    // the negative ones. 2147483648 fails the test here and drops straight to the refusal. 1e2 is
    // held as a floating-point number and is refused too, although its value is whole.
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

// For the texts a user sees. Kinds and callback names go through string_member and keep the file's
// bytes, because they are matched against names.
std::string text_member(const json& object, const char* key, const std::string& where) {
    return text::utf8_to_cp1252(string_member(object, key, where));
}

// Unlike the optional members, a null id is refused, by to_int. Zero and negative ids pass.
int required_id(const json& object, const std::string& where) {
    auto it = object.find("id");
    if (it == object.end()) {
        refuse(where, "\"id\" is missing");
    }
    return to_int(*it, where, "id");
}

const json& array_member(const json& object, const char* key, const std::string& where) {
    // Static because the function returns a reference, which a local list would leave dangling. In
    // the other case the reference points into `object`, which must outlive its use.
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

// A position or size a screen can show: from `low` to kMaxExtent pixels.
int pixels_member(const json& object, const char* key, int low, const std::string& where) {
    // An absent member reads as 0, which lies inside both ranges used here, 0 to 8192 and -8192 to
    // 8192.
    const int v = int_member(object, key, 0, where);
    if (v < low || v > kMaxExtent) {
        refuse(where, std::string("\"") + key + "\" must be from " + std::to_string(low) + " to " +
                          std::to_string(kMaxExtent) + " pixels, not " + std::to_string(v));
    }
    return v;
}

Geometry read_geometry(const json& object, const std::string& where) {
    // The values follow the field order of Geometry: top, left, height, width. All four are ints,
    // so a swapped pair would still compile.
    return Geometry{pixels_member(object, "top", -kMaxExtent, where),
                    pixels_member(object, "left", -kMaxExtent, where),
                    pixels_member(object, "height", 0, where),
                    pixels_member(object, "width", 0, where)};
}

// A list of at most `limit` entries.
const json& bounded_array_member(const json& object, const char* key, std::size_t limit,
                                 const std::string& where) {
    const json& list = array_member(object, key, where);
    if (list.size() > limit) {
        refuse(where, std::to_string(list.size()) + " " + key + ", more than the " +
                          std::to_string(limit) + " a screen can hold");
    }
    return list;
}

ListItem read_item(const json& item, const std::string& where) {
    // The order of the tests matters: an entry is indexed only once the item is known to be a list
    // of two. ["Off", 0] passes; ["Off"] and [0, "Off"] are refused.
    if (!item.is_array() || item.size() != 2 || !item[0].is_string()) {
        refuse(where, "an item must be [\"label\", value], not " + item.dump());
    }
    return ListItem{text::utf8_to_cp1252(item[0].get<std::string>()),
                    to_int(item[1], where, "items")};
}

ControlDescription read_control(const json& object, int panel_id) {
    const std::string in_panel = "panel " + std::to_string(panel_id);
    if (!object.is_object()) {
        refuse(in_panel, "a control must be an object, not " + object.dump());
    }
    ControlDescription c;
    // Read before the other members so that their messages can name the control, as in "panel 4
    // control 2: ...".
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
    // A switch without "max" gets the range 0 to 1; other kinds get 0 as their upper end.
    c.max_value = int_member(object, "max", c.kind == ControlKind::kSwitch ? 1 : 0, where);
    for (const json& item : bounded_array_member(object, "items", kMaxItems, where)) {
        c.items.push_back(read_item(item, where));
    }
    // The JSON type of the value picks the field, not the control's kind: "12" in quotes fills
    // text, a bare 12 fills value, and the other field keeps its default.
    if (auto it = object.find("value"); it != object.end() && !it->is_null()) {
        if (it->is_string()) {
            c.text = text::utf8_to_cp1252(it->get<std::string>());
        } else {
            c.value = to_int(*it, where, "value");
        }
    }
    // The defaults count here as well: a numeric with "min" 5 and no "max" compares 5 with 0 and
    // is refused.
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
    panel.min_height = pixels_member(p, "min_height", 0, where);
    panel.min_width = pixels_member(p, "min_width", 0, where);
    panel.callback = string_member(p, "callback", where);
    for (const json& c : bounded_array_member(p, "controls", kMaxControls, where)) {
        ControlDescription control = read_control(c, panel.resource_id);
        // Ids need to be unique within their panel only; two panels may both have a control 2. The
        // scan grows with the square of the count, but the limit of 1000 controls keeps it to
        // 499,500 comparisons.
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
    // Messages from refuse() lack this prefix and pass unchanged. The cut ends after the first "]
    // ", hence the 2.
    if (text.starts_with("[json.exception.")) {
        if (const size_t end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text;
}

}  // namespace

// The match is exact, so "Button" finds nothing where "button" does.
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
        // Without this test a blank file would be reported as a JSON syntax error.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw std::runtime_error("the file is empty");
        }
        const json root = json::parse(text);
        if (!root.is_object()) {
            refuse("the file", "must be one object with \"panels\"");
        }
        auto panels = root.find("panels");
        // This list is not optional: absent or null is refused here, where array_member would give
        // an empty list. An empty list is accepted and yields a file without panels.
        if (panels == root.end() || !panels->is_array()) {
            refuse("the file", "\"panels\" must be a list of panels");
        }
        ResourceFile file;
        for (const json& p : *panels) {
            PanelDescription panel = read_panel(p);
            // Copied first because the panel is moved into the map, and the message for a
            // duplicate still needs the id. emplace leaves an existing panel in place and reports
            // false.
            const int id = panel.resource_id;
            if (!file.panels.emplace(id, std::move(panel)).second) {
                refuse("panels", "panel id " + std::to_string(id) + " used twice");
            }
        }
        return file;
    } catch (const std::exception& e) {
        // Written on failure only, so after a success the caller's string still holds what it held
        // before.
        if (error != nullptr) {
            *error = plain(e);
        }
        return std::nullopt;
    }
}

namespace {

// Holds one file. Paths are compared as text, so "a.json" and "./a.json" count as different, and
// loading one after the other destroys the first description along with the pointers handed out to
// it.
struct Cache {
    std::string path;
    std::unique_ptr<ResourceFile> file;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The file's text, or nothing (with the reason) when it cannot be read or is over the limit.
// The size is checked before anything is read, so an oversized file costs no memory.
std::optional<std::string> read_limited(const std::string& path, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    const auto too_large = [](unsigned long long size) {
        return "it is " + std::to_string(size) + " bytes, more than the " +
               std::to_string(kMaxResourceFileBytes) + " a resource file may have";
    };
#ifdef _WIN32
    const HANDLE file = ::CreateFileW(text::utf8_to_utf16(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("cannot read it: " + text::windows_error_text(::GetLastError()));
    }
    LARGE_INTEGER size{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) != 0 &&
        static_cast<unsigned long long>(size.QuadPart) > kMaxResourceFileBytes) {
        ::CloseHandle(file);
        return fail(too_large(static_cast<unsigned long long>(size.QuadPart)));
    }
    // The loop below still reads at exactly 4,194,304 bytes, since only another read tells the end
    // from more data. It therefore holds at most one buffer more, 4,259,840 bytes, even when the
    // file grows after the size check.
    std::string text;
    char buf[65536];
    DWORD got = 0;
    DWORD failure = 0;
    // Not a disk file (a pipe, a device): its size shows only while reading.
    while (text.size() <= kMaxResourceFileBytes) {
        if (::ReadFile(file, buf, sizeof buf, &got, nullptr) == 0) {
            // Fetched before CloseHandle, which may replace the thread's last error.
            failure = ::GetLastError();
            // A pipe's writer gone is a pipe's end of file.
            if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
                failure = 0;
            }
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buf, got);
    }
    ::CloseHandle(file);
    // Tested after the handle is closed, so a failed read does not leak it. The part already read
    // is dropped.
    if (failure != 0) {
        return fail("cannot read it: " + text::windows_error_text(failure));
    }
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot read it: " + std::string(std::strerror(errno)));
    }
    struct stat st {};
    // When fstat fails or the file is not a regular one, this check is passed over and the loop's
    // own limit applies.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > kMaxResourceFileBytes) {
        ::close(fd);
        return fail(too_large(static_cast<unsigned long long>(st.st_size)));
    }
    std::string text;
    char buf[65536];
    ssize_t n = 0;
    // Not a regular file (a pipe, a device): its size shows only while reading.
    while (text.size() <= kMaxResourceFileBytes &&
           ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
        // An interrupted read arrives here with n at -1: it adds nothing and the loop tries again.
        // Cast directly, -1 would become an enormous length.
        text.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Saved because close() may change errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        return fail("cannot read it: " + std::string(std::strerror(err)));
    }
#endif
    // The size reported here is what had been read when the loop stopped, which for a longer
    // stream is less than its total.
    if (text.size() > kMaxResourceFileBytes) {
        return fail(too_large(text.size()));
    }
    return text;
}

}  // namespace

const ResourceFile* load_resource_file(const std::string& path, std::string* error) {
    Cache& c = cache();
    // The test of c.file is needed as well: before the first load the stored path is empty and
    // would equal an empty argument.
    if (c.file && c.path == path) {
        return c.file.get();
    }
    std::optional<std::string> text = read_limited(path, error);
    if (!text) {
        return nullptr;
    }
    std::optional<ResourceFile> parsed = parse_resource(*text, error);
    if (!parsed) {
        return nullptr;
    }
    // Reached only after reading and parsing have both succeeded, so a failed load leaves the
    // previous description and its pointers intact.
    c.path = path;
    c.file = std::make_unique<ResourceFile>(std::move(*parsed));
    return c.file.get();
}

void forget_resource_files() {
    cache() = Cache{};
}

}  // namespace ui
