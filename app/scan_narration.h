#pragma once
// What the main window tells of an address scan (sensors/scan.h) that the Find sensor window
// runs: the range and the COM port of the main window, each sensor's confirming exchange, and
// the outcome; and the address a technician takes from the scan into the Modbus address
// field. Toolkit-free: the window shows the texts, the transcript goes to the message box.
//
//   const app::ScanStart s = app::begin_scan(session, 1, 247, 50);
//   if (s.settings) {
//       const sensors::ScanResult r = sensors::scan(*s.settings, show, stop);
//       app::narrate_scan(session, *s.settings, r);
//       status_line = app::scan_outcome_text(r);
//   }

#include <optional>
#include <string>

#include "sensors/scan.h"

namespace app {

class Session;

// The list entry of a found sensor: its address, then its reply in hex.
std::string found_sensor_label(const sensors::FoundSensor& sensor);
// The list entry of a sensor in Ravo mode, which answered by its firmware text (CP1252).
std::string ravo_sensor_label(const std::string& firmware);

struct ScanStart {
    // Nothing may be sent when empty (the COM port field holds no port, the range is empty).
    std::optional<sensors::ScanSettings> settings;
    std::string why_not;  // one line for the window's status
};

// Reads the main window's COM port and parity, and starts the transcript with the range.
ScanStart begin_scan(Session& session, unsigned first, unsigned last, int reply_window_ms);

// The confirming exchange of each sensor, as every operation shows its exchanges, and the
// outcome in one line; the session's protocol mode follows what answered.
void narrate_scan(Session& session, const sensors::ScanSettings& settings,
                  const sensors::ScanResult& result);

// The outcome in one line, for the window's status.
std::string scan_outcome_text(const sensors::ScanResult& result);
// Where the scan stands, told before each address is asked.
std::string scan_progress_text(const sensors::ScanProgress& progress);

// Writes the address into the Modbus address field of the main window, where the next
// operation reads it, and says so at the end of the message box.
void take_found_address(Session& session, unsigned address);

}  // namespace app
