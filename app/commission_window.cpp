/*
 * Commissions a series of sensors from a window of its own and saves the report as CSV or PDF.
 * show_commission_panel loads the panel on first use; start_commissioning checks type and port,
 * resets session.commission and gives run() to the session's operation. While the engine works,
 * WindowNarrator feeds the status line, message box, table and CSV text. The CSV file is that
 * gathered text, while the PDF is built from the record and the table. The panel has to be loaded
 * before the other callbacks use its handle, and `running` tells the hide callback whether this
 * window has a run to cancel.
 */
#include "app/commission_window.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_fields.h"
#include "app/narration.h"
#include "app/port_search.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/text/cp1252.h"
#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"
#include "sensors/commission.h"

namespace app {
namespace {

constexpr const char* kReportTitle = "Commissioning report";
constexpr const char* kCsvFileName = "commissioning.csv";
constexpr const char* kPdfFileName = "commissioning.pdf";
constexpr const char* kCannotLoadText = "Error: the commissioning window cannot be loaded from ";

// The controls a run takes its settings from, and the buttons that act on its result: none
// may change or act while it goes on.
constexpr int kSettingControls[] = {
    res::COMMISSION_TYPE_RING,       res::COMMISSION_FIRST_ADDRESS, res::COMMISSION_COUNT,
    res::COMMISSION_FACTORY_ADDRESS, res::COMMISSION_START_BUTTON,  res::COMMISSION_SAVE_CSV_BUTTON,
    res::COMMISSION_SAVE_PDF_BUTTON,
};

// Only for controls that hold an int, since the value is written through an int pointer.
int value_of(int panel, int control) {
    int value = 0;
    GetCtrlValAnsi(panel, control, &value);
    return value;
}

// Null when no sensor type belongs to the ring's value; start_commissioning tests for that before
// it uses the type.
const sensors::SensorType* chosen_type(const Session& session) {
    return app::find_type_by_ring(value_of(session.panels.commission, res::COMMISSION_TYPE_RING));
}

void show_status(const Session& session, const std::string& text) {
    SetCtrlAttributeAnsi(session.panels.commission, res::COMMISSION_STATUS_TEXT, ATTR_LABEL_TEXT,
                         text.c_str());
}

// Asks where to save the last run's report and writes it there with `write`; the status line
// tells where it went, or that it could not be written.
void save_report(const Session& session, const char* default_name, const char* title,
                 const std::function<bool(const Session&, const std::string&)>& write) {
    char path[4096];
    // Any result but 1 counts as no file chosen, and the status line stays as it was.
    if (FileSelectPopupAnsi(default_name, title, path, sizeof path) != 1) {
        return;
    }
    // The file is written while the condition is evaluated, so the text tells the real result.
    // `write` gets the path as UTF-8; the label needs it in CP1252.
    show_status(session, write(session, path) ? "Report saved to " + text::utf8_to_cp1252(path)
                                              : "Error: the report could not be written to " +
                                                    text::utf8_to_cp1252(path));
}

// Number, address, every quantity with its unit, outcome: the columns of the table and the
// printed page.
std::vector<std::string> table_headings(const sensors::SensorType& type) {
    // The cells that WindowNarrator builds must keep this order and number. A label "Level" with
    // unit "cm" gives "Level (cm)"; an empty unit leaves the bare label.
    std::vector<std::string> headings = {"No.", "Address"};
    for (const sensors::Quantity& q : type.quantities) {
        headings.push_back(*q.unit == '\0' ? std::string(q.label)
                                           : std::string(q.label) + " (" + q.unit + ")");
    }
    headings.emplace_back("Outcome");
    return headings;
}

// Switches the panel between its two states: during a run the settings are dimmed and Cancel is
// live, otherwise the reverse.
void set_running(const Session& session, bool running) {
    const int panel = session.panels.commission;
    for (int control : kSettingControls) {
        SetCtrlAttributeAnsi(panel, control, ATTR_DIMMED, running ? 1 : 0);
    }
    SetCtrlAttributeAnsi(panel, res::COMMISSION_CANCEL_BUTTON, ATTR_DIMMED, running ? 0 : 1);
    if (!running) {
        // Nothing to save before the first run.
        const bool any = !session.commission.csv.empty();
        // The loop above has just enabled both save buttons with the other controls, so they are
        // dimmed again here while the CSV text is empty. start_commissioning puts the header into
        // it, so a run that ended without a sensor can be saved too.
        SetCtrlAttributeAnsi(panel, res::COMMISSION_SAVE_CSV_BUTTON, ATTR_DIMMED, any ? 0 : 1);
        SetCtrlAttributeAnsi(panel, res::COMMISSION_SAVE_PDF_BUTTON, ATTR_DIMMED, any ? 0 : 1);
    }
}

// What the engine reports, shown as it happens: the status line, a table row and a report
// row for every sensor, and the same lines as the command line's in the message box, so the
// log keeps the run.
class WindowNarrator : public sensors::CommissionEvents {
  public:
    // Keeps references to the session and the type, so both must outlive the narrator; run() makes
    // it a local for the length of one run.
    WindowNarrator(Session& session, const sensors::SensorType& type)
        : session_(session), type_(type) {}

    void waiting_for_sensor(int number, int count) override {
        tell("Connect sensor " + std::to_string(number) + " of " + std::to_string(count));
    }
    void address_taken(int address) override {
        tell("Address " + std::to_string(address) + " already answers on the line: passed over");
    }
    void programming(int /*number*/, int address) override {
        tell("Programming address " + std::to_string(address));
    }
    // One pass over the values fills both the table cells and the text of the check. The cells
    // line up with table_headings as long as the engine gives one value for each quantity of the
    // type, in the same order.
    void commissioned(const sensors::CommissionedSensor& s) override {
        std::string check;
        std::vector<std::string> cells = {std::to_string(s.number), std::to_string(s.address)};
        for (const sensors::QuantityValue& v : s.values) {
            const std::string value = sensors::value_with_unit(v);
            check += (check.empty() ? "" : ", ") + value;
            cells.push_back(value);
        }
        cells.emplace_back("ok");
        tell("Check: " + check);
        // message() and not tell(): the measured values stay in the status line until the next
        // event, and this line goes to the message box alone.
        message("Sensor " + std::to_string(s.number) + " at address " + std::to_string(s.address));
        // The record keeps its own count as the sensors come in; commission_report prints it
        // beside the number asked for.
        ++session_.commission.commissioned;
        add_row(cells, s.address, s.values, "ok");
    }
    void failed(const sensors::CommissionFailure& f) override {
        const std::string outcome = "failed: " + sensors::failure_text(f);
        tell("Sensor " + std::to_string(f.number) +
             " not commissioned: " + sensors::failure_text(f));
        // Number, address and all quantities stay blank. A type with 3 quantities gives 3 + 2 = 5
        // empty cells, so the outcome lands in the sixth, under its heading.
        std::vector<std::string> cells(type_.quantities.size() + 2);
        cells.push_back(outcome);
        // The report row is given address 0 and no values; the outcome text carries what is known
        // of the failure.
        add_row(cells, 0, {}, outcome);
    }
    void waiting_for_removal(int number) override {
        tell("Remove sensor " + std::to_string(number) + ", then connect the next one");
    }

  private:
    void message(const std::string& text) { session_.message_box_append((text + "\n").c_str()); }
    // The status line holds only the latest text, while the message box gathers them all.
    void tell(const std::string& text) {
        show_status(session_, text);
        message(text);
    }
    void add_row(const std::vector<std::string>& cells, int address,
                 const std::vector<sensors::QuantityValue>& values, const std::string& outcome) {
        // Table and CSV grow together, one row each for every sensor. The cells keep the outcome
        // in CP1252 for the panel, the CSV gets it as UTF-8, and the time is that of adding the
        // row.
        ui::append_table_row(session_.panels.commission, res::COMMISSION_TABLE, cells);
        session_.commission.csv += sensors::report_row(
            sensors::report_time(std::chrono::system_clock::now()), session_.commission.port, type_,
            address, values, text::cp1252_to_utf8(outcome));
    }

    Session& session_;
    const sensors::SensorType& type_;
};

bool load_panel(Session& session) {
    // Handle 0 means not loaded yet. Later calls return here, so the panel keeps its settings and
    // the table of the last run.
    if (session.panels.commission != 0) {
        return true;
    }
    const int handle = LoadPanelAnsi(0, session.resource_file.c_str(), res::COMMISSION_PANEL);
    // A negative handle is an error code. The session's handle stays 0 then, so the next attempt
    // loads again.
    if (handle < 0) {
        session.message_box_replace(
            (kCannotLoadText + session.resource_file + " (error " + std::to_string(handle) + ")\n")
                .c_str());
        return false;
    }
    session.panels.commission = handle;
    // Lets the Esc key work the Cancel button.
    SetCtrlAttributeAnsi(handle, res::COMMISSION_CANCEL_BUTTON, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        const ui::Panel* p = ui::find_panel(handle);
        const ui::Control* ring = p->find(res::COMMISSION_TYPE_RING);
        for (std::size_t i = 0; i < ring->items.size(); ++i) {
            // Matched by value and not by position, so the ring may list the types in another
            // order than sensor_types(). A type without an entry in the ring gets no tooltip.
            if (ring->items[i].value == app::ring_value_of(type)) {
                ui::set_list_item_tooltip(handle, res::COMMISSION_TYPE_RING, static_cast<int>(i),
                                          std::string(type.name) + ": " + type.measures);
            }
        }
    }
    // Brings the buttons into their idle state: Cancel is dimmed, and so are the save buttons
    // while there is no report.
    set_running(session, false);
    return true;
}

// The run itself, as the session's operation; true when every sensor asked for was done.
bool run(Session& session, const sensors::SensorType& type, int port) {
    const int panel = session.panels.commission;
    sensors::CommissionSettings settings;
    // Parity and timeout come from the same function that address programming uses, so a run talks
    // to the line with the same settings.
    const modbus::LineSettings line = modbus_line(session, port);
    settings.port = port;
    settings.parity = line.parity;
    settings.timeout = line.timeout;
    settings.type = &type;
    settings.first = value_of(panel, res::COMMISSION_FIRST_ADDRESS);
    settings.count = value_of(panel, res::COMMISSION_COUNT);
    settings.factory = value_of(panel, res::COMMISSION_FACTORY_ADDRESS);
    // Recorded before the engine starts, so the report of a cancelled run can still say how many
    // sensors were asked for.
    session.commission.count = settings.count;

    WindowNarrator narrator(session, type);
    // The stop token belongs to session.operation, the same object that hide_commission_panel asks
    // to cancel.
    const sensors::CommissionSummary summary =
        sensors::commission(settings, narrator, session.operation.stop_token());

    std::string end = std::to_string(summary.commissioned) + " of " +
                      std::to_string(settings.count) + " sensors commissioned";
    if (summary.failures > 0) {
        end += ", " + std::to_string(summary.failures) + " failed";
    }
    // An error takes precedence over a stop. A cancelled run may end as "Cancelled: 2 of 4 sensors
    // commissioned, 1 failed"; with an error the line starts with "Stopped: " and the reason
    // instead.
    if (!summary.error.empty()) {
        end = "Stopped: " + summary.error + ". " + end;
    } else if (summary.stopped) {
        end = "Cancelled: " + end;
    }
    show_status(session, end);
    session.message_box_append((end + "\n").c_str());
    // Failures alone do not spoil the result: 4 of 4 commissioned is a success even if another
    // sensor failed on the way.
    return summary.commissioned == settings.count;
}

}  // namespace

// The heading lines come from the record, the columns and rows from the table on the panel, so the
// page shows the same cells as the window.
ui::PrintedReport commission_report(const Session& session) {
    const CommissionRecord& record = session.commission;
    ui::PrintedReport report;
    report.title = kReportTitle;
    // The device name is put in brackets only when there is one: port 3 without a name gives
    // "Port: COM3".
    report.lines = {
        "Date: " + record.started,
        "Port: COM" + std::to_string(record.port) +
            (record.device.empty() ? "" : " (" + text::utf8_to_cp1252(record.device) + ")"),
        "Sensor type: " + record.type,
        "Sensors commissioned: " + std::to_string(record.commissioned) + " of " +
            std::to_string(record.count),
    };
    // Without the panel or its table the report still has its title, heading lines and signature
    // lines, only no rows.
    if (const ui::Panel* p = ui::find_panel(session.panels.commission)) {
        if (const ui::Control* table = p->find(res::COMMISSION_TABLE)) {
            report.columns = table->columns;
            report.rows = table->rows;
        }
    }
    report.signature_lines = {"Name", "Signature"};
    return report;
}

bool write_commission_csv(const Session& session, const std::string& path) {
    // Binary mode writes the line ends just as they stand in the CSV text; text mode on Windows
    // would turn each LF into CR LF. An existing file is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << session.commission.csv;
    // Closing flushes what is still buffered, so a write error may show only now. That is why the
    // stream is tested after the close.
    out.close();
    return static_cast<bool>(out);
}

void register_commission_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("show_commission_panel", show_commission_panel);
    registry.add_control("start_commissioning", start_commissioning);
    registry.add_control("save_commission_csv", save_commission_csv);
    registry.add_control("save_commission_pdf", save_commission_pdf);
    registry.add_control("hide_commission_panel", hide_commission_panel);
}

}  // namespace app

int show_commission_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    if (!app::load_panel(session)) {
        return 0;
    }
    // The type the technician works with in the main window is the likely one.
    if (!session.operation.busy()) {
        int type = 0;
        // The ring is changed only when the read succeeds and the value belongs to a known type;
        // otherwise it keeps its last choice. The busy test above also keeps the type of a run in
        // progress on display.
        if (GetCtrlValAnsi(session.panels.main, res::MAIN_SENSOR_TYPE_RING, &type) == 0 &&
            app::find_type_by_ring(type) != nullptr) {
            SetCtrlValAnsi(session.panels.commission, res::COMMISSION_TYPE_RING, type);
        }
    }
    DisplayPanel(session.panels.commission);
    return 0;
}

int start_commissioning(int /*panel*/, int /*control*/, int event, void* callback_data,
                        int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    // Another operation holds the line: nothing queues behind it.
    if (session.operation.busy()) {
        return 0;
    }
    const sensors::SensorType* type = app::chosen_type(session);
    const FieldNumber port = parse_comport_field(session);
    // Checked before the record is reset, so a wrong field leaves the last report in place, still
    // ready to be saved. If type and port are both unusable, the port's error is the one shown.
    if (type == nullptr || !port.value) {
        const std::string why = port.error != nullptr ? port.error : "Error: no sensor type\n";
        // The status text takes only the first line. Without a line break, find() returns npos and
        // substr() keeps the whole text.
        app::show_status(session, why.substr(0, why.find('\n')));
        session.message_box_replace(why.c_str());
        return 0;
    }
    app::CommissionRecord& record = session.commission;
    // Drops everything of the previous run, its CSV text and count included; from here on its
    // report can no longer be saved.
    record = app::CommissionRecord{};
    record.type = type->name;
    record.port = *port.value;
    record.device = app::device_behind(*port.value);
    record.started = sensors::report_time(std::chrono::system_clock::now());
    // The CSV starts as the header alone, and the narrator appends a row for each sensor.
    record.csv = sensors::report_header(*type);
    // The columns depend on the type's quantities, so they are set for each run before the first
    // row is added.
    ui::set_table_columns(session.panels.commission, res::COMMISSION_TABLE,
                          app::table_headings(*type));
    session.message_box_clear();
    app::set_running(session, true);
    // True only around a run of this window. The hide callback can come in while the run goes on
    // and reads the flag then.
    record.running = true;
    // The lambda holds locals by reference, and the lines below treat the run as over, so
    // run_operation must not return before the lambda has finished.
    app::run_operation(
        session, std::string("Commission ") + type->name + " on COM" + std::to_string(*port.value),
        [&] { return app::run(session, *type, *port.value); });
    record.running = false;
    // Comes after the run so that the save buttons follow the CSV text as it now stands.
    app::set_running(session, false);
    return 0;
}

int save_commission_csv(int /*panel*/, int /*control*/, int event, void* callback_data,
                        int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::save_report(app::session_of(callback_data), app::kCsvFileName, "Save report as CSV",
                         [](const app::Session& session, const std::string& path) {
                             return app::write_commission_csv(session, path);
                         });
    }
    return 0;
}

int save_commission_pdf(int /*panel*/, int /*control*/, int event, void* callback_data,
                        int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::save_report(app::session_of(callback_data), app::kPdfFileName, "Save report as PDF",
                         [](const app::Session& session, const std::string& path) {
                             // Put together at the moment of saving from the record and the
                             // table's present rows, whereas the CSV text was gathered during the
                             // run.
                             return ui::write_pdf(path, app::commission_report(session));
                         });
    }
    return 0;
}

int hide_commission_panel(int /*panel*/, int /*control*/, int event, void* callback_data,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        app::Session& session = app::session_of(callback_data);
        // Only a run of this window: an operation of the main window goes on.
        if (session.commission.running) {
            // This only asks for the cancel. The panel is hidden at once, and start_commissioning
            // restores the buttons when the run has ended.
            session.operation.request_cancel();
        }
        // The panel stays loaded, so the next opening shows the same table and settings again.
        HidePanel(session.panels.commission);
    }
    return 0;
}
