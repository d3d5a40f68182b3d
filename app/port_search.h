#pragma once
// The COM port search window: every port from COM1 to COM255 that opens is listed, the device
// behind the current entry shows under the list, and a double-click on an entry (or Enter)
// takes its number into the main panel's COM port field. Esc closes the window.

#include <chrono>
#include <string>
#include <vector>

namespace ui {
class CallbackRegistry;
}

namespace app {

struct OpenablePort {
    int port = 0;
    std::string device;  // the device behind the number, every link followed, or tcp://...
    // A device server that did not accept a connection: why (empty for every other port).
    std::string unreachable;
};

struct PortSearch {
    std::vector<OpenablePort> found;
    int last_open_status = 0;  // what the open of COM 255 returned
};

// The device behind a COM number with every link followed, so that the technician sees which
// adapter a number stands for (/dev/ttyUSB0 rather than a link in the port folder), or the
// tcp://HOST:PORT of the device server it stands for; empty when the number has none.
std::string device_behind(int port);

// Tries COM 1 to COM 255 in turn and keeps those that open (and close again at once). A
// number on a device server is listed unless another program of ours holds it; the servers
// are only asked, all at once, whether they accept a connection within kServerProbeLimit,
// which is closed again at once, and one that does not is listed as unreachable.
inline constexpr std::chrono::milliseconds kServerProbeLimit{300};
PortSearch find_openable_ports();

}  // namespace app

// The only entry of the list when no port opened; its value is 0.
inline constexpr const char* kNoComPortsFoundText = "No available ComPorts found on this computer!";

// Shows search_panel and rebuilds comport_listbox (on EVENT_COMMIT).
int search_comports(int panel, int control, int event, void* callback_data, int event_data1,
                    int event_data2);
// Hides search_panel; the list keeps its entries (on EVENT_COMMIT).
int hide_search_panel(int panel, int control, int event, void* callback_data, int event_data1,
                      int event_data2);
// Writes the current entry's port number into comport_field and hides search_panel (on
// EVENT_LEFT_DOUBLE_CLICK, which Enter on the entry gives too); shows the device behind the
// current entry under the list (on EVENT_VAL_CHANGED).
int comport_listbox_callback(int panel, int control, int event, void* callback_data,
                             int event_data1, int event_data2);

void register_port_search_callbacks(ui::CallbackRegistry& registry);
