#include "app/startup.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cwchar>
#include <system_error>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "app/address_programming.h"
#include "app/advanced_settings.h"
#include "app/console.h"
#include "app/layout.h"
#include "app/mode_switch.h"
#include "app/port_search.h"
#include "app/readers.h"
#include "app/report.h"
#include "app/sensor_type.h"
#include "app/session.h"
#include "app/windows.h"
#include "platform/text/utf8_path.h"
#include "platform/ui/model.h"
#include "platform/ui/panel_state.h"
#include "platform/ui/registry.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#ifdef _WIN32
#include "platform/text/utf16_win.h"
#endif

// The data folder as seen from the programs' folder once installed; CMake passes the one that
// its install folders give.
#ifndef FIELDPROBE_DATADIR_FROM_BINDIR
#define FIELDPROBE_DATADIR_FROM_BINDIR "../share/fieldprobe"
#endif

namespace app {
namespace {

constexpr const char* kCannotLoadPanelsText = "cannot load the panels from ";

#ifdef _WIN32
bool is_readable(const std::string& path) {
    return ::_waccess(text::utf8_to_utf16(path).c_str(), 4) == 0;
}

std::string executable_dir() {
    // The name can be longer than MAX_PATH; a buffer filled to the brim may have been cut off.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        if (buf.size() >= 32768) {
            return {};
        }
        buf.resize(buf.size() * 2);
    }
    return text::path_utf8(std::filesystem::path(buf).parent_path());
}

bool make_dirs(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(text::utf8_path(path), error);
    return !error;
}
#else
bool is_readable(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::string executable_dir() {
    std::array<char, PATH_MAX> buf{};
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf.data(), static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

bool make_dirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}
#endif

struct PanelToLoad {
    int resource_id;
    int app::Panels::*handle;  // null: loaded but not kept
    bool child;
};

// The load order is part of start-up: the top-level panels first, then the sensor panels
// inside the main window; windows added later come last, so the handles of the others stay.
const std::array<PanelToLoad, 11> kPanels = {{
    {res::MAIN_PANEL, &app::Panels::main, false},
    {res::SPARE_PANEL, nullptr, false},
    {res::SEARCH_PANEL, &app::Panels::search, false},
    {res::ADVANCED_SETTINGS_PANEL, &app::Panels::advanced_settings, false},
    {res::QD8_PANEL, &app::Panels::QD8, true},
    {res::KV42_PANEL, &app::Panels::KV42, true},
    {res::BELLWICK_PANEL, &app::Panels::Bellwick, true},
    {res::LW3_PANEL, &app::Panels::LW3, true},
    {res::HN6_PANEL, &app::Panels::HN6, true},
    {res::GX4_PANEL, &app::Panels::GX4, true},
    {res::RB9_PANEL, &app::Panels::RB9, true},
}};

// Closing the window by its frame quits like the quit control; a closed child window hides.
void close_request(int panel) {
    const ui::Panel* p = ui::find_panel(panel);
    if (p != nullptr && p->resource_id == res::MAIN_PANEL) {
        CallCtrlCallback(panel, res::MAIN_QUIT_BUTTON, EVENT_COMMIT, 0, 0, nullptr);
    } else {
        // A window with work of its own hears of its closing first.
        ui::CallPanelCallback(panel, EVENT_CLOSE, 0, 0, nullptr);
        HidePanel(panel);
    }
}

int fail_start(std::string* why, const std::string& reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return -1;
}

// Why LoadPanelAnsi refused a panel of a file that parsed.
std::string panel_failure(const ui::ResourceFile& resources, int resource_id, int code) {
    const std::string panel = "panel " + std::to_string(resource_id);
    auto found = resources.panels.find(resource_id);
    if (code == UIE_NO_PANEL || found == resources.panels.end()) {
        return "it has no " + panel;
    }
    if (code == UIE_NO_CALLBACK) {
        const ui::CallbackRegistry& registry = ui::callback_registry();
        std::string name = found->second.callback;
        for (const ui::ControlDescription& c : found->second.controls) {
            if (!c.callback.empty() && registry.find(c.callback) == nullptr) {
                name = c.callback;
            }
        }
        return panel + " names the callback '" + name + "', which this program does not have";
    }
    return panel + " cannot be loaded (error " + std::to_string(code) + ")";
}

}  // namespace

// Relative to the program itself, never to a folder fixed at configure time: an install under
// any prefix, or a package unpacked into a temporary root, finds its own data. The installed
// data folder comes first, so that an installed program never picks up a stray copy lying
// next to it; the build tree has the file next to the programs.
std::string find_resource_file() {
    const std::string program_dir = executable_dir();
    if (program_dir.empty()) {
        return {};
    }
    // /proc/self/exe has no symbolic links left in it, so resolving ".." lexically is exact;
    // Windows resolves ".." in a path lexically itself.
    const std::string data_dir = text::path_utf8(
        (text::utf8_path(program_dir) / FIELDPROBE_DATADIR_FROM_BINDIR).lexically_normal());
    for (const std::string& dir : {data_dir, program_dir}) {
#ifdef _WIN32
        // With the system's separator, as a Windows user reads a path in a message.
        const std::string file = dir + "\\" + kResourceFileName;
#else
        const std::string file = dir + "/" + kResourceFileName;
#endif
        if (is_readable(file)) {
            return file;
        }
    }
    return {};
}

std::string default_state_file() {
    std::string base;
#ifdef _WIN32
    // The roaming application data, where Windows programs keep what a user set.
    if (const wchar_t* appdata = ::_wgetenv(L"APPDATA"); appdata != nullptr && *appdata != L'\0') {
        base = text::utf16_to_utf8(appdata);
    } else {
        return {};
    }
#else
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
#endif
    const std::string dir = base + "/fieldprobe";
    if (!make_dirs(dir)) {
        return {};
    }
    return dir + "/" + kStateFileName;
}

void register_callbacks(Session& session) {
    ui::CallbackRegistry& registry = ui::callback_registry();
    registry.clear();
    registry.set_callback_data(&session);
    registry.add_control("quit_program", quit_program);
    register_sensor_type_callbacks(registry);
    register_reader_callbacks(registry);
    register_address_programming_callbacks(registry);
    register_mode_switch_callbacks(registry);
    register_port_search_callbacks(registry);
    register_advanced_settings_callbacks(registry);
    register_layout_callbacks(registry);
    register_console_callbacks(registry);
    register_window_callbacks(registry);
}

int start_up(Session& session, ui::View* view, const std::string& resource_file, std::string* why) {
    const std::string state_file = session.state_file;
    Windows* const windows = session.windows;
    session = Session{};
    session.state_file = state_file;
    session.windows = windows;
    session.keep_log = view != nullptr;
    if (ui::initialize(view) == 0) {
        return fail_start(why, "the user interface did not start");
    }
    if (view != nullptr) {
        view->on_close_request = close_request;
    }
    register_callbacks(session);
    // Read (and parsed) once here; the panels below come from this description.
    std::string error;
    const ui::ResourceFile* resources = ui::load_resource_file(resource_file, &error);
    if (resources == nullptr) {
        return fail_start(why, error);
    }
    for (const PanelToLoad& p : kPanels) {
        const int handle =
            LoadPanelAnsi(p.child ? session.panels.main : 0, resource_file.c_str(), p.resource_id);
        if (handle < 0) {
            return fail_start(why, panel_failure(*resources, p.resource_id, handle));
        }
        if (p.handle != nullptr) {
            session.panels.*p.handle = handle;
        }
    }
    SetStdioWindowOptions(1, 0, 1);
    const Panels& panels = session.panels;
    if (!session.state_file.empty()) {
        RecallPanelStateAnsi(panels.main, session.state_file.c_str(), 1);
    }
    session.message_box_clear();
    // The state file holds every text control, the log too; a new session starts a new log.
    ResetTextBoxAnsi(panels.main, res::MAIN_LOG_BOX, "");
    CallCtrlCallback(panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);
    const int sensor_panels[] = {panels.Bellwick, panels.KV42, panels.QD8, panels.LW3,
                                 panels.HN6,      panels.GX4,  panels.RB9};
    for (int panel : sensor_panels) {
        SetPanelAttributeAnsi(panel, ATTR_FRAME_STYLE, 0);
    }
    for (int panel : sensor_panels) {
        SetPanelAttributeAnsi(panel, ATTR_TITLEBAR_VISIBLE, 4);
    }
    annotate_panels(session);
    recall_window_place(session);
    return 0;
}

int run_program(Session& session, ui::View* view, const std::string& resource_file) {
    std::string why;
    if (start_up(session, view, resource_file, &why) != 0) {
        report_failure(std::string(kCannotLoadPanelsText) + resource_file + ": " + why);
        return -1;
    }
    DisplayPanel(session.panels.main);
    RunUserInterface();
    DiscardPanel(session.panels.main);
    return 0;
}

}  // namespace app

namespace app {

bool may_quit(const Session& session) {
    std::string lost;
    if (session.operation.busy()) {
        lost += "- " + session.operation.label() + " is running: quitting stops it.\n";
    }
    if (session.windows != nullptr) {
        lost += session.windows->unsaved_work();
    }
    // Without a window there is no one to ask, and nothing of a window to lose.
    return lost.empty() || ui::current_view() == nullptr ||
           ConfirmPopup("Quit", ("Quit fieldprobe?\n\n" + lost).c_str()) == 1;
}

}  // namespace app

namespace {

constexpr const char* kStateNotSavedText =
    "The values of the window were not saved and will not come back at the next start: ";

}  // namespace

int quit_program(int /*panel*/, int /*control*/, int event, void* callback_data,
                 int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        if (!app::may_quit(session)) {
            return 0;
        }
        if (!session.state_file.empty()) {
            // The old file stays as it was when a save fails (the save is atomic), so the
            // values the user set are lost unless they are told now, while they can still
            // note them.
            if (SavePanelStateAnsi(session.panels.main, session.state_file.c_str(), 1) != 0) {
                app::report_failure(std::string(kStateNotSavedText) + ui::last_state_file_error() +
                                    ".");
            }
            app::save_window_place(session);
        }
        // An operation waiting for the line is cancelled first; it quits once it has unwound
        // (within one slice of its wait), so the port is closed before the program ends.
        if (session.operation.busy()) {
            session.operation.request_quit();
        } else {
            QuitUserInterface(0);
        }
    }
    return 0;
}
