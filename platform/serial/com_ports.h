#pragma once
// Which device stands behind COM n. On Windows COM n is the system's own \\.\COMn, unless an
// entry comN in FIELDPROBE_PORTS or %APPDATA%\fieldprobe\ports names a network serial server;
// the rest of this comment is Linux.
//
// FIELDPROBE_PORTS set: that folder is a closed world; only its entries comN exist (symlinks
// to devices). Otherwise an entry comN in $XDG_CONFIG_HOME/fieldprobe/ports comes first and the
// built-in table fills the rest: COM1-32 = /dev/ttyS0-31, COM33-64 = /dev/ttyUSB0-31,
// COM65-96 = /dev/ttyACM0-31. Port 0, negative numbers and numbers above 255 have no device.

#include <optional>
#include <string>

namespace serial {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 255;

// The device path for a COM number, or nothing when the number has none. The path is not
// checked for existence: opening it tells.
std::optional<std::string> device_for_port(int port);

// The folder of user links (comN) used when FIELDPROBE_PORTS is not set.
std::string default_port_folder();

}  // namespace serial
