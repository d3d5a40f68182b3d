#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/advanced_settings.h"
#include "app/layout.h"
#include "app/port_search.h"
#include "app/report.h"
#include "app/sensor_type.h"
#include "app/state.h"
#include "platform/ui/model.h"
#include "platform/ui/panel_state.h"
#include "platform/ui/registry.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "sensors/address_programming.h"
#include "sensors/mode_switch.h"
#include "sensors/readers.h"

#ifndef FIELDPROBE_DATADIR
#define FIELDPROBE_DATADIR "/usr/local/share/fieldprobe"
#endif

namespace app {
namespace {

constexpr const char* kCannotLoadPanelsText = "cannot load the panels from ";

std::string g_state_file;

bool is_readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string executable_dir() {
    std::array<char, PATH_MAX> buf {};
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

struct PanelToLoad {
    int resource_id;
    int* handle;  // null: loaded but not kept
    bool child;
};

// The load order is part of start-up: the top-level panels first, then the sensor panels
// inside the main window.
const std::array<PanelToLoad, 11> kPanels = {{
    {res::MAIN_PANEL, &main_panel, false},
    {res::SPARE_PANEL, nullptr, false},
    {res::SEARCH_PANEL, &search_panel, false},
    {res::ADVANCED_SETTINGS_PANEL, &advanced_settings_panel, false},
    {res::QD8_PANEL, &QD8_panel, true},
    {res::KV42_PANEL, &KV42_panel, true},
    {res::BELLWICK_PANEL, &Bellwick_panel, true},
    {res::LW3_PANEL, &LW3_panel, true},
    {res::HN6_PANEL, &HN6_panel, true},
    {res::GX4_PANEL, &GX4_panel, true},
    {res::RB9_PANEL, &RB9_panel, true},
}};

void close_request(int panel) {
    if (panel == main_panel) {
        // Closing the window by its frame quits like the quit control.
        CallCtrlCallback(main_panel, res::MAIN_QUIT_BUTTON, EVENT_COMMIT, 0, 0, nullptr);
    } else {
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

std::string find_resource_file() {
    for (const std::string& dir : {executable_dir(), std::string(FIELDPROBE_DATADIR)}) {
        if (!dir.empty() && is_readable(dir + "/" + kResourceFileName)) {
            return dir + "/" + kResourceFileName;
        }
    }
    return {};
}

std::string default_state_file() {
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    const std::string dir = base + "/fieldprobe";
    if (!make_dirs(dir)) {
        return {};
    }
    return dir + "/" + kStateFileName;
}

void set_state_file(const std::string& path) { g_state_file = path; }
const std::string& state_file() { return g_state_file; }

void register_callbacks() {
    ui::CallbackRegistry& registry = ui::callback_registry();
    registry.clear();
    registry.add_control("quit_program", quit_program);
    register_sensor_type_callbacks(registry);
    register_reader_callbacks(registry);
    register_address_programming_callbacks(registry);
    register_mode_switch_callbacks(registry);
    register_port_search_callbacks(registry);
    register_advanced_settings_callbacks(registry);
    register_layout_callbacks(registry);
}

int start_up(ui::View* view, const std::string& resource_file, std::string* why) {
    reset_shared_state();
    if (ui::initialize(view) == 0) {
        return fail_start(why, "the user interface did not start");
    }
    if (view != nullptr) {
        view->on_close_request = close_request;
    }
    register_callbacks();
    // Read (and parsed) once here; the panels below come from this description.
    std::string error;
    const ui::ResourceFile* resources = ui::load_resource_file(resource_file, &error);
    if (resources == nullptr) {
        return fail_start(why, error);
    }
    for (const PanelToLoad& p : kPanels) {
        const int handle = LoadPanelAnsi(p.child ? main_panel : 0, resource_file.c_str(),
                                         p.resource_id);
        if (handle < 0) {
            return fail_start(why, panel_failure(*resources, p.resource_id, handle));
        }
        if (p.handle != nullptr) {
            *p.handle = handle;
        }
    }
    SetStdioWindowOptions(1, 0, 1);
    if (!g_state_file.empty()) {
        RecallPanelStateAnsi(main_panel, g_state_file.c_str(), 1);
    }
    message_box_clear();
    CallCtrlCallback(main_panel, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);
    const int sensor_panels[] = {Bellwick_panel, KV42_panel, QD8_panel, LW3_panel,
                                 HN6_panel,      GX4_panel,  RB9_panel};
    for (int panel : sensor_panels) {
        SetPanelAttributeAnsi(panel, ATTR_FRAME_STYLE, 0);
    }
    for (int panel : sensor_panels) {
        SetPanelAttributeAnsi(panel, ATTR_TITLEBAR_VISIBLE, 4);
    }
    return 0;
}

int run_program(ui::View* view, const std::string& resource_file) {
    std::string why;
    if (start_up(view, resource_file, &why) != 0) {
        report_failure(std::string(kCannotLoadPanelsText) + resource_file + ": " + why);
        return -1;
    }
    DisplayPanel(main_panel);
    RunUserInterface();
    DiscardPanel(main_panel);
    return 0;
}

}  // namespace app

namespace {

constexpr const char* kStateNotSavedText =
    "The values of the window were not saved and will not come back at the next start: ";

}  // namespace

int quit_program(int /*panel*/, int /*control*/, int event, void* /*callback_data*/,
                 int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        // The old file stays as it was when a save fails (the save is atomic), so the values
        // the user set are lost unless they are told now, while they can still note them.
        if (!app::state_file().empty() &&
            SavePanelStateAnsi(main_panel, app::state_file().c_str(), 1) != 0) {
            app::report_failure(std::string(kStateNotSavedText) + ui::last_state_file_error() +
                                ".");
        }
        QuitUserInterface(0);
    }
    return 0;
}
