// Saving and recalling the values of a panel's controls. The file is JSON, one object per
// state index; texts are stored as UTF-8.
//
// A save never leaves a broken file behind: it writes a temporary file beside the target,
// flushes it to disk, renames it over the old one and flushes the folder, so that the rename
// itself survives a power cut. A recall checks the whole state before it changes anything, so a
// damaged file changes nothing. The file is the user's to edit or break: every value is checked for
// its type before it is read, and nothing in it can end the program.

#include "platform/ui/panel_state.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "platform/text/utf16_win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/text/cp1252.h"
#include "platform/ui/model.h"

namespace {

using nlohmann::json;
using ui::Control;
using ui::ControlKind;

constexpr const char* kFormat = "fieldprobe-panel-state";

std::string g_last_error;

bool is_text(const Control& c) {
    return c.desc.kind == ControlKind::kString || c.desc.kind == ControlKind::kTextBox;
}

bool is_integer(const Control& c) {
    return c.desc.kind == ControlKind::kRing || c.desc.kind == ControlKind::kNumeric ||
           c.desc.kind == ControlKind::kSwitch;
}

// The value as an int, or nothing when it is no whole number an int holds (a float, a string,
// 1e49, 2^64 - 1).
std::optional<int> as_int(const json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<json::number_unsigned_t>();
        return n <= static_cast<json::number_unsigned_t>(INT_MAX) ? std::optional<int>(n)
                                                                  : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<json::number_integer_t>();
        return n >= INT_MIN && n <= INT_MAX ? std::optional<int>(static_cast<int>(n))
                                            : std::nullopt;
    }
    return std::nullopt;
}

// Whether the control can hold this value as it stands, without coercion.
bool holds(const Control& c, const json& v) {
    if (is_text(c)) {
        if (!v.is_string()) {
            return false;
        }
        std::string text = text::utf8_to_cp1252(v.get<std::string>());
        return c.desc.kind != ControlKind::kString || c.desc.max_length <= 0 ||
               text.size() <= static_cast<size_t>(c.desc.max_length);
    }
    const std::optional<int> n = as_int(v);
    if (!n) {
        return false;
    }
    switch (c.desc.kind) {
        case ControlKind::kNumeric:
            return *n >= c.desc.min_value && *n <= c.desc.max_value;
        case ControlKind::kSwitch:
            return *n == 0 || *n == 1;
        case ControlKind::kRing:
            for (const ui::ListItem& item : c.items) {
                if (item.value == *n) {
                    return true;
                }
            }
            return false;
        default:
            return false;
    }
}

// A saved state holds the main panel's fields and the last transcript of its message box: a
// few kilobytes. A file of a megabyte is no state we wrote, and parsing it would only cost
// memory (a parsed JSON document takes several times its size): it counts as damaged unread.
constexpr size_t kMaxStateFileBytes = 1024 * 1024;

// The document when it has the shape of a state file: an object of our format whose
// "states" is an object. What each state holds is checked where it is used.
std::optional<json> read_json(const char* file) {
    std::optional<std::string> text = ui::read_state_file(file, kMaxStateFileBytes);
    if (!text) {
        return std::nullopt;
    }
    json root = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    auto format = root.find("format");
    auto states = root.find("states");
    if (format == root.end() || !format->is_string() || *format != kFormat ||
        states == root.end() || !states->is_object()) {
        return std::nullopt;
    }
    return root;
}

// The controls of state `index` when it was saved from this panel; null otherwise.
const json* saved_controls(const json& root, int index, int resource_id) {
    const json& states = root.at("states");
    auto state = states.find(std::to_string(index));
    if (state == states.end() || !state->is_object()) {
        return nullptr;
    }
    auto panel = state->find("panel");
    auto controls = state->find("controls");
    if (panel == state->end() || as_int(*panel) != resource_id || controls == state->end() ||
        !controls->is_object()) {
        return nullptr;
    }
    return &*controls;
}

#ifdef _WIN32
bool fail_windows(const std::string& what, const std::string& path, DWORD err) {
    g_last_error = "cannot " + what + " " + path + ": " + text::windows_error_text(err);
    return false;
}

bool write_atomically(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    const std::wstring wide_tmp = text::utf8_to_utf16(tmp);
    const HANDLE file = ::CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail_windows("write", tmp, ::GetLastError());
    }
    size_t done = 0;
    DWORD err = 0;
    while (done < content.size()) {
        const auto chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1U << 30));
        DWORD n = 0;
        if (::WriteFile(file, content.data() + done, chunk, &n, nullptr) == 0) {
            err = ::GetLastError();
            break;
        }
        done += n;
    }
    if (err == 0 && ::FlushFileBuffers(file) == 0) {
        err = ::GetLastError();
    }
    if (::CloseHandle(file) == 0 && err == 0) {
        err = ::GetLastError();
    }
    // Write-through: the move returns once the new name is on disk, what the folder's flush
    // does on POSIX, so a power cut brings back the old file or the new one, never neither.
    if (err == 0 && ::MoveFileExW(wide_tmp.c_str(), text::utf8_to_utf16(path).c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        err = ::GetLastError();
    }
    if (err != 0) {
        ::DeleteFileW(wide_tmp.c_str());
        return fail_windows("write", tmp, err);
    }
    return true;
}
#else
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(const std::string& what, const std::string& path, int err) {
    g_last_error = "cannot " + what + " " + path + ": " + std::strerror(err);
    return false;
}

bool write_atomically(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("write", tmp, errno);
    }
    size_t done = 0;
    int err = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        std::remove(tmp.c_str());
        return fail("write", tmp, err);
    }
    // The rename lives in the folder: until the folder is on disk, a power cut can bring back
    // the old file (or none). A file system that cannot sync a folder (EINVAL) has nothing to
    // lose this way; a failed write-back (EIO) means the new state may not be kept.
    const std::string folder = folder_of(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail("sync the folder", folder, errno);
    }
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    err = errno;
    ::close(dir);
    return synced || fail("sync the folder", folder, err);
}
#endif

}  // namespace

namespace ui {

std::string last_state_file_error() {
    return g_last_error;
}

bool write_state_file(const std::string& path, const std::string& content) {
    g_last_error.clear();
    return write_atomically(path, content);
}

std::optional<std::string> read_state_file(const std::string& path, std::size_t max_bytes) {
#ifdef _WIN32
    // Shared for reading, writing and deleting: a program that holds the file open (an editor,
    // a save of our own) does not keep it from being read.
    const HANDLE file = ::CreateFileW(text::utf8_to_utf16(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // A file on a disk only: not a console, a pipe or a device (a folder does not open).
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return std::nullopt;
    }
    std::string text;
    char buf[8192];
    DWORD got = 0;
    bool failed = false;
    while (text.size() <= max_bytes) {
        if (::ReadFile(file, buf, sizeof buf, &got, nullptr) == 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buf, got);
    }
    ::CloseHandle(file);
    if (failed || text.size() > max_bytes) {
        return std::nullopt;
    }
    return text;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[8192];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        if (text.size() > max_bytes) {
            break;
        }
    }
    ::close(fd);
    if (n < 0 || text.size() > max_bytes) {
        return std::nullopt;
    }
    return text;
#endif
}

}  // namespace ui

int SavePanelStateAnsi(int panel, const char* file, int state_index) {
    g_last_error.clear();
    const ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr) {
        g_last_error = "there is no panel to save";
        return UIE_BAD_HANDLE;
    }
    if (file == nullptr || *file == '\0') {
        g_last_error = "no file was named to save in";
        return UIE_FILE;
    }
    // The other states of a file we can read are kept; a damaged file is replaced whole.
    json root = read_json(file).value_or(json{{"format", kFormat}, {"states", json::object()}});
    json controls = json::object();
    for (const Control& c : p->controls) {
        if (is_text(c)) {
            controls[std::to_string(c.desc.id)] = text::cp1252_to_utf8(c.text);
        } else if (is_integer(c)) {
            controls[std::to_string(c.desc.id)] = c.value;
        }
    }
    root["states"][std::to_string(state_index)] =
        json{{"panel", p->resource_id}, {"controls", controls}};
    return write_atomically(file, root.dump(2) + "\n") ? 0 : UIE_FILE;
}

int RecallPanelStateAnsi(int panel, const char* file, int state_index) {
    const ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    std::optional<json> root = file != nullptr ? read_json(file) : std::nullopt;
    const json* controls = root ? saved_controls(*root, state_index, p->resource_id) : nullptr;
    if (controls == nullptr) {
        return UIE_FILE;
    }
    // Check everything first: a state that does not fit this panel is not applied at all.
    for (const Control& c : p->controls) {
        if (!is_text(c) && !is_integer(c)) {
            continue;
        }
        auto v = controls->find(std::to_string(c.desc.id));
        if (v == controls->end() || !holds(c, *v)) {
            return UIE_FILE;
        }
    }
    for (const Control& c : p->controls) {
        if (!is_text(c) && !is_integer(c)) {
            continue;
        }
        const json& v = controls->at(std::to_string(c.desc.id));
        if (c.desc.kind == ControlKind::kTextBox) {
            ResetTextBoxAnsi(panel, c.desc.id, text::utf8_to_cp1252(v.get<std::string>()).c_str());
        } else if (is_text(c)) {
            SetCtrlValAnsi(panel, c.desc.id, text::utf8_to_cp1252(v.get<std::string>()).c_str());
        } else {
            SetCtrlValAnsi(panel, c.desc.id, *as_int(v));
        }
    }
    return 0;
}
