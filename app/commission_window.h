#pragma once
// The "Commission..." window: new sensors connected one after another on the main window's COM
// port, each moved from the factory address to the next free one, checked and read, through
// the same engine as `fieldprobe commission`. A large status line says what to do next
// ("Connect sensor 4 of 12"), a table fills with the sensors done, and the report is saved as
// the command line's CSV or as a printed page (PDF) to sign.
//
// The run is the session's operation: it stays in its callback on the window's thread while
// the serial layer's wait hook serves the window, so Cancel and Esc stop it at once and the
// main window's operations are dimmed meanwhile.

#include <string>

namespace ui {
class CallbackRegistry;
struct PrintedReport;
}  // namespace ui

namespace app {

class Session;

// The printed page of the last run: title, date, port and type, the table as shown and lines
// to sign on.
ui::PrintedReport commission_report(const Session& session);

// The last run's report as CSV (UTF-8); false when the file could not be written.
bool write_commission_csv(const Session& session, const std::string& path);

void register_commission_callbacks(ui::CallbackRegistry& registry);

}  // namespace app

// Loads the window the first time, takes the main window's sensor type, and shows it.
int show_commission_panel(int panel, int control, int event, void* callback_data, int event_data1,
                          int event_data2);
// Runs the commissioning as the session's operation (on EVENT_COMMIT).
int start_commissioning(int panel, int control, int event, void* callback_data, int event_data1,
                        int event_data2);
// Each asks for a file and writes the last run's report to it.
int save_commission_csv(int panel, int control, int event, void* callback_data, int event_data1,
                        int event_data2);
int save_commission_pdf(int panel, int control, int event, void* callback_data, int event_data1,
                        int event_data2);
// Cancels a run, then hides the window; the table stays for the next opening.
int hide_commission_panel(int panel, int control, int event, void* callback_data, int event_data1,
                          int event_data2);
