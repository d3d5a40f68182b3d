#include "platform/serial/com_ports.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace serial {
namespace {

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

}  // namespace

std::string default_port_folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return std::string(config) + "/fieldprobe/ports";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.config/fieldprobe/ports";
    }
    return {};
}

std::optional<std::string> device_for_port(int port) {
    if (port < kMinPort || port > kMaxPort) {
        return std::nullopt;
    }
    if (const char* closed = std::getenv("FIELDPROBE_PORTS");
        closed != nullptr && *closed != '\0') {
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
