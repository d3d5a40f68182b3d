/*
 * Shows a block of Modbus registers or bits as a table, reads it again at a set interval and
 * writes single values back after a question. start() runs poll() as a session operation; poll()
 * fixes the port, address and block for the run, then alternates write_edit() and read_block()
 * until the operation is cancelled. RegistersModel holds what was last read; a typed value goes
 * through its handler to edit_requested(), which leaves it in edit_ for the polling loop or, with
 * no polling, queues a write operation of its own. The flags polling_, writing_ and
 * operation_busy_ drive show_controls(), which must follow a change to them.
 */
#include "console/registers_window.h"

#include <fmt/format.h>

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/main_fields.h"
#include "app/narration.h"
#include "app/operation.h"
#include "app/session.h"
#include "console/window_keys.h"
#include "platform/serial/serial.h"
#include "platform/ui/qt/qt_text.h"

namespace console {
namespace {

using ui::to_qt;

constexpr const char* kSettingsGroup = "registers";
constexpr const char* kTitle = "Registers";
// What a value shows before its first read.
constexpr const char* kNoValue = "\u2014";
// The waits between two reads are cut this fine, so that a value edited meanwhile is written
// at once rather than after a long interval.
constexpr double kEditCheckSeconds = 0.05;
// Reads back to back would spin on a port that fails at once (unplugged): the shortest interval.
constexpr double kMinIntervalSeconds = 0.1;
constexpr double kMaxIntervalSeconds = 3600;

// The order here is the order in the combo box. Code reads the choice back from the item data, and
// the settings store its name, so the order can change without disturbing either.
constexpr modbus::Table kTables[] = {modbus::Table::kHoldingRegisters,
                                     modbus::Table::kInputRegisters, modbus::Table::kCoils,
                                     modbus::Table::kDiscreteInputs};
constexpr sensors::RegisterFormat kFormats[] = {
    sensors::RegisterFormat::kU16, sensors::RegisterFormat::kS16, sensors::RegisterFormat::kHex,
    sensors::RegisterFormat::kU32, sensors::RegisterFormat::kS32, sensors::RegisterFormat::kF32};
constexpr sensors::WordOrder kOrders[] = {sensors::WordOrder::kHighFirst,
                                          sensors::WordOrder::kLowFirst};

// Registers (or bits) one value of the block takes.
unsigned width_of(const sensors::RegisterBlock& block) {
    // The format is ignored for coils and discrete inputs: a bit takes one place even if a 32-bit
    // format is still chosen.
    return sensors::holds_bits(block.table) ? 1 : sensors::registers_per_value(block.format);
}

std::string hex_word(uint16_t word) {
    return fmt::format("0x{:04X}", word);
}

// "holding registers 100 to 109", "coil 7".
std::string block_text(const sensors::RegisterBlock& block) {
    // The last register is included: 10 registers from 100 end at 100 + 10 - 1 = 109. The count
    // box starts at 1, so a chosen block has at least one value.
    const unsigned last = block.start + sensors::wire_count(block) - 1;
    const bool bits = sensors::holds_bits(block.table);
    const std::string what = block.table == modbus::Table::kHoldingRegisters ? "holding register"
                             : block.table == modbus::Table::kInputRegisters ? "input register"
                             : block.table == modbus::Table::kCoils          ? "coil"
                                                                             : "discrete input";
    // The singular form leaves the format out. A 32-bit value takes two registers and so goes on
    // to the range form below, where the format is named.
    if (last == block.start) {
        return what + " " + std::to_string(block.start);
    }
    return what + "s " + std::to_string(block.start) + " to " + std::to_string(last) +
           (bits ? "" : std::string(" as ") + sensors::format_name(block.format));
}

QString local_clock() {
    return QDateTime::currentDateTime().toString("HH:mm:ss");
}

// The short name of why an exchange failed, as the counters group them.
std::string cause_name(const modbus::Result& result) {
    // Each exception code gets a counter of its own, so that code 2 shows as "exception 02" apart
    // from code 4; other failures are grouped by outcome alone.
    if (result.outcome == modbus::Outcome::kException) {
        return fmt::format("exception {:02}", result.exception_code);
    }
    return modbus::to_string(result.outcome);
}

}  // namespace

// A row a value: its register (two for a 32-bit value), the raw words in hex and the value as
// formatted. Editing the value hands the typed text to the window, which writes it and reads the
// block back; the model changes only with what was read.
class RegistersModel : public QAbstractTableModel {
  public:
    // kColumns is not a column but their number, so it has to stay last.
    enum Column { kRegister, kRaw, kValue, kColumns };

    using EditHandler = std::function<void(int row, const std::string& text)>;

    explicit RegistersModel(EditHandler on_edit, QObject* parent)
        : QAbstractTableModel(parent), on_edit_(std::move(on_edit)) {}

    // The rows of a block not read yet.
    void set_block(const sensors::RegisterBlock& block) {
        // A full reset, because the number of rows and their registers may both change. The new
        // rows are marked as not read, which makes data() show the dash for the raw words and
        // flags() refuse editing.
        beginResetModel();
        rows_.clear();
        const unsigned width = width_of(block);
        for (unsigned i = 0; i < block.count; ++i) {
            // Rows step by the width of a value: with 32-bit values from 100, the third row (i =
            // 2) stands for register 100 + 2 * 2 = 104.
            rows_.push_back({block.start + i * width, width, {}, kNoValue, false});
        }
        endResetModel();
    }

    // What one read brought: `raw` as on the wire, `values` formatted from it.
    void set_values(const sensors::RegisterBlock& block, const std::vector<uint16_t>& raw,
                    const std::vector<sensors::RegisterValue>& values) {
        bits_ = sensors::holds_bits(block.table);
        // With the same number of rows the cells are refreshed in place. A reset at every read
        // would drop the selection and close an editor the user is typing in.
        const bool same_rows = values.size() == rows_.size();
        if (!same_rows) {
            beginResetModel();
            rows_.assign(values.size(), {});
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            Row& row = rows_[i];
            // The place of the value's first word within `raw`, which begins at the start of the
            // block: register 104 of a block from 100 is at index 4.
            const unsigned offset = values[i].reg - block.start;
            // The width is cut to the words that are left. If two 32-bit values came with only
            // three words, the second starts at offset 2 and gets one word rather than reading
            // past the end.
            const auto width = std::min<std::size_t>(width_of(block),
                                                     offset < raw.size() ? raw.size() - offset : 0);
            row.reg = values[i].reg;
            // Kept at 1 or more even when no word is left, because data() works out the last
            // register as reg + width - 1.
            row.width = static_cast<unsigned>(std::max<std::size_t>(width, 1));
            row.raw.assign(raw.begin() + offset, raw.begin() + offset + width);
            row.text = values[i].text;
            row.read = true;
        }
        if (!same_rows) {
            endResetModel();
        } else if (!rows_.empty()) {
            // The register column is left out of the signal: set_block() has already given these
            // rows their registers before the first read.
            emit dataChanged(index(0, kRaw), index(rowCount() - 1, kValue));
        }
    }

    // No signal is sent: the view asks flags() when an edit is about to start, so the new setting
    // counts from the next attempt.
    void set_editable(bool editable) { editable_ = editable; }

    // at() throws on a row out of range, so callers check the row against rowCount() first, as
    // write_edit() does.
    [[nodiscard]] unsigned register_of(int row) const { return rows_.at(row).reg; }
    [[nodiscard]] const std::vector<uint16_t>& raw_of(int row) const { return rows_.at(row).raw; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A table has no child rows, so a valid parent must get 0; the same holds for the columns.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : kColumns;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        const Row& row = rows_[index.row()];
        if (role == Qt::TextAlignmentRole) {
            return QVariant::fromValue(index.column() == kValue ? Qt::AlignRight | Qt::AlignVCenter
                                                                : Qt::AlignLeft | Qt::AlignVCenter);
        }
        // The edit role gets the same text as the display role. The editor therefore opens with
        // the shown value, and setData() can tell by comparing texts whether it was changed.
        if (role != Qt::DisplayRole && role != Qt::EditRole) {
            return {};
        }
        switch (index.column()) {
            case kRegister:
                // A 32-bit value at 100 reads "100-101", from 100 + 2 - 1.
                return row.width > 1 ? QString("%1-%2").arg(row.reg).arg(row.reg + row.width - 1)
                                     : QString::number(row.reg);
            case kRaw: {
                if (!row.read) {
                    return QString(kNoValue);
                }
                std::string text;
                for (const uint16_t word : row.raw) {
                    // Bits are written as plain numbers, registers as four hex digits; two words
                    // come out as "0x0001 0x86A0".
                    text +=
                        (text.empty() ? "" : " ") + (bits_ ? std::to_string(word) : hex_word(word));
                }
                return QString::fromStdString(text);
            }
            case kValue:
                return QString::fromStdString(row.text);
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        switch (section) {
            case kRegister:
                return QString("Register");
            case kRaw:
                return QString("Raw (hex)");
            case kValue:
                return QString("Value");
            default:
                return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        // Only the value column of a row that has been read can be edited. Besides sparing the
        // user a write over an unknown value, this means that shown_address_ has been set by
        // poll() before an edit can arrive.
        if (editable_ && index.column() == kValue && index.row() < rowCount() &&
            rows_[index.row()].read) {
            f |= Qt::ItemIsEditable;
        }
        return f;
    }

    // Returns false even for a text that was passed on, since the model itself has not changed.
    // The cell keeps the old value until set_values() brings what the device answered.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) {
            return false;
        }
        const std::string text = ui::from_qt(value.toString().trimmed());
        // Unchanged text (an editor left with Enter) writes nothing.
        if (!text.empty() && text != rows_[index.row()].text) {
            on_edit_(index.row(), text);
        }
        return false;
    }

  private:
    // One value of the block. `raw` and `text` come from the same read; `read` stays false until
    // the first one succeeds.
    struct Row {
        unsigned reg = 0;
        unsigned width = 1;
        std::vector<uint16_t> raw;
        std::string text;
        bool read = false;
    };

    EditHandler on_edit_;
    std::vector<Row> rows_;
    // Whether the rows hold bits, which data() needs for the raw column. It is set with the
    // values, and rows not read yet never get as far as using it.
    bool bits_ = false;
    bool editable_ = false;
};

// Builds the controls, then restores the settings, fills the table with unread rows and hooks into
// the session. The later steps depend on that order: shown_ comes from the restored controls, and
// show_controls() needs both shown_ and model_.
RegistersWindow::RegistersWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setWindowTitle(kTitle);

    table_choice_ = new QComboBox;
    table_choice_->setObjectName("table");
    for (const modbus::Table t : kTables) {
        // The visible name is what the settings store; the enum value in the item data is what
        // chosen_block() reads.
        table_choice_->addItem(sensors::table_name(t), static_cast<int>(t));
    }
    first_ = new QSpinBox;
    first_->setObjectName("first");
    first_->setRange(0, 0xFFFF);
    first_->setToolTip("The first register (or bit) as on the wire, counted from 0");
    count_ = new QSpinBox;
    count_->setObjectName("count");
    // One upper limit serves all four tables, taken from the coils. Whether the count suits the
    // chosen table and format is decided by block_fits() when polling starts.
    count_->setRange(1, static_cast<int>(modbus::max_read_count(modbus::Table::kCoils)));
    count_->setValue(10);
    count_->setToolTip("Values to read; a 32-bit value takes two registers");
    format_ = new QComboBox;
    format_->setObjectName("format");
    for (const sensors::RegisterFormat f : kFormats) {
        format_->addItem(sensors::format_name(f), static_cast<int>(f));
    }
    order_ = new QComboBox;
    order_->setObjectName("word_order");
    for (const sensors::WordOrder o : kOrders) {
        order_->addItem(sensors::word_order_name(o), static_cast<int>(o));
    }
    order_->setToolTip("Which register of a 32-bit value holds its high 16 bits");
    interval_ = new QDoubleSpinBox;
    interval_->setObjectName("interval");
    interval_->setRange(kMinIntervalSeconds, kMaxIntervalSeconds);
    interval_->setDecimals(1);
    interval_->setValue(1);
    interval_->setSuffix(" s");
    address_ = new QSpinBox;
    address_->setObjectName("address");
    address_->setRange(kMinModbusAddress, kMaxModbusAddress);
    address_->setValue(1);
    address_->setToolTip("The Modbus address to ask; it opens with the main window's");

    auto* form = new QFormLayout;
    form->addRow("&Table:", table_choice_);
    form->addRow("&First register:", first_);
    form->addRow("C&ount:", count_);
    form->addRow("F&ormat:", format_);
    form->addRow("&Word order:", order_);
    form->addRow("&Interval:", interval_);
    form->addRow("Modbus &address:", address_);

    const auto button = [](const char* text, const char* name) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        // Enter presses the focused button, as Space does; outside a dialog Qt leaves that off.
        b->setAutoDefault(true);
        return b;
    };
    start_ = button("&Start", "start");
    start_->setToolTip("Read the block at every interval, on the main window's COM port");
    stop_ = button("Sto&p", "stop");
    stop_->setToolTip("End the polling (Esc)");
    close_ = button("Close", "close");
    auto* run_buttons = new QHBoxLayout;
    run_buttons->addWidget(start_);
    run_buttons->addWidget(stop_);

    const auto label = [](const char* name) {
        auto* l = new QLabel;
        l->setObjectName(name);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    requests_text_ = label("requests");
    ok_text_ = label("answered");
    failed_text_ = label("failed");
    last_read_text_ = label("last_read");
    last_error_text_ = label("last_error");
    status_text_ = label("status");

    auto* controls = new QVBoxLayout;
    controls->addLayout(form);
    controls->addLayout(run_buttons);
    controls->addSpacing(fontMetrics().height());
    controls->addWidget(requests_text_);
    controls->addWidget(ok_text_);
    controls->addWidget(failed_text_);
    controls->addWidget(last_read_text_);
    controls->addWidget(last_error_text_);
    controls->addWidget(status_text_);
    controls->addStretch(1);
    controls->addWidget(close_);

    // The handler is called from setData(), inside the view's commit of the editor, so
    // edit_requested() must not open a dialog or write directly from it.
    model_ = new RegistersModel(
        [this](int row, const std::string& text) { edit_requested(row, text); }, this);
    view_ = new QTableView;
    view_->setObjectName("registers");
    view_->setModel(model_);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setToolTip("Double-click a value of a holding register or a coil to write it");

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(controls, 0);
    layout->addWidget(view_, 1);

    connect(start_, &QPushButton::clicked, this, &RegistersWindow::start);
    connect(stop_, &QPushButton::clicked, this, &RegistersWindow::stop);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    // Must come before the connections below. save_settings() writes all the values at once, so
    // with the signals already connected, restoring the table would store the default first
    // register and count over the saved ones before they were loaded.
    load_settings();
    for (QComboBox* box : {table_choice_, format_, order_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { save_settings(); });
    }
    for (QSpinBox* box : {first_, count_}) {
        connect(box, &QSpinBox::valueChanged, this, [this] { save_settings(); });
    }
    connect(interval_, &QDoubleSpinBox::valueChanged, this, [this] { save_settings(); });

    // The block the rows stand for, kept apart from the controls: these may be changed after a run
    // while the table still shows the old block.
    shown_ = chosen_block();
    model_->set_block(shown_);
    show_counters();

    // The session outlives the window in the tests; a watcher left behind does nothing.
    session_.operation_watchers.push_back([window = QPointer<RegistersWindow>(this)](bool busy) {
        if (window != nullptr) {
            window->operation_busy_ = busy;
            window->show_controls();
        }
    });
    // An operation may already be running when the window opens, so the current state is read once
    // here rather than waiting for the watcher to be called.
    operation_busy_ = session_.operation.busy();
    show_controls();

    // A share of the screen rather than a size in pixels: the table wants the room.
    if (const QScreen* s = screen(); s != nullptr) {
        const QSize room = s->availableGeometry().size();
        // Half the width and seven tenths of the height, but never less than the layout asks for:
        // 1920 by 1040 available pixels give 960 by 728.
        resize(std::max(sizeHint().width(), room.width() / 2),
               std::max(sizeHint().height(), room.height() * 7 / 10));
    }
}

RegistersWindow::~RegistersWindow() {
    // The view still lays itself out while QWidget's destructor hides it.
    view_->setModel(nullptr);
}

// Sets the address to ask, from the caller or else from the main window's field. During polling
// nothing is touched, as the box must go on showing the address in use. If the field holds no
// valid address, the box keeps its value.
void RegistersWindow::open_for(std::optional<int> address) {
    if (polling_) {
        return;
    }
    if (!address) {
        address = parse_modbus_address_field(session_).value;
    }
    if (address) {
        address_->setValue(*address);
    }
}

void RegistersWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // Escape works in two steps: the first press ends the polling and leaves the window
            // open with its results, the next one closes it.
            if (polling_) {
                stop();
            } else {
                close();
            }
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // On the table Enter edits the current value; a focused button does what it says;
            // anywhere else it starts polling.
            if (focusWidget() == view_) {
                if (view_->currentIndex().isValid()) {
                    // Whichever column is current, the editor opens in the value column, the only
                    // one flags() lets be edited.
                    view_->edit(view_->currentIndex().siblingAtColumn(RegistersModel::kValue));
                }
            } else {
                press_focused_button_or(this, start_);
            }
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// Hidden, the polling would go on unseen, holding the port.
void RegistersWindow::closeEvent(QCloseEvent* event) {
    // This only asks for the end: poll() may still be running when the window is hidden and
    // finishes its loop after that.
    stop();
    event->accept();
}

void RegistersWindow::start() {
    // Checked here as well as through the disabled button, so that the rule holds however the call
    // came about.
    if (polling_ || session_.operation.busy()) {
        return;
    }
    save_settings();
    app::run_operation(
        session_,
        fmt::format("Registers ({} {} at address {})", sensors::table_name(chosen_block().table),
                    first_->value(), address_->value()),
        [this] { return poll(); });
    // The button is disabled while an operation is busy, and Qt takes the focus from a disabled
    // widget. Giving it back lets Enter start the next run.
    start_->setFocus();
}

// Through the operation's cancel: a read waiting for a silent device ends within one slice of
// its wait, not at its time-out.
void RegistersWindow::stop() {
    // The cancel belongs to the session's operation, not to this window. Without the check,
    // closing the window would cancel an operation started elsewhere.
    if (polling_) {
        session_.operation.request_cancel();
    }
}

// The body of the polling operation. It checks the input, resets the state of the last run and
// loops until cancelled. The result is true if at least one read was answered, and false if the
// run could not start. It sets widgets directly, so it has to run on the GUI thread.
bool RegistersWindow::poll() {
    session_.message_box_clear();
    const FieldNumber port = parse_comport_field(session_);
    const sensors::RegisterBlock block = chosen_block();
    std::string why;
    if (!port.value) {
        session_.message_box_append(port.error);
        set_status("Not started: see the message box.");
        return false;
    }
    if (!sensors::block_fits(block, why)) {
        session_.message_box_append(("Error: " + why + "\n").c_str());
        set_status(to_qt(why));
        return false;
    }
    port_ = *port.value;
    // From here on reads and writes use shown_, shown_address_ and port_, not the controls, so
    // that a row and the register it stands for stay together for the whole run.
    shown_ = block;
    shown_address_ = static_cast<unsigned>(address_->value());
    model_->set_block(shown_);
    counters_ = {};
    last_error_.clear();
    // An edit left from before refers to a row of the old block and could hit another register in
    // the new one.
    edit_.reset();
    // With the counters at zero this also clears the last read and last error of the previous run.
    show_counters();
    const double interval = interval_->value();
    session_.message_box_append(fmt::format("Polling {} of address {} on COM{}, every {} s.\n",
                                            block_text(shown_), shown_address_, port_, interval)
                                    .c_str());
    set_status("Polling...");

    // Set before show_controls(), which enables Stop and locks the settings by it. From now on
    // edit_requested() leaves its edits to the loop below.
    polling_ = true;
    show_controls();
    const std::stop_token stop = session_.operation.stop_token();
    bool answered = false;
    while (!stop.stop_requested()) {
        // A pending edit goes out before the read, so the row shows its effect in the same round.
        write_edit();
        // The question and the write may have taken a while, so a stop asked for meanwhile is
        // honoured before another read begins.
        if (stop.stop_requested()) {
            break;
        }
        // read_block() has to stand on the left: the other way round, `||` would skip every read
        // after the first one answered.
        answered = read_block() || answered;
        // The interval counts from the end of the read, not from its start: with 1 s and a read
        // that takes 200 ms, reads begin about 1.2 s apart.
        const auto due = QDateTime::currentMSecsSinceEpoch() + static_cast<qint64>(interval * 1000);
        // A new edit ends the wait early; the outer loop then writes it and reads the block at
        // once.
        while (!stop.stop_requested() && !edit_ && QDateTime::currentMSecsSinceEpoch() < due) {
            const double left =
                static_cast<double>(due - QDateTime::currentMSecsSinceEpoch()) / 1000;
            // Sleeps for the rest of the wait if that is shorter than a slice: with 20 ms left it
            // sleeps 0.02 s, not 0.05 s. The break leaves only the wait, and the outer loop makes
            // its own check for a stop.
            if (serial::sleep_for(std::min(left, kEditCheckSeconds)) == kSerialCancelled) {
                break;
            }
        }
    }
    polling_ = false;
    show_controls();

    set_status("Stopped.");
    std::string summary =
        fmt::format("\nRequests: {}, answered: {}", counters_.requests, counters_.ok);
    // Each cause is added with its number, for example "Requests: 10, answered: 8, exception 02:
    // 2".
    for (const auto& [cause, n] : counters_.failed) {
        summary += fmt::format(", {}: {}", cause, n);
    }
    session_.message_box_append((summary + "\n").c_str());
    return answered;
}

// One request for the shown block; true only if the answer was accepted. After a failure the table
// keeps the values of the last good read.
bool RegistersWindow::read_block() {
    const modbus::LineSettings line = modbus_line(session_, port_);
    const sensors::RegisterRead r = sensors::read_registers(line, shown_address_, shown_);
    // A read cut short by the user says nothing about the device, so it is neither counted nor
    // reported as an error.
    if (r.result.outcome == modbus::Outcome::kCancelled) {
        return false;
    }
    // Counts before the result is checked, so that failures reach the counters too.
    count(r.result, line.timeout);
    if (!r.result.accepted()) {
        return false;
    }
    model_->set_values(shown_, r.result.values, r.values);
    // A text in last_error_ means the request before this one failed. Clearing it also lets the
    // same cause be announced again if the device falls silent later; the last error label stays.
    if (!last_error_.empty()) {
        session_.message_box_append("Answered again.\n");
        last_error_.clear();
    }
    last_read_text_->setText("Last read: " + local_clock());
    return true;
}

// Encodes the pending edit, asks the user, writes it and reads the block back. Runs inside an
// operation, either the polling or the one edit_requested() starts; false means that nothing was
// pending or the write did not succeed.
bool RegistersWindow::write_edit() {
    if (!edit_) {
        return false;
    }
    // Taken out before anything can fail. If it stayed in edit_ after a refusal or a "No", the
    // polling loop would ask the same question again in every round.
    const Edit edit = *edit_;
    edit_.reset();
    // The edit holds only a row number, so it is checked against the rows the table has now.
    if (edit.row >= model_->rowCount()) {
        return false;
    }
    const unsigned reg = model_->register_of(edit.row);
    std::string why;
    const std::optional<std::vector<uint16_t>> words =
        sensors::encode_value(edit.text, shown_.table, shown_.format, shown_.order, why);
    // A text that does not fit the format is refused here, with the reason in the status line,
    // before anything is asked or sent.
    if (!words) {
        set_status("Not written: " + to_qt(why));
        return false;
    }
    std::string raw;
    for (const uint16_t w : *words) {
        raw += (raw.empty() ? "" : " ") + hex_word(w);
    }
    const bool bits = sensors::holds_bits(shown_.table);
    // A block of just this one value, so that the question names exactly what will be written: a
    // 32-bit value at 104 gives registers 104 to 105, not the whole block.
    const sensors::RegisterBlock target{shown_.table, reg, 1, shown_.format, shown_.order};
    const QString question = bits
                                 ? QString("Set %1 of address %2 to %3?")
                                       .arg(to_qt(block_text(target)))
                                       .arg(shown_address_)
                                       .arg(to_qt(edit.text))
                                 : QString("Write %1 into %2 of address %3?\n\nThe device gets %4.")
                                       .arg(to_qt(edit.text), to_qt(block_text(target)))
                                       .arg(shown_address_)
                                       .arg(QString::fromStdString(raw));
    // "No" is the default button, so an Enter pressed too quickly writes nothing.
    if (QMessageBox::question(this, kTitle, question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        set_status("Nothing written.");
        return false;
    }
    const modbus::Result w = narrate_modbus(
        session_, port_, [&](const modbus::LineSettings& line, modbus::Trace* trace) {
            return modbus::write_table(line, shown_address_, shown_.table, reg, *words, trace);
        });
    if (w.outcome == modbus::Outcome::kCancelled) {
        return false;
    }
    // Writes share the counters with the reads: a write that is accepted and the read after it
    // make two requests.
    count(w, modbus_line(session_, port_).timeout);
    if (!w.accepted()) {
        set_status("Not written: " + to_qt(failure_cause(w, session_.com_timeout)));
        return false;
    }
    // What the device made of it shows in the table, not what was typed.
    read_block();
    set_status(QString("Written at %1; the table shows it read back.").arg(local_clock()));
    return true;
}

void RegistersWindow::edit_requested(int row, const std::string& text) {
    // There is room for one edit only: a second one typed before the first is taken replaces it.
    edit_ = Edit{row, text};
    if (polling_) {
        return;  // the polling writes it before its next read
    }
    // Out of the view's editor first: the question and the write must not run inside its
    // commit.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Things may have changed since the call was queued. If polling has begun, the edit is
            // the loop's business, and writing it here as well would send it twice.
            if (!edit_ || polling_) {
                return;
            }
            if (session_.operation.busy()) {
                // Dropped rather than kept, so that it is not written at some later moment when
                // the user no longer expects it.
                edit_.reset();
                set_status("Not written: another operation holds the line.");
                return;
            }
            const FieldNumber port = parse_comport_field(session_);
            if (!port.value) {
                edit_.reset();
                session_.message_box_replace(port.error);
                set_status("Not written: see the message box.");
                return;
            }
            // The port is read again, as the main window's field may have changed since the last
            // run. The address and block stay those of the rows on screen.
            port_ = *port.value;
            // Locks the settings during a single write, when polling_ is false. It has to be set
            // before the operation starts and cleared after it ends, each time followed by
            // show_controls().
            writing_ = true;
            show_controls();
            app::run_operation(session_,
                               fmt::format("Write {} at address {}",
                                           sensors::table_name(shown_.table), shown_address_),
                               [this] {
                                   session_.message_box_clear();
                                   return write_edit();
                               });
            writing_ = false;
            show_controls();
        },
        Qt::QueuedConnection);
}

// Books one finished request, a read or a write. Cancelled requests must be left out by the
// caller. `timeout` only goes into the wording of the cause.
void RegistersWindow::count(const modbus::Result& result, double timeout) {
    ++counters_.requests;
    if (result.accepted()) {
        ++counters_.ok;
    } else {
        ++counters_.failed[cause_name(result)];
        const std::string cause = failure_cause(result, timeout);
        // Said once when the device stops answering, not at every read.
        if (cause != last_error_) {
            session_.message_box_append(
                (local_clock().toStdString() + ": " + cause_name(result) + ": " + cause + "\n")
                    .c_str());
        }
        // Updated on every failure, so the label shows the time of the latest one even when the
        // message box stays quiet.
        last_error_ = cause;
        last_error_text_->setText(
            QString("Last error (%1): %2").arg(local_clock(), QString::fromStdString(cause)));
    }
    show_counters();
}

void RegistersWindow::show_counters() {
    requests_text_->setText(QString("Requests: %1").arg(counters_.requests));
    ok_text_->setText(QString("Answered: %1").arg(counters_.ok));
    unsigned failed = 0;
    std::string by_cause;
    for (const auto& [cause, n] : counters_.failed) {
        // The total is summed from the causes rather than kept separately, so the two cannot
        // disagree: two of "exception 02" and one of "exception 04" give "Failed: 3".
        failed += n;
        by_cause += (by_cause.empty() ? "" : ", ") + cause + ": " + std::to_string(n);
    }
    failed_text_->setText(QString::fromStdString("Failed: " + std::to_string(failed) +
                                                 (by_cause.empty() ? "" : " (" + by_cause + ")")));
    // No request yet means a fresh window or a new run, so the times and errors of an earlier run
    // are removed.
    if (counters_.requests == 0) {
        last_read_text_->clear();
        last_error_text_->clear();
    }
}

void RegistersWindow::show_controls() {
    // Only this window's own work locks the settings. While another operation runs they stay open,
    // and just Start is disabled.
    const bool ours = polling_ || writing_;
    start_->setEnabled(!operation_busy_);
    stop_->setEnabled(polling_);
    for (QWidget* setting : std::initializer_list<QWidget*>{table_choice_, first_, count_, format_,
                                                            order_, interval_, address_}) {
        setting->setEnabled(!ours);
    }
    // A write while another operation holds the line would have to wait behind it.
    model_->set_editable(writable() && (!operation_busy_ || polling_));
}

void RegistersWindow::set_status(const QString& text) {
    status_text_->setText(text);
}

// Puts the block together from the controls without checking it; poll() does that through
// block_fits() before using it.
sensors::RegisterBlock RegistersWindow::chosen_block() const {
    sensors::RegisterBlock block;
    block.table = static_cast<modbus::Table>(table_choice_->currentData().toInt());
    block.start = static_cast<unsigned>(first_->value());
    block.count = static_cast<unsigned>(count_->value());
    block.format = static_cast<sensors::RegisterFormat>(format_->currentData().toInt());
    block.order = static_cast<sensors::WordOrder>(order_->currentData().toInt());
    return block;
}

bool RegistersWindow::writable() const {
    // Asks about the table on screen, not the one in the combo box, which may already be set for
    // the next run. Input registers and discrete inputs are read-only in Modbus.
    return shown_.table == modbus::Table::kHoldingRegisters ||
           shown_.table == modbus::Table::kCoils;
}

void RegistersWindow::load_settings() {
    QSettings settings(QStringLiteral("fieldprobe"), QStringLiteral("fieldprobe"));
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const auto choose = [&](QComboBox* box, const char* key) {
        // Looked up by name, so a saved choice survives a new order of the list. A name that is
        // missing or unknown leaves the current item.
        const int i = box->findText(settings.value(QLatin1String(key)).toString());
        if (i >= 0) {
            box->setCurrentIndex(i);
        }
    };
    choose(table_choice_, "table");
    choose(format_, "format");
    choose(order_, "word_order");
    first_->setValue(settings.value(QStringLiteral("first"), first_->value()).toInt());
    // A value not saved yet falls back to the one in the box, and the box forces what it gets into
    // its range: a stored count of 0 becomes 1.
    count_->setValue(settings.value(QStringLiteral("count"), count_->value()).toInt());
    interval_->setValue(settings.value(QStringLiteral("interval"), interval_->value()).toDouble());
}

// Stores all the choices together whenever one of them changes and again at the start of a run.
// The Modbus address is left out, as open_for() supplies it.
void RegistersWindow::save_settings() const {
    QSettings settings(QStringLiteral("fieldprobe"), QStringLiteral("fieldprobe"));
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("table"), table_choice_->currentText());
    settings.setValue(QStringLiteral("first"), first_->value());
    settings.setValue(QStringLiteral("count"), count_->value());
    settings.setValue(QStringLiteral("format"), format_->currentText());
    settings.setValue(QStringLiteral("word_order"), order_->currentText());
    settings.setValue(QStringLiteral("interval"), interval_->value());
}

}  // namespace console
