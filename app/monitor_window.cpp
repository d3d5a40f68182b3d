/*
 * Runs the Monitor window, which samples a sensor's quantities at an interval and shows them in a
 * chart and counters. Opening it from a sensor's panel loads the window once and fits it to that
 * sensor type; Start runs the sampling as the session's operation, and WindowObserver takes in
 * each sample. The MonitorWindow held by the session is the shared state: its quantities and rows
 * are kept after a run for the CSV export. Its running flag decides which callbacks may act, and
 * stopping goes through the operation's cancel.
 */
#include "app/monitor_window.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "app/main_fields.h"
#include "app/narration.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "modbus/master.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/monitor.h"
#include "sensors/sample_record.h"

namespace app {
namespace {

constexpr const char* kCsvFileName = "fieldprobe-monitor.csv";
// The quantity list's first item samples every quantity of the sensor.
constexpr int kAllQuantities = 0;

// The controls that would change or export a run while it goes on.
constexpr int kIdleOnlyControls[] = {res::MONITOR_INTERVAL, res::MONITOR_QUANTITY_LIST,
                                     res::MONITOR_START_BUTTON, res::MONITOR_EXPORT_BUTTON};

// Callers get null both before the first opening and while no panel handle is set, so one null
// check covers the two.
MonitorWindow* window_of(Session& session) {
    return session.monitor != nullptr && session.monitor->panel != 0 ? session.monitor.get()
                                                                     : nullptr;
}

// "Temperature (\xB0C)"; a quantity whose unit is its own name ("Counts") or that has none
// goes by its label alone.
std::string with_unit(const sensors::Quantity& q) {
    if (*q.unit == '\0' || sensors::same_name(q.unit, q.label)) {
        return q.label;
    }
    return std::string(q.label) + " (" + q.unit + ")";
}

void set_text(int panel, int control, const std::string& text) {
    SetCtrlAttributeAnsi(panel, control, ATTR_LABEL_TEXT, text.c_str());
}

// Stop is dimmed exactly when the other controls are not, so each call sets both sides together.
void show_running(const MonitorWindow& w, bool running) {
    for (int control : kIdleOnlyControls) {
        SetCtrlAttributeAnsi(w.panel, control, ATTR_DIMMED, running ? 1 : 0);
    }
    SetCtrlAttributeAnsi(w.panel, res::MONITOR_STOP_BUTTON, ATTR_DIMMED, running ? 0 : 1);
}

// "no reply: 3, bad CRC: 1"; empty when no read failed.
std::string failures_by_outcome(const sensors::MonitorTally& tally) {
    std::string text;
    for (const auto& [outcome, n] : tally.reads) {
        // A Reading made from the outcome alone is asked whether that outcome carries a value,
        // which keeps this list in step with the rule the samples themselves follow.
        if (!sensors::Reading{outcome}.has_value()) {
            text += (text.empty() ? "" : ", ") + std::string(modbus::to_string(outcome)) + ": " +
                    std::to_string(n);
        }
    }
    return text;
}

std::string rate_text(double rate) {
    // Slow rates keep three significant digits: one sample a minute reads 0.0167, where two
    // decimals would give 0.02.
    return rate >= 1 ? fmt::format("{:.2f} samples per second", rate)
                     : fmt::format("{:.3g} samples per second", rate);
}

void show_counters(const MonitorWindow& w, const sensors::MonitorTally& tally) {
    set_text(w.panel, res::MONITOR_SAMPLES_TEXT, "Samples: " + std::to_string(tally.samples));
    set_text(w.panel, res::MONITOR_GOOD_TEXT, "Good reads: " + std::to_string(tally.good_reads()));
    const std::string by_outcome = failures_by_outcome(tally);
    set_text(w.panel, res::MONITOR_FAILED_TEXT,
             "Failed reads: " + std::to_string(tally.failed_reads()) +
                 (by_outcome.empty() ? "" : " (" + by_outcome + ")"));
}

// Fills the window for a sensor type: its quantities to choose from, and a chart and counters
// that start empty.
void show_type(MonitorWindow& w, const sensors::SensorType& type) {
    w.type = &type;
    // Dropping the quantities and rows of the former sensor also makes the export answer "Nothing
    // to export yet" until a run has started for this one.
    w.quantities.clear();
    w.rows.clear();
    SetPanelAttributeAnsi(w.panel, ATTR_TITLE, (std::string("Monitor: ") + type.name).c_str());
    DeleteListItem(w.panel, res::MONITOR_QUANTITY_LIST, 0, -1);
    InsertListItemAnsi(w.panel, res::MONITOR_QUANTITY_LIST, -1, "All quantities", kAllQuantities);
    int value = kAllQuantities;
    for (const sensors::Quantity& q : type.quantities) {
        // Item values count from 1 in the order of type.quantities, because 0 stands for all of
        // them; chosen_quantities relies on this numbering.
        InsertListItemAnsi(w.panel, res::MONITOR_QUANTITY_LIST, -1, with_unit(q).c_str(), ++value);
    }
    SetCtrlValAnsi(w.panel, res::MONITOR_QUANTITY_LIST, kAllQuantities);
    ClearChart(w.panel, res::MONITOR_CHART);
    show_counters(w, {});
    set_text(w.panel, res::MONITOR_STATUS_TEXT, "");
    show_running(w, false);
}

// The quantities the list asks for, in the order of the panel.
std::vector<const sensors::Quantity*> chosen_quantities(const MonitorWindow& w) {
    int choice = kAllQuantities;
    GetCtrlValAnsi(w.panel, res::MONITOR_QUANTITY_LIST, &choice);
    std::vector<const sensors::Quantity*> quantities;
    for (std::size_t i = 0; i < w.type->quantities.size(); ++i) {
        // An item's value is its index plus one, so choice 2 picks quantities[1] alone, while
        // kAllQuantities lets every index through.
        if (choice == kAllQuantities || choice == static_cast<int>(i) + 1) {
            quantities.push_back(&w.type->quantities[i]);
        }
    }
    return quantities;
}

// One line per quantity, on the one value axis: its title names every unit it carries.
void start_chart(const MonitorWindow& w) {
    ClearChart(w.panel, res::MONITOR_CHART);
    std::string units;
    std::set<std::string> seen;
    for (const sensors::Quantity* q : w.quantities) {
        // Series are added in the order of w.quantities, and the observer later uses the same
        // index as the series number, so the two orders must stay alike.
        AddChartSeriesAnsi(w.panel, res::MONITOR_CHART, with_unit(*q).c_str());
        // Each unit enters the title once, at its first use: quantities in V, A and V give "V, A".
        // With no unit at all the title is "Value".
        if (*q->unit != '\0' && seen.insert(q->unit).second) {
            units += (units.empty() ? "" : ", ") + std::string(q->unit);
        }
    }
    SetCtrlAttributeAnsi(w.panel, res::MONITOR_CHART, ATTR_VALUE_AXIS_TITLE,
                         units.empty() ? "Value" : units.c_str());
}

// Takes each sample into the chart, the counters and the CSV rows as it comes, and tells the
// message box when the line goes and comes back.
class WindowObserver : public sensors::MonitorObserver {
  public:
    WindowObserver(Session& session, MonitorWindow& w, int port)
        : session_(session), w_(w), port_(port) {}

    void sample(const sensors::Sample& s) override {
        // The row is built over the same w_.quantities that the export's header uses, so the
        // columns agree.
        w_.rows += sensors::csv_row(s, w_.quantities);
        const double time = std::chrono::duration<double>(s.time.time_since_epoch()).count();
        // Index i stands for the reading, its quantity and its chart series at once; the double
        // bound keeps it inside both lists if their lengths differ.
        for (std::size_t i = 0; i < s.readings.size() && i < w_.quantities.size(); ++i) {
            const sensors::Reading& r = s.readings[i];
            // Failed reads are counted here as well but add no point to the chart, so they show
            // only in the counters and the CSV rows.
            ++tally_.reads[r.outcome];
            if (r.has_value()) {
                AddChartPoint(w_.panel, res::MONITOR_CHART, static_cast<int>(i), time,
                              sensors::scaled_value(*w_.quantities[i], r.raw));
            }
        }
        // The first sample's time is the start of the span, so the span is zero for that sample
        // and a rate is shown only from the second on.
        if (tally_.samples == 0) {
            first_ = s.time;
        }
        ++tally_.samples;
        tally_.samples_with_value += s.any_value() ? 1 : 0;
        tally_.span = s.time - first_;
        show_counters(w_, tally_);
        // Samples may still arrive while the line is down; the check on lost_ keeps the rate from
        // overwriting the "Line lost" status.
        if (!lost_ && tally_.samples > 1) {
            set_text(w_.panel, res::MONITOR_STATUS_TEXT, rate_text(tally_.rate()));
        }
    }

    void line_lost(const modbus::Result& result) override {
        lost_ = true;
        // A port that did not open has a reason text of its own; other failures are named by their
        // outcome.
        const std::string why =
            result.outcome == modbus::Outcome::kCannotOpen
                ? "the port did not open: " + result.open_reason
                : std::string("the line failed (") + modbus::to_string(result.outcome) + ")";
        const std::string text =
            "COM" + std::to_string(port_) + ": " + why + "; trying again once a second.";
        session_.message_box_append((text + "\n").c_str());
        set_text(w_.panel, res::MONITOR_STATUS_TEXT, "Line lost; trying again once a second.");
    }

    void line_back() override {
        lost_ = false;
        session_.message_box_append(
            ("COM" + std::to_string(port_) + " is back; sampling goes on.\n").c_str());
        set_text(w_.panel, res::MONITOR_STATUS_TEXT, "Line back.");
    }

  private:
    Session& session_;
    MonitorWindow& w_;
    int port_;
    sensors::MonitorTally tally_;
    std::chrono::system_clock::time_point first_;
    bool lost_ = false;
};

std::string summary_text(const sensors::MonitorTally& tally) {
    std::string text = "Samples: " + std::to_string(tally.samples);
    // A rate needs the time between two samples, so a run of one sample, or none, is summed up
    // without it.
    if (tally.samples > 1) {
        text += ", " + rate_text(tally.rate());
    }
    text += "\nGood reads: " + std::to_string(tally.good_reads()) +
            "\nFailed reads: " + std::to_string(tally.failed_reads());
    const std::string by_outcome = failures_by_outcome(tally);
    return text + (by_outcome.empty() ? "" : " (" + by_outcome + ")") + "\n";
}

// The body of the operation: true when a sample had a value, as `fieldprobe watch` exits 0.
bool run(Session& session, MonitorWindow& w) {
    session.message_box_replace(
        (std::string("Monitoring the ") + w.type->name + ": " + w.type->measures + "\n").c_str());
    const FieldNumber port = parse_comport_field(session);
    const FieldNumber address = parse_modbus_address_field(session);
    // Both fields must hold a usable number before anything of the last run is cleared, so a
    // refused start leaves its chart, rows and export as they were. When both are bad, the port's
    // error is the one shown.
    if (!port.value || !address.value) {
        session.message_box_append(!port.value ? port.error : address.error);
        set_text(w.panel, res::MONITOR_STATUS_TEXT, "Not started: see the message box.");
        return false;
    }
    int interval = 1;
    GetCtrlValAnsi(w.panel, res::MONITOR_INTERVAL, &interval);
    sensors::MonitorSettings settings;
    settings.line = modbus_line(session, *port.value);
    settings.address = static_cast<unsigned>(*address.value);
    settings.quantities = chosen_quantities(w);
    settings.interval = sensors::Seconds(interval);
    // Quantities and rows are renewed together: the export joins a header made from the one to the
    // lines of the other, and a mismatch would put values under the wrong names.
    w.quantities = settings.quantities;
    w.rows.clear();
    start_chart(w);
    show_counters(w, {});
    set_text(w.panel, res::MONITOR_STATUS_TEXT, "Sampling...");
    session.message_box_append(("Address " + std::to_string(*address.value) + " on COM" +
                                std::to_string(*port.value) + ", a sample every " +
                                std::to_string(interval) + " s.\n")
                                   .c_str());

    WindowObserver observer(session, w, *port.value);
    // Must be set before run_monitor, which returns only at the end of the run: until then
    // stop_run acts only if the flag is set, and Start, the export and opening for another sensor
    // hold back because of it.
    w.running = true;
    show_running(w, true);
    // This tally comes from run_monitor and is separate from the observer's own; the closing
    // counters, status and summary are taken from it.
    const sensors::MonitorTally tally =
        sensors::run_monitor(settings, observer, session.operation.stop_token());
    w.running = false;
    show_running(w, false);

    show_counters(w, tally);
    set_text(w.panel, res::MONITOR_STATUS_TEXT,
             tally.samples > 1 ? "Stopped; " + rate_text(tally.rate()) + "." : "Stopped.");
    session.message_box_append(("\n" + summary_text(tally)).c_str());
    return tally.samples_with_value > 0;
}

int open_monitor(int panel, int /*control*/, int event, void* callback_data, int /*event_data1*/,
                 int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    Session& session = session_of(callback_data);
    const sensors::SensorType* type = nullptr;
    // The panel that holds the clicked button tells the sensor type: the type whose loaded panel
    // has this handle is the one to monitor.
    for (const sensors::SensorType& t : sensors::sensor_types()) {
        if (session.panels.by_resource(app::panel_of(t)) == panel) {
            type = &t;
        }
    }
    // During a run the window is neither refitted nor shown again, since show_type would clear the
    // quantities and rows the observer is using.
    if (type == nullptr || (session.monitor != nullptr && session.monitor->running)) {
        return 0;
    }
    if (window_of(session) == nullptr) {
        const int handle = LoadPanelAnsi(0, session.resource_file.c_str(), res::MONITOR_PANEL);
        // A negative handle is an error code. The MonitorWindow is created only after a successful
        // load, so a failed one leaves no half-made window and the next click tries again.
        if (handle < 0) {
            session.message_box_replace(("Error: the Monitor window cannot be loaded from " +
                                         session.resource_file + " (error " +
                                         std::to_string(handle) + ").\n")
                                            .c_str());
            return 0;
        }
        session.monitor = std::make_shared<MonitorWindow>();
        session.monitor->panel = handle;
    }
    MonitorWindow& w = *session.monitor;
    // Another sensor's window starts afresh; the same sensor's keeps its last run to export.
    if (w.type != type) {
        show_type(w, *type);
    }
    DisplayPanel(w.panel);
    return 0;
}

int monitor_start(int /*panel*/, int /*control*/, int event, void* callback_data,
                  int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    Session& session = session_of(callback_data);
    MonitorWindow* w = window_of(session);
    // A second Start during a run would clear the rows being collected, so it is ignored here
    // before an operation is asked for.
    if (w == nullptr || w->type == nullptr || w->running) {
        return 0;
    }
    run_operation(session, std::string("Monitor (") + w->type->name + ")",
                  [&session, w] { return run(session, *w); });
    return 0;
}

// Ends a run through the operation's cancel: an exchange waiting for a silent sensor ends
// within one slice of its wait, not at its time-out.
void stop_run(Session& session) {
    // The session's operation is shared with other work, so cancel is requested only while the
    // monitor itself runs; otherwise closing this window could cancel somebody else's operation.
    if (const MonitorWindow* w = window_of(session); w != nullptr && w->running) {
        session.operation.request_cancel();
    }
}

int monitor_stop(int /*panel*/, int /*control*/, int event, void* callback_data,
                 int /*event_data1*/, int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        stop_run(session_of(callback_data));
    }
    return 0;
}

int monitor_close(int panel, int /*control*/, int event, void* callback_data, int /*event_data1*/,
                  int /*event_data2*/) {
    if (event == EVENT_COMMIT) {
        stop_run(session_of(callback_data));
        // The cancel is only a request, and run() still writes its last status and counters to
        // this panel afterwards. Hiding keeps the panel loaded, so the handle stays valid for that
        // and for the next opening.
        HidePanel(panel);
    }
    return 0;
}

// The window's frame closed it: a run must not go on unseen, holding the port.
int monitor_panel_callback(int /*panel*/, int event, void* callback_data, int /*event_data1*/,
                           int /*event_data2*/) {
    if (event == EVENT_CLOSE) {
        stop_run(session_of(callback_data));
    }
    return 0;
}

int monitor_export_csv(int /*panel*/, int /*control*/, int event, void* callback_data,
                       int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    Session& session = session_of(callback_data);
    MonitorWindow* w = window_of(session);
    // During a run the rows are still growing, so the export waits until it has ended.
    if (w == nullptr || w->running) {
        return 0;
    }
    // Quantities are set when a run starts, so empty means no run for this sensor yet. A run
    // stopped before its first sample can still be exported and gives the header alone.
    if (w->quantities.empty()) {
        set_text(w->panel, res::MONITOR_STATUS_TEXT, "Nothing to export yet: Start a run first.");
        return 0;
    }
    char path[4096];
    // Any result but 1 leaves without reading path, which has not been initialised here.
    if (FileSelectPopupAnsi(kCsvFileName, "Export CSV", path, sizeof path) != 1) {
        return 0;
    }
    if (!write_monitor_csv(session, path)) {
        set_text(w->panel, res::MONITOR_STATUS_TEXT, "The CSV file could not be written.");
        session.message_box_replace(
            ("Error: the CSV file could not be written to " + std::string(path) + "\n").c_str());
    } else {
        set_text(w->panel, res::MONITOR_STATUS_TEXT, "Exported.");
    }
    return 0;
}

}  // namespace

int monitor_panel(const Session& session) {
    return session.monitor != nullptr ? session.monitor->panel : 0;
}

bool write_monitor_csv(const Session& session, const std::string& path) {
    if (session.monitor == nullptr || session.monitor->quantities.empty()) {
        return false;
    }
    // Binary mode writes the line ends just as the header and rows hold them, with no translation
    // by the platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << sensors::csv_header(session.monitor->quantities) << session.monitor->rows;
    // Closing flushes what is still buffered, and a failure there sets the stream's state; testing
    // before the close could report success for a file cut short. A file that did not open also
    // ends as false here.
    out.close();
    return static_cast<bool>(out);
}

void register_monitor_window_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("open_monitor", open_monitor);
    registry.add_control("monitor_start", monitor_start);
    registry.add_control("monitor_stop", monitor_stop);
    registry.add_control("monitor_close", monitor_close);
    registry.add_control("monitor_export_csv", monitor_export_csv);
    // The panel callback is registered for EVENT_CLOSE, the one event it acts on.
    registry.add_panel("monitor_panel_callback", monitor_panel_callback, EVENT_CLOSE);
}

}  // namespace app
