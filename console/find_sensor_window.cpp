/*
 * Searches a range of addresses for sensors, lists those that answer and hands a chosen address to
 * the main window. Start leads through start_scan to app::run_operation, which is given run_scan;
 * that asks app::begin_scan for the settings, lets sensors::scan report each step through a
 * callback, and rebuilds the list from the final result. The scan and the window share the
 * session's operation: its busy state guards starting a search and taking an address, its watchers
 * switch the controls, and its stop token carries a cancel into the scan. Each list item keeps its
 * sensor's address as data, which take_current and show_registers read back.
 */
#include "console/find_sensor_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "app/scan_narration.h"
#include "app/session.h"
#include "app/windows.h"
#include "platform/text/cp1252.h"
#include "platform/ui/qt/qt_text.h"
#include "sensors/scan.h"

namespace console {
namespace {

using ui::to_qt;

constexpr const char* kOperationLabel = "Find sensor";
constexpr int kDefaultReplyWindowMs = 50;
constexpr int kMaxReplyWindowMs = 5000;
// A sensor in Ravo mode has no Modbus address to take: its list entry carries none.
constexpr unsigned kNoAddress = 0;
constexpr int kAddressRole = Qt::UserRole;
constexpr int kEntryChars = 36;  // "247    " and a seven-byte reply in hex, with room to spare

// The range is set before the value because a new QSpinBox covers 0 to 99 and would cut a larger
// value down to 99. Each box is limited on its own; nothing here ties the first address to the
// last.
QSpinBox* address_box(const char* name, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(static_cast<int>(sensors::kFirstSensorAddress),
                  static_cast<int>(sensors::kLastSensorAddress));
    box->setValue(value);
    return box;
}

QPushButton* button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    // Enter presses the focused button, as Space does; outside a dialog Qt leaves that off.
    b->setAutoDefault(true);
    return b;
}

}  // namespace

// Qt::Window makes this a separate top-level window although it has a parent. The widgets are
// created without a parent and get this one when the layouts are installed, so Qt deletes them
// with the window.
FindSensorWindow::FindSensorWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setWindowTitle(tr("Find sensor"));

    auto* intro = new QLabel(
        tr("Asks every address of the range for register 0 on the COM port of the main window. "
           "Double-click a sensor, or select it and press Enter, to take its address."));
    intro->setWordWrap(true);

    first_ = address_box("first_address", static_cast<int>(sensors::kFirstSensorAddress));
    last_ = address_box("last_address", static_cast<int>(sensors::kLastSensorAddress));
    reply_window_ = new QSpinBox;
    reply_window_->setObjectName("reply_window");
    reply_window_->setRange(1, kMaxReplyWindowMs);
    reply_window_->setValue(kDefaultReplyWindowMs);
    reply_window_->setSuffix(tr(" ms"));
    reply_window_->setToolTip(
        tr("How long an address has to begin its reply; a sensor that "
           "answers slowly needs a wider window"));
    auto* range = new QFormLayout;
    range->addRow(tr("&First address:"), first_);
    range->addRow(tr("&Last address:"), last_);
    range->addRow(tr("&Reply window:"), reply_window_);

    start_ = button(tr("&Start"), "start_button");
    cancel_ = button(tr("Cancel"), "cancel_button");
    cancel_->setToolTip(tr("Stop the scan; the sensors found so far stay listed (Esc)"));
    auto* run_row = new QHBoxLayout;
    run_row->addWidget(start_);
    run_row->addWidget(cancel_);
    run_row->addStretch();

    progress_ = new QProgressBar;
    progress_->setObjectName("progress");
    progress_->setFormat(tr("%v of %m addresses asked"));
    progress_->setFocusPolicy(Qt::NoFocus);
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    found_ = new QListWidget;
    found_->setObjectName("found_list");
    found_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Wide enough for an address and a whole reply of the probe, in the list's own font.
    found_->setMinimumWidth(found_->fontMetrics().horizontalAdvance(QString(kEntryChars, 'W')));
    auto* found_label = new QLabel(tr("Sensors f&ound (address, then its reply):"));
    found_label->setBuddy(found_);

    use_address_ = button(tr("&Use address"), "use_address_button");
    use_address_->setToolTip(tr("Take the selected sensor's address into the main window"));
    registers_ = button(tr("&Registers..."), "registers_button");
    registers_->setToolTip(
        tr("Poll any register of the selected sensor (or of the main window's address) in "
           "the Registers window"));
    close_ = button(tr("Close"), "close_button");
    auto* bottom_row = new QHBoxLayout;
    bottom_row->addWidget(use_address_);
    bottom_row->addWidget(registers_);
    bottom_row->addStretch();
    bottom_row->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(range);
    layout->addLayout(run_row);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addWidget(found_label);
    layout->addWidget(found_, 1);
    layout->addLayout(bottom_row);

    connect(start_, &QPushButton::clicked, this, &FindSensorWindow::start_scan);
    // This only asks for a stop. The scan ends when it notices the token, and run_scan then still
    // lists and reports what it has.
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.operation.request_cancel(); });
    connect(found_, &QListWidget::itemDoubleClicked, this, [this] { take_current(); });
    connect(use_address_, &QPushButton::clicked, this, &FindSensorWindow::take_current);
    connect(registers_, &QPushButton::clicked, this, &FindSensorWindow::show_registers);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    // The window may go before the session does: a watcher of a window that is gone does
    // nothing.
    session_.operation_watchers.push_back(
        [window = QPointer<FindSensorWindow>(this)](bool running) {
            if (window != nullptr) {
                window->operation_changed(running);
            }
        });
    // Another operation may already be running when the window is first opened; the watcher hears
    // only of later changes, so the controls are set from the present state here.
    operation_changed(session_.operation.busy());
}

void FindSensorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window shown again from its minimized state keeps everything; opened afresh it does
    // not show the sensors of an earlier search, which may be on another line by now.
    if (event->spontaneous() || scanning_) {
        return;
    }
    found_->clear();
    // A range of 0 to 0 would make Qt draw a moving busy bar, so an idle bar gets 0 to 1, and
    // reset takes it back to showing no progress.
    progress_->setRange(0, 1);
    progress_->reset();
    set_status({});
    start_->setFocus(Qt::OtherFocusReason);
}

void FindSensorWindow::closeEvent(QCloseEvent* event) {
    // Hidden, the scan would go on holding the port with no one to see it.
    if (scanning_) {
        // Closing only hides the window, as it is not set to be deleted on close. The run_scan
        // still under way can therefore go on using the widgets until it sees the request.
        session_.operation.request_cancel();
    }
    QWidget::closeEvent(event);
}

void FindSensorWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // The test is for any operation of the session, not just this window's scan: Esc
            // cancels whatever runs, and closes the window only when nothing does.
            if (session_.operation.busy()) {
                session_.operation.request_cancel();
            } else {
                close();
            }
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The list passes Enter on: on a sensor it takes the sensor, anywhere else in the
            // window (the range fields) it starts the search.
            if (focusWidget() == found_) {
                take_current();
            } else if (start_->isEnabled()) {
                start_scan();
            }
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void FindSensorWindow::start_scan() {
    if (session_.operation.busy()) {
        return;
    }
    // Kept set for the whole of run_operation. Meanwhile showEvent leaves the list alone,
    // closeEvent asks for a cancel, and operation_changed(false) knows that the search which ended
    // was this window's.
    scanning_ = true;
    app::run_operation(session_, kOperationLabel, [this] { return run_scan(); });
    scanning_ = false;
}

// Returns whether a sensor was found. A scan that could not begin gives false; a cancelled one
// gives true if it had found something by then.
bool FindSensorWindow::run_scan() {
    found_->clear();
    progress_->setRange(0, 1);
    progress_->reset();
    const app::ScanStart begun =
        app::begin_scan(session_, static_cast<unsigned>(first_->value()),
                        static_cast<unsigned>(last_->value()), reply_window_->value());
    // The old list is already cleared at this point, so a refused start leaves an empty list and
    // the reason in the status line.
    if (!begun.settings) {
        set_status(to_qt(begun.why_not));
        return false;
    }
    const sensors::ScanSettings& settings = *begun.settings;
    // Both ends are included: 10 to 14 gives 5. The values are unsigned, so this relies on the
    // last address not being below the first.
    const unsigned count = settings.last - settings.first + 1;
    progress_->setRange(0, static_cast<int>(count));
    progress_->setValue(0);

    std::size_t listed = 0;
    const auto show_progress = [&](const sensors::ScanProgress& p) {
        // The callback gets the whole list so far each time, and listed remembers how much of it
        // is shown. With 2 shown and 3 in p.listed, only the entry at index 2 is added, so nothing
        // appears twice and the user's selection stays.
        for (; listed < p.listed.size(); ++listed) {
            add_sensor(p.listed[listed]);
        }
        // The bar counts the addresses before the current one, while the operation gets the
        // position of the current one. For 10 to 14 at address 12 the bar stands at 2 and the
        // operation is told 3 of 5.
        const unsigned done = p.address - settings.first;
        progress_->setValue(static_cast<int>(done));
        session_.operation.set_progress(static_cast<int>(done + 1), static_cast<int>(count),
                                        "address " + std::to_string(p.address));
        set_status(to_qt(app::scan_progress_text(p)));
    };
    const sensors::ScanResult r =
        sensors::scan(settings, show_progress, session_.operation.stop_token());

    list_result(r);
    // The callback leaves the bar at most one short, at 4 of 5 for the last address above, so a
    // completed scan fills it here. A scan that ended otherwise leaves the bar where it stopped.
    if (r.end == sensors::ScanEnd::kDone) {
        progress_->setValue(static_cast<int>(count));
    }
    set_status(to_qt(app::scan_outcome_text(r)));
    app::narrate_scan(session_, settings, r);
    return r.found_any();
}

// The whole list again from the result: the last addresses' sensors and one in Ravo mode
// (which goes first) come only with it.
void FindSensorWindow::list_result(const sensors::ScanResult& result) {
    found_->clear();
    if (result.ravo_firmware) {
        auto* item = new QListWidgetItem(to_qt(app::ravo_sensor_label(*result.ravo_firmware)));
        // The item carries the no-address mark so that take_current explains itself instead of
        // taking 0, and show_registers falls back to the main window's address.
        item->setData(kAddressRole, kNoAddress);
        found_->addItem(item);
    }
    for (const sensors::FoundSensor& f : result.found) {
        add_sensor(f);
    }
    // Clearing the list dropped any selection made during the scan. Selecting the first row lets
    // Enter or the button act at once; if a Ravo sensor was found, that row is the Ravo sensor.
    if (found_->count() > 0 && found_->currentRow() < 0) {
        found_->setCurrentRow(0);
    }
}

// Serves both the live list and the final one, so an entry looks the same in each. The list owns
// the item from addItem on, and clear deletes it.
void FindSensorWindow::add_sensor(const sensors::FoundSensor& sensor) {
    auto* item = new QListWidgetItem(to_qt(app::found_sensor_label(sensor)));
    item->setData(kAddressRole, sensor.address);
    found_->addItem(item);
}

// Double-click, Enter on the list and the Use address button all end here, so the checks stand
// here rather than in the callers. Enter and a double-click can still arrive during a scan, when
// only the button is disabled.
void FindSensorWindow::take_current() {
    // The running operation may be reading the address field this very moment.
    if (session_.operation.busy()) {
        set_status(
            tr("Wait until the search has ended (or cancel it): the address is taken "
               "only when nothing runs."));
        return;
    }
    const QListWidgetItem* item = found_->currentItem();
    if (item == nullptr) {
        set_status(tr("Select a sensor in the list first."));
        return;
    }
    const unsigned address = item->data(kAddressRole).toUInt();
    if (address == kNoAddress) {
        set_status(
            tr("This sensor is in Ravo mode and has no Modbus address to take. Switch it "
               "to Modbus first (\"Switch to Modbus\" in the main window), then search "
               "again."));
        return;
    }
    app::take_found_address(session_, address);
    set_status(tr("Address %1 is now in the main window's Modbus address field.").arg(address));
    close();
    // The parent is null if no main panel was loaded when this window was made; then there is
    // nothing to bring forward.
    if (QWidget* main = parentWidget()) {
        main->raise();
        main->activateWindow();
    }
}

// The sensor selected, if it has a Modbus address; else the one of the main window.
void FindSensorWindow::show_registers() {
    // The session may have no set of windows to open; the button then does nothing.
    if (session_.windows == nullptr) {
        return;
    }
    std::optional<int> address;
    if (const QListWidgetItem* item = found_->currentItem();
        item != nullptr && item->data(kAddressRole).toUInt() != kNoAddress) {
        address = item->data(kAddressRole).toInt();
    }
    session_.windows->show_registers(address);
}

// Called for every operation of the session, so a run in another window dims these controls too
// and enables Cancel here. Registers and Close are left out and stay usable during a run.
void FindSensorWindow::operation_changed(bool running) {
    start_->setEnabled(!running);
    first_->setEnabled(!running);
    last_->setEnabled(!running);
    reply_window_->setEnabled(!running);
    cancel_->setEnabled(running);
    use_address_->setEnabled(!running);
    // Qt takes the focus from Start when it is disabled for the run. It is given back after the
    // enabling above, since a disabled widget cannot take it, and only for this window's own scan,
    // so that another operation's end does not move the focus here.
    if (!running && scanning_) {
        start_->setFocus(Qt::OtherFocusReason);
    }
}

void FindSensorWindow::set_status(const QString& text) {
    status_->setText(text);
}

}  // namespace console
