/*
 * Samples one sensor's quantities through run_monitor and turns every sample into chart points,
 * latest values, counters and a CSV row kept for export. start() hands run() to the session as its
 * operation; run() reads the port and address fields, rebuilds the view and then stays inside the
 * engine, which calls the Observer back as samples come. The Observer stores the row and passes
 * the sample to add_sample(), which extends the lines and refits the axes. quantities_, lines_ and
 * a sample's readings must keep one order during a run, since they are matched by index. stop()
 * just requests the cancel; running_ falls and the totals appear once the engine has returned.
 */
#include "console/monitor_window.h"

#include <fmt/format.h>

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include "app/main_fields.h"
#include "app/narration.h"
#include "app/operation.h"
#include "app/session.h"
#include "console/window_keys.h"
#include "modbus/master.h"
#include "platform/text/cp1252.h"
#include "platform/ui/qt/qt_text.h"
#include "sensors/sample_record.h"

namespace console {
namespace {

// Joined to the current directory as the name the export dialog proposes; the user can choose
// another.
constexpr const char* kCsvFileName = "fieldprobe-monitor.csv";
// The choice's first item samples every quantity of the sensor.
constexpr int kAllQuantities = 0;
// What a quantity shows before its first read.
constexpr const char* kNoValue = "\u2014";
// A run's first seconds still get a time axis this long, so the first points do not sit at its
// two ends.
constexpr double kShortestTimeSpanMs = 10'000;
// Beyond this the time labels carry the day: on a run of days, 10:00 alone would name more than
// one morning.
constexpr double kLongTimeSpanMs = 20.0 * 3600 * 1000;
// In pixels, on all four sides of a chart. fit_axes() adds a chart's indent to the left one.
constexpr int kChartMargin = 2;
// About this many value ticks on a chart: a small chart of four stays readable.
constexpr double kValueTicks = 4;

// Eleven colours told apart at a glance (a QD8 has eleven quantities), each line its own in the
// whole window, so that the latest values' swatches name one line each.
constexpr QRgb kLineColours[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b,
                                 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf, 0x000000};

// "Temperature (\xB0C)"; a quantity whose unit is its own name ("Counts") or that has none goes
// by its label alone.
std::string with_unit(const sensors::Quantity& q) {
    // The unit is dereferenced, so a quantity without one must carry an empty string, not a null
    // pointer.
    if (*q.unit == '\0' || sensors::same_name(q.unit, q.label)) {
        return q.label;
    }
    return std::string(q.label) + " (" + q.unit + ")";
}

// The lines one chart holds: those of one unit; a quantity without one (a relative
// permittivity) has a chart of its own.
std::string scale_of(const sensors::Quantity& q) {
    return *q.unit != '\0' ? q.unit : q.label;
}

// Its value axis's title: the unit. A label in its place would be cut short on a small chart.
std::string scale_title(const sensors::Quantity& q) {
    return *q.unit != '\0' ? q.unit : "(no unit)";
}

// "22.06 \xB0C".
std::string value_text(const sensors::Quantity& q, unsigned raw) {
    const std::string value = sensors::format_value(q, raw);
    return *q.unit != '\0' ? value + " " + q.unit : value;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `at_least`.
double round_step(double at_least) {
    // The argument must be above zero, as the logarithm has no finite value otherwise; fit_axes()
    // ensures it by widening a flat range first. For 0.3 the power is 0.1, and 0.1 and 0.2 are too
    // small, so the step is 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(at_least)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= at_least) {
            return m * power;
        }
    }
    // Reached when even 5 times the power is too small: 7 has power 1 and gets 10.
    return 10 * power;
}

// Whole milliseconds since the epoch, as a double because chart points hold doubles. Present-day
// values are near 1.7e12, far below 2^53, so none is rounded.
double milliseconds_of(std::chrono::system_clock::time_point time) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// fromMSecsSinceEpoch yields local time by default, which is what the axes and the last sample's
// label show.
QDateTime local_time(double ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

// "no reply: 3, bad CRC: 1"; empty when no read failed.
std::string failures_by_outcome(const sensors::MonitorTally& tally) {
    // The tally counts good outcomes too. A Reading made from the outcome alone tells which are
    // failures, so the rule for a good read stays with Reading.
    std::string text;
    for (const auto& [outcome, n] : tally.reads) {
        if (!sensors::Reading{outcome}.has_value()) {
            text += (text.empty() ? "" : ", ") + std::string(modbus::to_string(outcome)) + ": " +
                    std::to_string(n);
        }
    }
    return text;
}

std::string rate_text(double rate) {
    return rate >= 1 ? fmt::format("{:.2f} samples per second", rate)
                     : fmt::format("{:.3g} samples per second", rate);
}

// The closing lines for the message box. The rate is left out below two samples, because a single
// sample spans no time.
std::string summary_text(const sensors::MonitorTally& tally) {
    std::string text = "Samples: " + std::to_string(tally.samples);
    if (tally.samples > 1) {
        text += ", " + rate_text(tally.rate());
    }
    text += "\nGood reads: " + std::to_string(tally.good_reads()) +
            "\nFailed reads: " + std::to_string(tally.failed_reads());
    const std::string by_outcome = failures_by_outcome(tally);
    return text + (by_outcome.empty() ? "" : " (" + by_outcome + ")") + "\n";
}

std::string samples_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples");
}

// The label has no parent yet; the caller must put it in a layout, whose widget then owns it.
QLabel* swatch(QColor colour, int side) {
    QPixmap square(side, side);
    square.fill(colour);
    auto* label = new QLabel;
    label->setPixmap(square);
    return label;
}

}  // namespace

// One chart per unit, all over the same stretch of time.
struct MonitorWindow::Chart {
    // The view owns the chart, and the chart owns its axes and series, so these four pointers own
    // nothing. Deleting the view frees them all, after which this struct must not be used.
    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QDateTimeAxis* time = nullptr;
    QValueAxis* values = nullptr;
    // What its lines span, for the value axis.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    // Added to its left margin so that its plot starts where the others' do: the time of day
    // then stands at the same place in every chart whatever width its value labels take.
    int indent = 0;
    int label_width = 0;  // of its widest value label now

    // The span starts inverted, low at the largest double and high at the lowest, so it reads as
    // empty until take() has had one value, and that first value sets both ends.
    [[nodiscard]] bool empty() const { return low > high; }
    void forget_span() {
        low = std::numeric_limits<double>::max();
        high = std::numeric_limits<double>::lowest();
    }
    void take(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// A quantity's line: pieces of one colour, a new piece after every failed read, so that an
// outage is a gap and not a straight stroke across it. (Qt Charts draws over a NaN point rather
// than break the line there.)
struct MonitorWindow::Line {
    // Points into the sensor type's own list of quantities, which must therefore outlive the line.
    const sensors::Quantity* quantity = nullptr;
    QColor colour;
    Chart* chart = nullptr;
    // Owned by the chart they were added to; a piece taken out of the chart has to be deleted by
    // hand.
    std::vector<QLineSeries*> pieces;  // oldest first
    bool open = false;                 // the last read was good: the next point extends it
    std::size_t points = 0;            // in all its pieces
    // Belongs to values_box_ and goes with it when build_view() replaces that box.
    QLabel* latest = nullptr;
};

// Takes each sample into the window as it comes, and tells the message box when the line goes
// and comes back.
class MonitorWindow::Observer : public sensors::MonitorObserver {
  public:
    // Lives on run()'s stack for one run, so the tally starts from zero each time. The port number
    // is kept for the messages alone.
    Observer(MonitorWindow& window, int port) : w_(window), port_(port) {}

    // The row is stored before anything is drawn, and unlike the chart points it is not trimmed
    // later. csv_row gets quantities_, the same list the header is written from, so the columns
    // line up.
    void sample(const sensors::Sample& s) override {
        w_.rows_ += sensors::csv_row(s, w_.quantities_);
        ++w_.samples_;
        // Counts readings, not samples: a sample of three quantities adds three to the reads and
        // one to the samples.
        for (const sensors::Reading& r : s.readings) {
            ++tally_.reads[r.outcome];
        }
        // The span runs from the first sample's time, so it is zero for that sample and a rate is
        // shown from the second on.
        if (tally_.samples == 0) {
            first_ = s.time;
        }
        ++tally_.samples;
        tally_.samples_with_value += s.any_value() ? 1 : 0;
        tally_.span = s.time - first_;
        w_.add_sample(s);
        w_.show_counters(tally_);
        // While the line is lost the failing samples still arrive here; without this test their
        // rate would overwrite the notice that the line is lost.
        if (!lost_ && tally_.samples > 1) {
            w_.set_status(QString::fromStdString(rate_text(tally_.rate())));
        }
    }

    // A port that did not open has a reason of its own to quote; other outcomes are named by their
    // text.
    void line_lost(const modbus::Result& result) override {
        lost_ = true;
        const std::string why =
            result.outcome == modbus::Outcome::kCannotOpen
                ? "the port did not open: " + result.open_reason
                : std::string("the line failed (") + modbus::to_string(result.outcome) + ")";
        const std::string text =
            "COM" + std::to_string(port_) + ": " + why + "; trying again once a second.";
        w_.session_.message_box_append((text + "\n").c_str());
        w_.set_status("Line lost; trying again once a second.");
    }

    // Clearing the flag lets the next sample put the rate back in the status.
    void line_back() override {
        lost_ = false;
        w_.session_.message_box_append(
            ("COM" + std::to_string(port_) + " is back; sampling goes on.\n").c_str());
        w_.set_status("Line back.");
    }

  private:
    MonitorWindow& w_;
    int port_;
    sensors::MonitorTally tally_;
    std::chrono::system_clock::time_point first_;
    bool lost_ = false;
};

// Qt::Window gives the widget a frame of its own although it has a parent, which still owns it.
MonitorWindow::MonitorWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setWindowTitle("Monitor");

    interval_ = new QSpinBox;
    interval_->setObjectName("interval");
    interval_->setRange(0, 3600);
    interval_->setValue(1);
    interval_->setSuffix(" s");
    interval_->setToolTip(
        "Seconds from the start of one sample to the start of the next; 0 reads back to back");
    choice_ = new QComboBox;
    choice_->setObjectName("quantities");
    auto* form = new QFormLayout;
    form->addRow("Interval:", interval_);
    form->addRow("Quantities:", choice_);

    start_ = new QPushButton("Start");
    start_->setObjectName("start");
    start_->setToolTip("Sample the sensor at the address and COM port of the main window");
    stop_ = new QPushButton("Stop");
    stop_->setObjectName("stop");
    stop_->setToolTip("End the run (Esc)");
    auto* run_buttons = new QHBoxLayout;
    run_buttons->addWidget(start_);
    run_buttons->addWidget(stop_);
    export_ = new QPushButton("Export CSV...");
    export_->setObjectName("export");
    export_->setToolTip(
        "Write every sample of the last run to a CSV file, as fieldprobe watch does");
    close_ = new QPushButton("Close");
    close_->setObjectName("close");

    // Makes a named label whose text wraps, so a long status does not widen the column, and can be
    // selected with the mouse for copying.
    const auto counter = [](const char* name, const char* text) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    samples_text_ = counter("samples", "Samples: 0");
    good_text_ = counter("good_reads", "Good reads: 0");
    failed_text_ = counter("failed_reads", "Failed reads: 0");
    status_text_ = counter("status", "");

    auto* controls = new QVBoxLayout;
    controls->addLayout(form);
    controls->addLayout(run_buttons);
    controls->addWidget(export_);
    controls->addSpacing(fontMetrics().height());
    controls->addWidget(samples_text_);
    controls->addWidget(good_text_);
    controls->addWidget(failed_text_);
    controls->addWidget(status_text_);
    controls->addStretch(1);
    controls->addWidget(close_);

    charts_box_ = new QWidget;
    charts_layout_ = new QVBoxLayout(charts_box_);
    charts_layout_->setContentsMargins(0, 0, 0, 0);

    auto* latest = new QGroupBox("Latest values");
    values_layout_ = new QVBoxLayout(latest);
    last_sample_text_ = counter("last_sample", "");
    values_layout_->addWidget(last_sample_text_);
    values_box_ = new QWidget;
    // An empty placeholder at index 1, between the last sample's time and the stretch.
    // build_view() puts its replacement at that same index, so the order of these three items
    // matters.
    values_layout_->addWidget(values_box_);
    values_layout_->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(controls, 0);
    layout->addWidget(charts_box_, 1);
    layout->addWidget(latest, 0);

    connect(start_, &QPushButton::clicked, this, &MonitorWindow::start);
    connect(stop_, &QPushButton::clicked, this, &MonitorWindow::stop);
    connect(export_, &QPushButton::clicked, this, &MonitorWindow::export_csv);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    // The session outlives the window in the tests; a watcher left behind does nothing.
    session_.operation_watchers.push_back([window = QPointer<MonitorWindow>(this)](bool busy) {
        if (window != nullptr) {
            window->operation_busy_ = busy;
            window->show_controls();
        }
    });
    // The watcher reports changes from now on; an operation already under way has to be asked for
    // here, or Start would be enabled during it.
    operation_busy_ = session_.operation.busy();
    show_controls();

    // Most of the screen: the charts are what the window is for.
    if (const QScreen* s = screen(); s != nullptr) {
        resize(s->availableGeometry().size() * 0.8);
    }
}

// Defined here, where Chart and Line are complete types: the unique_ptr members cannot delete them
// from the header, which just declares them.
MonitorWindow::~MonitorWindow() = default;

bool MonitorWindow::show_type(const sensors::SensorType& type) {
    // The running engine and its Observer use the current quantities and lines, so the type cannot
    // change under them.
    if (running_) {
        return false;
    }
    // Types are told apart by address. Callers must pass the same lasting object each time; a copy
    // would count as another sensor, and its address is kept in type_.
    if (&type == type_) {
        return true;
    }
    if (samples_ > 0 && !exported_) {
        const QString question =
            QString(
                "The samples of the %1 (%2) are not exported. Discard them and monitor the "
                "%3?")
                .arg(ui::to_qt(type_->name), QString::fromStdString(samples_text(samples_)),
                     ui::to_qt(type.name));
        // Cancel is both the default and the escape button, so Enter, Esc or closing the box keeps
        // the samples.
        if (QMessageBox::question(this, "Monitor", question,
                                  QMessageBox::Discard | QMessageBox::Cancel,
                                  QMessageBox::Cancel) != QMessageBox::Discard) {
            return false;
        }
    }
    // Set after the question, which still needs the old type's name.
    type_ = &type;
    // Empty until the next run fills it, which is how write_csv() knows that this type has no run
    // to write.
    quantities_.clear();
    rows_.clear();
    samples_ = 0;
    exported_ = false;
    setWindowTitle(ui::to_qt(std::string("Monitor: ") + type.name));
    choice_->clear();
    choice_->addItem("All quantities", kAllQuantities);
    // Items carry 0 for all and then 1, 2, 3 for the quantities in order, so an item's data is the
    // quantity's index plus one.
    int value = kAllQuantities;
    for (const sensors::Quantity& q : type.quantities) {
        choice_->addItem(ui::to_qt(with_unit(q)), ++value);
    }
    std::vector<const sensors::Quantity*> all;
    for (const sensors::Quantity& q : type.quantities) {
        all.push_back(&q);
    }
    // Draws empty charts for the whole sensor; run() builds them again for the quantities chosen.
    build_view(all);
    show_counters({});
    set_status("");
    show_controls();
    return true;
}

// Uses the same test as the question in show_type(), so both agree on when samples would be lost.
std::string MonitorWindow::unsaved_work() const {
    if (type_ == nullptr || samples_ == 0 || exported_) {
        return {};
    }
    return std::string("the Monitor's samples of the ") + type_->name + " (" +
           samples_text(samples_) + ") are not exported";
}

bool MonitorWindow::write_csv(const std::string& path) const {
    // A run that ended without a sample still has its quantities, so it passes here and yields a
    // file with the header alone.
    if (quantities_.empty()) {
        return false;
    }
    // Binary mode keeps the line ends as the CSV functions made them; text mode on Windows would
    // alter them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << sensors::csv_header(quantities_) << rows_;
    // Closing flushes the last buffer, so a full disk may show up only now. The stream's state is
    // read after it for that reason.
    out.close();
    return static_cast<bool>(out);
}

void MonitorWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // The first Esc ends the run and leaves the window open; the next one closes it.
            if (running_) {
                stop();
            } else {
                close();
            }
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A focused button does what it says; anywhere else Enter starts a run.
            press_focused_button_or(this, start_);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// Hidden, a run would go on unseen, holding the port; its samples stay for the next opening.
void MonitorWindow::closeEvent(QCloseEvent* event) {
    // This asks for the end and does not wait for it. When the close arrives during one of the
    // engine's waits, run() is still on the stack below and finishes after this handler returns,
    // so the window must not be deleted here.
    stop();
    event->accept();
}

void MonitorWindow::start() {
    // Checked here as well as by dimming the button. The session has one operation at a time, so
    // another window's also blocks a start.
    if (type_ == nullptr || running_ || session_.operation.busy()) {
        return;
    }
    app::run_operation(session_, std::string("Monitor (") + type_->name + ")",
                       [this] { return run(); });
    // Start was disabled during the operation, and a disabled button gives up the keyboard focus.
    // With it back, Enter begins the next run.
    start_->setFocus();
}

// Through the operation's cancel: an exchange waiting for a silent sensor ends within one slice
// of its wait, not at its time-out.
void MonitorWindow::stop() {
    // The cancel belongs to the session, not to this window; without the test, closing an idle
    // Monitor would cancel another window's operation.
    if (running_) {
        session_.operation.request_cancel();
    }
}

void MonitorWindow::export_csv() {
    if (running_ || samples_ == 0) {
        return;
    }
    QFileDialog dialog(this, "Export CSV", QDir::current().filePath(kCsvFileName),
                       "CSV files (*.csv);;All files (*)");
    dialog.setObjectName("export_dialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the user types a name without an extension.
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString path = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    if (!write_csv(path.toStdString())) {
        set_status("The CSV file could not be written to " + path + ".");
        // The status label takes Qt text, while the message box gets the path converted to code
        // page 1252.
        session_.message_box_replace(("Error: the CSV file could not be written to " +
                                      text::utf8_to_cp1252(path.toStdString()) + "\n")
                                         .c_str());
        return;
    }
    // Set after a successful write alone, so a failed export leaves the samples counted as
    // unsaved.
    exported_ = true;
    set_status("Exported to " + path + ".");
}

// The body of the operation: true when a sample had a value, as `fieldprobe watch` exits 0.
bool MonitorWindow::run() {
    // Replaces the old text before the fields are parsed, so that a field's error can be appended
    // below this heading.
    session_.message_box_replace(
        (std::string("Monitoring the ") + type_->name + ": " + type_->measures + "\n").c_str());
    const FieldNumber port = parse_comport_field(session_);
    const FieldNumber address = parse_modbus_address_field(session_);
    // Returning here leaves the previous run's rows, charts and exported mark untouched, because
    // they are cleared further down. When both fields are wrong, the port's error is the one
    // shown.
    if (!port.value || !address.value) {
        session_.message_box_append(!port.value ? port.error : address.error);
        set_status("Not started: see the message box.");
        return false;
    }
    const int interval = interval_->value();
    sensors::MonitorSettings settings;
    settings.line = modbus_line(session_, *port.value);
    settings.address = static_cast<unsigned>(*address.value);
    settings.quantities = chosen_quantities();
    settings.interval = sensors::Seconds(interval);
    // One list serves the engine, the CSV columns and build_view(), which is what makes index i
    // the same quantity in a reading, a column and a line.
    quantities_ = settings.quantities;
    rows_.clear();
    samples_ = 0;
    exported_ = false;
    build_view(quantities_);
    show_counters({});
    set_status("Sampling...");
    session_.message_box_append(("Address " + std::to_string(*address.value) + " on COM" +
                                 std::to_string(*port.value) + ", a sample every " +
                                 std::to_string(interval) + " s.\n")
                                    .c_str());

    Observer observer(*this, *port.value);
    // Raised before the controls are refreshed, so Stop is enabled before the engine starts; until
    // then stop() does nothing.
    running_ = true;
    show_controls();
    const sensors::MonitorTally tally =
        sensors::run_monitor(settings, observer, session_.operation.stop_token());
    // Start stays dimmed after this, as it follows operation_busy_, which changes when the
    // session's watcher reports the operation over.
    running_ = false;
    show_controls();

    // The totals now come from the engine's own tally, not from the Observer's.
    show_counters(tally);
    set_status(QString::fromStdString(
        tally.samples > 1 ? "Stopped; " + rate_text(tally.rate()) + "." : "Stopped."));
    session_.message_box_append(("\n" + summary_text(tally)).c_str());
    return tally.samples_with_value > 0;
}

std::vector<const sensors::Quantity*> MonitorWindow::chosen_quantities() const {
    const int choice = choice_->currentData().toInt();
    std::vector<const sensors::Quantity*> quantities;
    for (std::size_t i = 0; i < type_->quantities.size(); ++i) {
        // The third quantity's item carries 3 and matches at i = 2; a choice of 0 takes them all,
        // in the type's order.
        if (choice == kAllQuantities || choice == static_cast<int>(i) + 1) {
            quantities.push_back(&type_->quantities[i]);
        }
    }
    return quantities;
}

void MonitorWindow::build_view(const std::vector<const sensors::Quantity*>& quantities) {
    // Lines and charts go first: they hold plain pointers to the widgets and series deleted just
    // below.
    lines_.clear();
    charts_.clear();
    for (QChartView* view : charts_box_->findChildren<QChartView*>()) {
        // Takes the chart, axes and series along. Deleting at once also removes the view from the
        // layout, so old and new charts are not laid out together.
        delete view;
    }
    delete values_box_;
    values_box_ = new QWidget;
    auto* grid = new QGridLayout(values_box_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    values_layout_->insertWidget(1, values_box_);

    std::map<std::string, Chart*> by_scale;
    const int side = fontMetrics().height() * 3 / 4;
    for (const sensors::Quantity* q : quantities) {
        const std::string scale = scale_of(*q);
        // A reference into the map: a new unit starts as null, and assigning to it below records
        // the chart, so later quantities of that unit find it.
        Chart*& chart = by_scale[scale];
        if (chart == nullptr) {
            auto made = std::make_unique<Chart>();
            chart = made.get();
            chart->chart = new QChart;
            chart->chart->legend()->hide();
            chart->chart->setBackgroundRoundness(0);
            chart->chart->setMargins(
                QMargins(kChartMargin, kChartMargin, kChartMargin, kChartMargin));
            chart->time = new QDateTimeAxis;
            chart->time->setFormat("HH:mm:ss");
            chart->time->setTickCount(6);
            chart->values = new QValueAxis;
            chart->values->setTitleText(ui::to_qt(scale_title(*q)));
            // Ticks stand at multiples of the interval counted from the anchor 0, not at equal
            // parts of the range. fit_axes() sets that interval.
            chart->values->setTickType(QValueAxis::TicksDynamic);
            chart->values->setTickAnchor(0);
            chart->chart->addAxis(chart->time, Qt::AlignBottom);
            chart->chart->addAxis(chart->values, Qt::AlignLeft);
            chart->view = new QChartView(chart->chart);
            // Named before the chart is added to the list, so the numbering starts at chart_0.
            chart->view->setObjectName(QString("chart_%1").arg(charts_.size()));
            chart->view->setRenderHint(QPainter::Antialiasing);
            charts_layout_->addWidget(chart->view, 1);
            charts_.push_back(std::move(made));
        }
        auto line = std::make_unique<Line>();
        const auto row = static_cast<int>(lines_.size());
        line->quantity = q;
        // The index wraps at the end of the table: with eleven colours, a twelfth line would get
        // the first one again.
        line->colour = QColor(kLineColours[lines_.size() % std::size(kLineColours)]);
        line->chart = chart;
        auto* mark = swatch(line->colour, side);
        mark->setObjectName(QString("swatch_%1").arg(row));
        auto* name = new QLabel(ui::to_qt(q->label));
        name->setObjectName(QString("name_%1").arg(row));
        line->latest = new QLabel(kNoValue);
        line->latest->setObjectName(QString("value_%1").arg(row));
        line->latest->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->latest->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(mark, row, 0);
        grid->addWidget(name, row, 1);
        grid->addWidget(line->latest, row, 2);
        lines_.push_back(std::move(line));
    }
    last_sample_text_->clear();
    first_ms_ = last_ms_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    fit_axes();
}

void MonitorWindow::add_sample(const sensors::Sample& sample) {
    const double ms = milliseconds_of(sample.time);
    // As long as no line has a point, each sample moves the start along, so failures at the
    // beginning leave no blank stretch on the axis. This sample's own points are added further
    // down.
    if (std::none_of(lines_.begin(), lines_.end(), [](const auto& l) { return l->points > 0; })) {
        first_ms_ = ms;
    }
    last_ms_ = ms;
    bool dropped = false;
    for (std::size_t i = 0; i < sample.readings.size() && i < lines_.size(); ++i) {
        Line& line = *lines_[i];
        const sensors::Reading& r = sample.readings[i];
        if (!r.has_value()) {
            // The next good read then starts a new piece. The failed read shows its outcome in
            // place of the number and adds no point.
            line.open = false;
            line.latest->setText(modbus::to_string(r.outcome));
            continue;
        }
        // The series has to be in the chart before it can be attached to the axes; unattached, it
        // would not follow their ranges.
        if (!line.open) {
            auto* piece = new QLineSeries;
            piece->setName(ui::to_qt(line.quantity->label));
            piece->setPen(QPen(line.colour, 2));
            line.chart->chart->addSeries(piece);
            piece->attachAxis(line.chart->time);
            piece->attachAxis(line.chart->values);
            line.pieces.push_back(piece);
            line.open = true;
        }
        const double value = sensors::scaled_value(*line.quantity, r.raw);
        line.pieces.back()->append(ms, value);
        line.chart->take(value);
        ++line.points;
        line.latest->setText(ui::to_qt(value_text(*line.quantity, r.raw)));
        // With a limit of 20000 this triggers at 25001 points and drops 5001. If the pieces hold
        // 3000 and 22001, the first goes whole, 2001 remain to drop, and the second is cut to
        // 20000.
        if (line.points > kMaxChartPoints + kMaxChartPoints / 4) {
            std::size_t excess = line.points - kMaxChartPoints;
            line.points = kMaxChartPoints;
            while (excess > 0) {
                QLineSeries* oldest = line.pieces.front();
                const auto n = static_cast<std::size_t>(oldest->count());
                // A piece with exactly the excess is removed whole, so no empty piece stays
                // behind. The newest piece survives, because the excess is less than the line's
                // total.
                if (n > excess) {
                    oldest->removePoints(0, static_cast<int>(excess));
                    break;
                }
                line.chart->chart->removeSeries(oldest);
                // removeSeries hands the ownership back, so the piece would leak without this.
                delete oldest;
                line.pieces.erase(line.pieces.begin());
                excess -= n;
            }
            dropped = true;
        }
    }
    if (dropped) {
        // What the axes span is taken again from the points kept.
        for (auto& chart : charts_) {
            chart->forget_span();
        }
        // Starts from the newest time and is lowered to the oldest first point among the lines. A
        // line that failed often may still hold older points than the one trimmed, and the axis
        // must reach them.
        first_ms_ = last_ms_;
        for (const auto& line : lines_) {
            for (const QLineSeries* piece : line->pieces) {
                for (const QPointF& p : piece->points()) {
                    line->chart->take(p.y());
                }
            }
            // A line without a good read so far has no piece to look at.
            if (!line->pieces.empty()) {
                first_ms_ = std::min(first_ms_, line->pieces.front()->at(0).x());
            }
        }
    }
    last_sample_text_->setText("Last sample: " + local_time(ms).toString("HH:mm:ss"));
    fit_axes();
}

void MonitorWindow::fit_axes() {
    // With a single point at time t the axis runs from t to t + 10 s; once the points span more,
    // it ends at the newest sample.
    const double end = std::max(last_ms_, first_ms_ + kShortestTimeSpanMs);
    const char* format = end - first_ms_ > kLongTimeSpanMs ? "d MMM HH:mm" : "HH:mm:ss";
    for (const auto& chart : charts_) {
        if (chart->time->format() != format) {
            chart->time->setFormat(format);
        }
        chart->time->setRange(local_time(first_ms_), local_time(end));
        chart->label_width = 0;
        // With no value to fit, the chart gets a plain 0 to 1 range and counts as having no label
        // width, so it takes the full indent.
        if (chart->empty()) {
            chart->values->setRange(0, 1);
            continue;
        }
        // A margin, so that a line at its extreme is not drawn on the frame; a flat line gets
        // one of its own size.
        const double span = chart->high - chart->low;
        // A line flat at 20 gets a margin of 1 and a range of 19 to 21. The floor of 0.5 keeps a
        // line flat at zero from having an empty range, which round_step() could not take.
        const double margin = span > 0 ? span * 0.05 : std::max(std::abs(chart->high) * 0.05, 0.5);
        const double low = chart->low - margin;
        const double high = chart->high + margin;
        chart->values->setRange(low, high);
        // Ticks at round values (17.5, 18.0, ...) while the range hugs the lines.
        const double step = round_step((high - low) / kValueTicks);
        chart->values->setTickInterval(step);
        // As many decimals as the step needs: 0.5 has a logarithm of about -0.3, whose floor is
        // -1, so one decimal; steps of 1 and more get none.
        const QString label_format =
            QString("%.%1f").arg(std::max(0, static_cast<int>(-std::floor(std::log10(step)))));
        chart->values->setLabelFormat(label_format);
        const QFontMetrics metrics(chart->values->labelsFont());
        // Measures the labels the axis will show, from the first multiple of the step inside the
        // range. For 19 to 21 the step is 0.5, giving 19.0, 19.5, 20.0, 20.5 and 21.0.
        for (double tick = std::ceil(low / step) * step; tick <= high; tick += step) {
            chart->label_width = std::max(
                chart->label_width,
                metrics.horizontalAdvance(QString::asprintf(qPrintable(label_format), tick)));
        }
    }
    // The widest value labels set where every plot starts.
    int widest = 0;
    for (const auto& chart : charts_) {
        widest = std::max(widest, chart->label_width);
    }
    for (const auto& chart : charts_) {
        // Label widths of 30 and 18 pixels give indents of 0 and 12, so both plots start at the
        // same place. Margins are set again just when the indent changed.
        if (const int indent = widest - chart->label_width; indent != chart->indent) {
            chart->indent = indent;
            chart->chart->setMargins(
                QMargins(kChartMargin + indent, kChartMargin, kChartMargin, kChartMargin));
        }
    }
}

// Called with an empty tally to return the counters to zero for a new type or run, and otherwise
// with the totals so far.
void MonitorWindow::show_counters(const sensors::MonitorTally& tally) {
    samples_text_->setText(QString::fromStdString("Samples: " + std::to_string(tally.samples)));
    good_text_->setText(
        QString::fromStdString("Good reads: " + std::to_string(tally.good_reads())));
    const std::string by_outcome = failures_by_outcome(tally);
    failed_text_->setText(
        QString::fromStdString("Failed reads: " + std::to_string(tally.failed_reads()) +
                               (by_outcome.empty() ? "" : " (" + by_outcome + ")")));
}

void MonitorWindow::show_controls() {
    // Start follows any operation of the session, whereas Stop and the settings follow this
    // window's run alone. Call this after a change to type_, running_, samples_ or
    // operation_busy_, since the buttons do not track them by themselves.
    start_->setEnabled(type_ != nullptr && !operation_busy_);
    stop_->setEnabled(running_);
    export_->setEnabled(!running_ && samples_ > 0);
    interval_->setEnabled(!running_);
    choice_->setEnabled(!running_);
}

void MonitorWindow::set_status(const QString& text) {
    status_text_->setText(text);
}

}  // namespace console
