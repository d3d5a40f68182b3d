#include "platform/serial/com_ports.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "platform/serial/tcp_port.h"  // entry_native_path, and windows.h after Winsock
#include "platform/text/utf16_win.h"
#else
#include <sys/stat.h>
#endif

namespace serial {
namespace {

// A variable of the environment in UTF-8, or empty when it is not set. On Windows the narrow
// environment is in the ANSI code page, which cannot hold every user's folder name.
std::string environment(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name = text::utf8_to_utf16(name);
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    return value == nullptr ? std::string() : text::utf16_to_utf8(value);
#else
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
#endif
}

#ifdef _WIN32

// Through the whole path: asked for as "...\com5", Windows finds its own device COM5 instead,
// or nothing, whatever the folder holds (tcp_port.h says more). A link is itself an entry, as
// a dangling one is on Linux.
bool entry_exists(const std::string& path) {
    return ::GetFileAttributesW(entry_native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string entry_path(const std::string& folder, int port) {
    return folder + "\\com" + std::to_string(port);
}

// Windows numbers its serial ports itself: COM n is the system's COM n, and the port folder
// adds only network serial servers.
std::optional<std::string> builtin_device(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

#else

bool entry_exists(const std::string& path) {
    struct stat st {};
    // lstat: a dangling link still names the port; opening it reports the missing device.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string entry_path(const std::string& folder, int port) {
    return folder + "/com" + std::to_string(port);
}

std::optional<std::string> builtin_device(int port) {
    struct Range {
        int first_port;
        const char* prefix;
    };
    // Thirty-two numbers per kind of device, the order in which they are most often met.
    static constexpr Range kRanges[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
    for (const Range& range : kRanges) {
        if (port >= range.first_port && port < range.first_port + 32) {
            return std::string(range.prefix) + std::to_string(port - range.first_port);
        }
    }
    return std::nullopt;
}

#endif

}  // namespace

std::string default_port_folder() {
#ifdef _WIN32
    // The roaming application data folder, where Windows programs keep a user's settings.
    if (const std::string appdata = environment("APPDATA"); !appdata.empty()) {
        return appdata + "\\fieldprobe\\ports";
    }
    return {};
#else
    if (const std::string config = environment("XDG_CONFIG_HOME"); !config.empty()) {
        return config + "/fieldprobe/ports";
    }
    if (const std::string home = environment("HOME"); !home.empty()) {
        return home + "/.config/fieldprobe/ports";
    }
    return {};
#endif
}

std::optional<std::string> device_for_port(int port) {
    if (port < kMinPort || port > kMaxPort) {
        return std::nullopt;
    }
    if (const std::string closed = environment("FIELDPROBE_PORTS"); !closed.empty()) {
        std::string path = entry_path(closed, port);
        if (entry_exists(path)) {
            return path;
        }
        return std::nullopt;
    }
    if (std::string folder = default_port_folder(); !folder.empty()) {
        std::string path = entry_path(folder, port);
        if (entry_exists(path)) {
            return path;
        }
    }
    return builtin_device(port);
}

}  // namespace serial
