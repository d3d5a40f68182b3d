#include "console/commission_window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <fstream>

#include "app/catalogue.h"
#include "app/main_fields.h"
#include "app/narration.h"
#include "app/port_search.h"
#include "app/sensor_panels.h"
#include "app/session.h"
#include "fieldprobe_version.h"
#include "platform/text/cp1252.h"
#include "platform/ui/qt/qt_text.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"
#include "sensors/commission.h"

namespace console {
namespace {

using ui::to_qt;

constexpr const char* kReportTitle = "Commissioning report";
constexpr const char* kSettingsGroup = "commission";
constexpr int kMaxAddress = 247;
// How long asking whether an address is taken waits for the first byte: an answer comes within
// milliseconds on a direct line, a device server on a busy network may want more.
constexpr int kDefaultReplyWindowMs = 50;
// A heading's line holds about this many characters before the next word goes below it: the
// fifteen columns of a QD8 then fit a 1366-pixel-wide screen.
constexpr int kHeadingLineChars = 14;
constexpr int kPdfFontPoints = 9;

// Words put on lines of about `width` characters; a word is never cut.
QString wrap_words(const QString& text, int width) {
    QString wrapped;
    int line = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (line > 0 && line + 1 + word.size() > width) {
            wrapped += QLatin1Char('\n');
            line = 0;
        } else if (line > 0) {
            wrapped += QLatin1Char(' ');
            ++line;
        }
        wrapped += word;
        line += static_cast<int>(word.size());
    }
    return wrapped;
}

// A quantity's column: its label on lines of a few words and, below them, its unit, which the
// cells then leave out. "Counts (counts)" would say the same twice.
QString quantity_heading(const sensors::Quantity& q) {
    const QString label = wrap_words(QString::fromLatin1(q.label), kHeadingLineChars);
    const QString unit = to_qt(q.unit);
    if (unit.isEmpty() || unit.compare(label, Qt::CaseInsensitive) == 0) {
        return label;
    }
    return label + QStringLiteral("\n(%1)").arg(unit);
}

QDateTime local_time(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime);
}

QString time_of_day(std::chrono::system_clock::time_point time) {
    return local_time(time).toString(QStringLiteral("HH:mm:ss"));
}

// "17 December 2026, 11:42 CET": a page read by someone elsewhere says which clock it means.
QString date_with_zone(std::chrono::system_clock::time_point time) {
    return QLocale::c().toString(local_time(time), QStringLiteral("d MMMM yyyy, HH:mm t"));
}

QString outcome_text(const app::CommissionRow& row) {
    return row.ok() ? QStringLiteral("ok")
                    : QStringLiteral("failed: ") + to_qt(app::failure_outcome(*row.failure));
}

QString cell_text(const app::CommissionRow& row, int column, int quantities) {
    if (column == 0) {
        return QString::number(row.number);
    }
    if (column == 1) {
        return time_of_day(row.time);
    }
    if (column == 2) {
        return row.address > 0 ? QString::number(row.address) : QString();
    }
    const auto value = static_cast<std::size_t>(column - 3);
    if (column - 3 < quantities) {
        return value < row.values.size() ? to_qt(sensors::format_value(*row.values[value].quantity,
                                                                       row.values[value].raw))
                                         : QString();
    }
    return outcome_text(row);
}

}  // namespace

// The sensors of the run, one row each: number, time of day, address, each quantity with its
// unit in the heading, outcome. Before the first run it shows the chosen type's columns.
class CommissionTableModel : public QAbstractTableModel {
  public:
    CommissionTableModel(const app::CommissionRecord& record, QObject* parent)
        : QAbstractTableModel(parent), record_(record) {}

    void set_type(const sensors::SensorType* type) {
        beginResetModel();
        type_ = type;
        shown_ = 0;
        endResetModel();
    }
    // The record has a new row at its end.
    void row_added() {
        const int row = static_cast<int>(record_.rows.size()) - 1;
        beginInsertRows({}, row, row);
        shown_ = record_.rows.size();
        endInsertRows();
    }

    [[nodiscard]] int outcome_column() const { return columnCount({}) - 1; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(shown_);
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() || type_ == nullptr ? 0 : quantities() + 4;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || type_ == nullptr) {
            return {};
        }
        switch (section) {
            case 0:
                return QStringLiteral("No.");
            case 1:
                return QStringLiteral("Time");
            case 2:
                return QStringLiteral("Address");
            default:
                break;
        }
        if (section - 3 < quantities()) {
            return quantity_heading(type_->quantities[static_cast<std::size_t>(section - 3)]);
        }
        return QStringLiteral("Outcome");
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) {
            return {};
        }
        const app::CommissionRow& row = record_.rows[static_cast<std::size_t>(index.row())];
        const bool outcome = index.column() == outcome_column();
        switch (role) {
            case Qt::DisplayRole:
                return cell_text(row, index.column(), quantities());
            case Qt::ToolTipRole:
                return outcome ? outcome_text(row) : QVariant();
            case Qt::DecorationRole:
                if (!outcome) {
                    return {};
                }
                return QApplication::style()->standardIcon(row.ok() ? QStyle::SP_DialogApplyButton
                                                                    : QStyle::SP_MessageBoxWarning);
            case Qt::BackgroundRole:
                // A failed sensor stands out in the whole row, whatever column one looks at.
                return row.ok() ? QVariant() : QVariant(QColor(255, 222, 218));
            case Qt::ForegroundRole:
                return row.ok() ? QVariant() : QVariant(QColor(Qt::black));
            case Qt::TextAlignmentRole:
                return outcome ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                               : QVariant(Qt::AlignRight | Qt::AlignVCenter);
            default:
                return {};
        }
    }

  private:
    [[nodiscard]] int quantities() const { return static_cast<int>(type_->quantities.size()); }

    const app::CommissionRecord& record_;
    const sensors::SensorType* type_ = nullptr;
    // Rows the view knows of: the record grows first, then tells the model.
    std::size_t shown_ = 0;
};

// What the engine reports, shown as it happens: the status line, a row for every sensor, and
// the command line's lines in the message box, so that the main window's log keeps the run.
class CommissionWindow::Narrator : public sensors::CommissionEvents {
  public:
    explicit Narrator(CommissionWindow& window) : w_(window) {}

    void waiting_for_sensor(int number, int count) override {
        tell("Connect sensor " + std::to_string(number) + " of " + std::to_string(count));
    }
    void address_taken(int address) override {
        tell("Address " + std::to_string(address) + " already answers on the line: passed over");
    }
    void late_reply(int address, double window_seconds) override {
        tell("Address " + std::to_string(address) + " answered after the reply window of " +
             std::to_string(std::lround(window_seconds * 1000)) +
             " ms: asked again with the time-out (a wider reply window avoids this)");
    }
    void programming(int /*number*/, int address) override {
        tell("Programming address " + std::to_string(address));
    }
    void commissioned(const sensors::CommissionedSensor& s) override {
        std::string check;
        for (const sensors::QuantityValue& v : s.values) {
            check += (check.empty() ? "" : ", ") + sensors::value_with_unit(v);
        }
        tell("Check: " + check);
        add(app::commissioned_row(s, std::chrono::system_clock::now()));
        message("Sensor " + std::to_string(s.number) + " at address " + std::to_string(s.address));
    }
    void failed(const sensors::CommissionFailure& f) override {
        add(app::failed_row(f, std::chrono::system_clock::now()));
        // A sensor whose new address was written may answer there: the technician must know
        // where to look for it, and that the run passes that address over.
        const std::string moved =
            f.programmed == 0 ? ""
                              : "; it was programmed to address " + std::to_string(f.programmed) +
                                    " and may answer there: no later sensor gets that address";
        tell("Sensor " + std::to_string(f.number) +
             " not commissioned: " + app::failure_outcome(f) + moved);
    }
    void waiting_for_removal(int number) override {
        tell("Remove sensor " + std::to_string(number) + ", then connect the next one");
    }

  private:
    void message(const std::string& text) { w_.session_.message_box_append((text + "\n").c_str()); }
    void tell(const std::string& text) {
        w_.show_status(text);
        message(text);
    }
    void add(app::CommissionRow row) {
        w_.record_.rows.push_back(std::move(row));
        w_.saved_ = false;
        w_.model_->row_added();
        // The columns fit their contents when their headings change, not when a row comes:
        // without this the first row's time is cut to "11...".
        for (int c = 0; c < w_.model_->outcome_column(); ++c) {
            w_.table_->resizeColumnToContents(c);
        }
        w_.table_->scrollToBottom();
    }

    CommissionWindow& w_;
};

CommissionWindow::CommissionWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setObjectName(QStringLiteral("commission_window"));
    setWindowTitle(QStringLiteral("Commission sensors"));
    choose_file_ = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };

    type_ = new QComboBox;
    type_->setObjectName(QStringLiteral("type"));
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        type_->addItem(QString::fromLatin1(type.name));
        type_->setItemData(type_->count() - 1,
                           QString::fromLatin1(type.name) + QStringLiteral(": ") +
                               QString::fromLatin1(type.measures),
                           Qt::ToolTipRole);
    }
    const auto address_box = [](const char* name, int value, const QString& tip) {
        auto* box = new QSpinBox;
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(1, kMaxAddress);
        box->setValue(value);
        box->setToolTip(tip);
        return box;
    };
    first_ = address_box("first_address", 2,
                         QStringLiteral("The address the first sensor gets; the next ones follow, "
                                        "passing over any address that already answers"));
    count_ = address_box("count", 1, QStringLiteral("How many sensors to commission"));
    factory_ = address_box("factory_address", 1,
                           QStringLiteral("Where a new sensor answers when it leaves the factory"));
    reply_window_ = new QSpinBox;
    reply_window_->setObjectName(QStringLiteral("reply_window"));
    reply_window_->setRange(10, 2000);
    reply_window_->setSuffix(QStringLiteral(" ms"));
    reply_window_->setValue(kDefaultReplyWindowMs);
    // A number of milliseconds: the width of the site beside it would only stretch it.
    reply_window_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reply_window_->setToolTip(
        QStringLiteral("How long to wait for an answer when asking whether an address is taken; "
                       "more for a device server on a slow network"));
    site_ = new QLineEdit;
    site_->setObjectName(QStringLiteral("site"));
    site_->setPlaceholderText(QStringLiteral("optional, printed on the report"));
    customer_ = new QLineEdit;
    customer_->setObjectName(QStringLiteral("customer"));
    customer_->setPlaceholderText(QStringLiteral("optional, printed on the report"));

    auto* sensors_form = new QFormLayout;
    sensors_form->addRow(QStringLiteral("Sensor &type:"), type_);
    sensors_form->addRow(QStringLiteral("&First address:"), first_);
    sensors_form->addRow(QStringLiteral("&Sensors:"), count_);
    sensors_form->addRow(QStringLiteral("F&actory address:"), factory_);
    auto* report_form = new QFormLayout;
    report_form->addRow(QStringLiteral("&Reply window:"), reply_window_);
    report_form->addRow(QStringLiteral("Si&te:"), site_);
    report_form->addRow(QStringLiteral("C&ustomer:"), customer_);

    start_ = new QPushButton(QStringLiteral("Start"));
    start_->setObjectName(QStringLiteral("start"));
    start_->setToolTip(QStringLiteral("Commission the sensors on the COM port of the main window"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setToolTip(QStringLiteral("Stop; the sensors done so far stay in the table (Esc)"));
    auto* run_buttons = new QVBoxLayout;
    run_buttons->addWidget(start_);
    run_buttons->addWidget(cancel_);
    run_buttons->addStretch();

    auto* settings = new QHBoxLayout;
    settings->addLayout(sensors_form);
    settings->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) * 4);
    settings->addLayout(report_form, 1);
    settings->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) * 4);
    settings->addLayout(run_buttons);

    // Read from across the bench while plugging sensors in.
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = status_->font();
    // The application's font may be set in pixels (the main window's is): scale what is set.
    if (big.pointSizeF() > 0) {
        big.setPointSizeF(big.pointSizeF() * 1.6);
    } else {
        big.setPixelSize(big.pixelSize() * 8 / 5);
    }
    big.setBold(true);
    status_->setFont(big);

    model_ = new CommissionTableModel(record_, this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

    save_csv_ = new QPushButton(QStringLiteral("Save report as &CSV..."));
    save_csv_->setObjectName(QStringLiteral("save_csv"));
    save_pdf_ = new QPushButton(QStringLiteral("Save report as &PDF..."));
    save_pdf_->setObjectName(QStringLiteral("save_pdf"));
    close_ = new QPushButton(QStringLiteral("Close"));
    close_->setObjectName(QStringLiteral("close"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(save_csv_);
    bottom->addWidget(save_pdf_);
    bottom->addStretch();
    bottom->addWidget(close_);

    auto* root = new QVBoxLayout(this);
    root->addLayout(settings);
    root->addWidget(status_);
    root->addWidget(table_, 1);
    root->addLayout(bottom);

    // Enter on a focused button presses it, as in the main window.
    for (QPushButton* button : {start_, cancel_, save_csv_, save_pdf_, close_}) {
        button->setAutoDefault(true);
    }
    connect(start_, &QPushButton::clicked, this, &CommissionWindow::start);
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.operation.request_cancel(); });
    connect(save_csv_, &QPushButton::clicked, this, &CommissionWindow::save_csv);
    connect(save_pdf_, &QPushButton::clicked, this, &CommissionWindow::save_pdf);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    load_settings();
    type_changed();
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        type_changed();
        save_settings();
    });
    for (QSpinBox* box : {first_, count_, factory_, reply_window_}) {
        connect(box, &QSpinBox::valueChanged, this, [this] { save_settings(); });
    }
    for (QLineEdit* field : {site_, customer_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { save_settings(); });
    }

    // The watcher outlives the window in the session's list: it checks the window is there.
    session_.operation_watchers.emplace_back(
        [window = QPointer<CommissionWindow>(this)](bool running) {
            if (window != nullptr) {
                window->operation_changed(running);
            }
        });
    operation_changed(session_.operation.busy());

    // A share of the screen rather than a size in pixels: the table wants the room.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QSize room = screen->availableSize();
        resize(std::max(sizeHint().width(), room.width() * 7 / 10),
               std::max(sizeHint().height(), room.height() * 7 / 10));
    }
}

CommissionWindow::~CommissionWindow() {
    // The table still lays itself out while QWidget's destructor hides it, after the record its
    // model reads is gone.
    table_->setModel(nullptr);
}

std::string CommissionWindow::unsaved_work() const {
    if (saved_ || record_.rows.empty()) {
        return {};
    }
    return "the Commission report of " + std::to_string(record_.rows.size()) +
           (record_.rows.size() == 1 ? " sensor" : " sensors") + " is not saved";
}

const sensors::SensorType* CommissionWindow::chosen_type() const {
    return sensors::find_type(type_->currentText().toStdString());
}

void CommissionWindow::type_changed() {
    // Rows of a run keep their columns until the next run; before the first one the table
    // shows what the chosen type will bring.
    if (record_.rows.empty()) {
        model_->set_type(chosen_type());
        table_->horizontalHeader()->setSectionResizeMode(model_->outcome_column(),
                                                         QHeaderView::Stretch);
    }
}

void CommissionWindow::load_settings() {
    QSettings settings(QStringLiteral("fieldprobe"), QStringLiteral("fieldprobe"));
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // Nothing remembered yet: the type the technician works with in the main window is the
    // likely one.
    QString type = settings.value(QStringLiteral("type")).toString();
    if (type.isEmpty()) {
        int ring = 0;
        if (session_.panels.main != 0 &&
            GetCtrlValAnsi(session_.panels.main, res::MAIN_SENSOR_TYPE_RING, &ring) == 0) {
            if (const sensors::SensorType* main_type = app::find_type_by_ring(ring)) {
                type = QString::fromLatin1(main_type->name);
            }
        }
    }
    if (const int index = type_->findText(type); index >= 0) {
        type_->setCurrentIndex(index);
    }
    first_->setValue(settings.value(QStringLiteral("first_address"), first_->value()).toInt());
    count_->setValue(settings.value(QStringLiteral("count"), count_->value()).toInt());
    factory_->setValue(
        settings.value(QStringLiteral("factory_address"), factory_->value()).toInt());
    reply_window_->setValue(
        settings.value(QStringLiteral("reply_window_ms"), reply_window_->value()).toInt());
    site_->setText(settings.value(QStringLiteral("site")).toString());
    customer_->setText(settings.value(QStringLiteral("customer")).toString());
}

void CommissionWindow::save_settings() const {
    QSettings settings(QStringLiteral("fieldprobe"), QStringLiteral("fieldprobe"));
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("type"), type_->currentText());
    settings.setValue(QStringLiteral("first_address"), first_->value());
    settings.setValue(QStringLiteral("count"), count_->value());
    settings.setValue(QStringLiteral("factory_address"), factory_->value());
    settings.setValue(QStringLiteral("reply_window_ms"), reply_window_->value());
    settings.setValue(QStringLiteral("site"), site_->text());
    settings.setValue(QStringLiteral("customer"), customer_->text());
}

void CommissionWindow::show_status(const std::string& cp1252) {
    status_->setText(to_qt(cp1252));
}

void CommissionWindow::operation_changed(bool running) {
    // Any operation holds the line, so none may start here; the settings and the report stay
    // put only while this window's own run goes on.
    start_->setEnabled(!running);
    cancel_->setEnabled(running && running_);
    for (QWidget* setting :
         std::initializer_list<QWidget*>{type_, first_, count_, factory_, reply_window_}) {
        setting->setEnabled(!running_);
    }
    save_csv_->setEnabled(!running_ && !record_.rows.empty());
    save_pdf_->setEnabled(!running_ && !record_.rows.empty());
}

bool CommissionWindow::may_drop_rows(const QString& action) {
    if (saved_ || record_.rows.empty()) {
        return true;
    }
    const QString text =
        QStringLiteral("The report of the last run (%1) is not saved.\n\n%2 all the same?")
            .arg(record_.rows.size() == 1 ? QStringLiteral("1 sensor")
                                          : QStringLiteral("%1 sensors").arg(record_.rows.size()),
                 action);
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void CommissionWindow::start() {
    // Another operation holds the line: nothing queues behind it.
    if (session_.operation.busy()) {
        return;
    }
    const sensors::SensorType* type = chosen_type();
    const FieldNumber port = parse_comport_field(session_);
    if (type == nullptr || !port.value) {
        const std::string why = port.error != nullptr ? port.error : "Error: no sensor type\n";
        show_status(why.substr(0, why.find('\n')));
        session_.message_box_replace(why.c_str());
        return;
    }
    if (!may_drop_rows(QStringLiteral("Start a new run and clear it"))) {
        return;
    }
    save_settings();
    record_ = app::CommissionRecord{};
    record_.type = type;
    record_.port = *port.value;
    record_.device = app::device_behind(*port.value);
    record_.started = std::chrono::system_clock::now();
    record_.count = count_->value();
    saved_ = true;
    model_->set_type(type);
    table_->horizontalHeader()->setSectionResizeMode(model_->outcome_column(),
                                                     QHeaderView::Stretch);
    session_.message_box_clear();
    running_ = true;
    app::run_operation(
        session_, std::string("Commission ") + type->name + " on COM" + std::to_string(*port.value),
        [&] {
            run(*type, *port.value);
            return record_.commissioned() == record_.count;
        });
    running_ = false;
    operation_changed(session_.operation.busy());
    start_->setFocus();
}

void CommissionWindow::run(const sensors::SensorType& type, int port) {
    sensors::CommissionSettings settings;
    const modbus::LineSettings line = modbus_line(session_, port);
    settings.port = port;
    settings.parity = line.parity;
    settings.timeout = line.timeout;
    settings.type = &type;
    settings.first = first_->value();
    settings.count = count_->value();
    settings.factory = factory_->value();
    settings.presence_window = reply_window_->value() / 1000.0;

    Narrator narrator(*this);
    const sensors::CommissionSummary summary =
        sensors::commission(settings, narrator, session_.operation.stop_token());

    std::string end = std::to_string(summary.commissioned) + " of " +
                      std::to_string(settings.count) + " sensors commissioned";
    if (summary.failures > 0) {
        end += ", " + std::to_string(summary.failures) + " failed";
    }
    if (!summary.error.empty()) {
        end = "Stopped: " + summary.error + ". " + end;
    } else if (summary.stopped) {
        end = "Cancelled: " + end;
    }
    show_status(end);
    session_.message_box_append((end + "\n").c_str());
}

void CommissionWindow::save(const QString& title, const QString& suggested_name,
                            const QString& filter,
                            const std::function<bool(const QString&)>& write) {
    const QString path = choose_file_(title, suggested_name, filter);
    if (path.isEmpty()) {
        return;
    }
    if (write(path)) {
        saved_ = true;
        status_->setText(QStringLiteral("Report saved to ") + path);
    } else {
        status_->setText(QStringLiteral("Error: the report could not be written to ") + path);
    }
}

void CommissionWindow::save_csv() {
    save(QStringLiteral("Save report as CSV"), QStringLiteral("commissioning.csv"),
         QStringLiteral("CSV files (*.csv)"), [this](const QString& path) {
             std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
             out << app::commission_csv(record_);
             out.close();
             return static_cast<bool>(out);
         });
}

void CommissionWindow::save_pdf() {
    save(QStringLiteral("Save report as PDF"), QStringLiteral("commissioning.pdf"),
         QStringLiteral("PDF files (*.pdf)"),
         [this](const QString& path) { return write_pdf(path); });
}

bool CommissionWindow::write_pdf(const QString& path) const {
    const sensors::SensorType& type = *record_.type;
    const auto escaped = [](const QString& text) { return text.toHtmlEscaped(); };
    const auto line = [&](const QString& name, const QString& value) {
        return QStringLiteral("<p><b>%1:</b> %2</p>").arg(name, escaped(value));
    };
    QString html = QStringLiteral("<h2>%1</h2>").arg(QLatin1String(kReportTitle));
    html += line(QStringLiteral("Date"), date_with_zone(record_.started));
    if (!site_->text().trimmed().isEmpty()) {
        html += line(QStringLiteral("Site"), site_->text().trimmed());
    }
    if (!customer_->text().trimmed().isEmpty()) {
        html += line(QStringLiteral("Customer"), customer_->text().trimmed());
    }
    html += line(QStringLiteral("Port"),
                 QStringLiteral("COM%1").arg(record_.port) +
                     (record_.device.empty()
                          ? QString()
                          : QStringLiteral(" (%1)").arg(QString::fromStdString(record_.device))));
    html += line(QStringLiteral("Sensor type"),
                 QStringLiteral("%1 (%2)").arg(QString::fromLatin1(type.name),
                                               QString::fromLatin1(type.measures)));
    html += line(QStringLiteral("Result"), to_qt(app::commission_summary(record_)));

    // The table as in the window, the unit in the heading only; a heading breaks only between
    // words (the document wraps at word boundaries, never inside one).
    html += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><thead><tr>");
    const int columns = static_cast<int>(type.quantities.size()) + 4;
    for (int c = 0; c < columns; ++c) {
        QString heading = model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        heading.replace(QLatin1Char('\n'), QLatin1Char(' '));
        html += QStringLiteral("<th>%1</th>").arg(escaped(heading));
    }
    html += QStringLiteral("</tr></thead>");
    for (const app::CommissionRow& row : record_.rows) {
        html += row.ok() ? QStringLiteral("<tr>") : QStringLiteral("<tr bgcolor=\"#ffdeda\">");
        for (int c = 0; c < columns; ++c) {
            // Numbers to the right, as in the window, so that their digits line up.
            html += QStringLiteral("<td align=\"%1\">%2</td>")
                        .arg(c + 1 < columns ? QStringLiteral("right") : QStringLiteral("left"),
                             escaped(cell_text(row, c, static_cast<int>(type.quantities.size()))));
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    for (const char* signature : {"Name", "Signature"}) {
        html += QStringLiteral("<p><br/>%1: ________________________________________</p>")
                    .arg(QLatin1String(signature));
    }
    html += QStringLiteral("<p><small>Written by fieldprobe-console %1</small></p>")
                .arg(QLatin1String(kFieldprobeVersion));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setTitle(QLatin1String(kReportTitle));
        writer.setCreator(QStringLiteral("fieldprobe-console %1").arg(kFieldprobeVersion));
        // Across: a type with many quantities needs the width for its columns.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        QTextDocument document;
        // In points: a font set in pixels would be a few hundredths of an inch high at the
        // writer's resolution.
        QFont font = document.defaultFont();
        font.setPointSize(kPdfFontPoints);
        document.setDefaultFont(font);
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setHtml(html);
        // The document keeps a margin of its own (2 cm) when it prints.
        document.print(&writer);
    }
    file.close();
    return file.error() == QFileDevice::NoError;
}

void CommissionWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (running_) {
            session_.operation.request_cancel();
        } else {
            close();
        }
        return;
    }
    // Enter anywhere but on a button (which presses it) starts a run, the window's errand.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && start_->isEnabled()) {
        start();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CommissionWindow::closeEvent(QCloseEvent* event) {
    // Hidden, a run would go on with no one to see what it asks for: closing stops it, once
    // the technician agrees. The rows stay for the next opening.
    if (running_) {
        const QString text = QStringLiteral(
            "Commissioning is still running. Closing the window cancels it; the sensors done "
            "so far stay in the table.\n\nCancel the run and close?");
        if (QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        session_.operation.request_cancel();
    }
    save_settings();
    event->accept();
}

}  // namespace console
