// The Commission window (offscreen) against the simulator, through its own widgets, with
// sensors plugged in and taken away as its status line asks, as a technician at the bench
// does: the table fills and fits the screen, a failed sensor says why in words, nothing unsaved
// goes without a question, and the report reads back as CSV and, through pdftotext, as PDF.

#include "console/commission_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "console/console_windows.h"
#include "fieldprobe_version.h"
#include "platform/serial/serial.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"
#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using test_support::file_text;
using test_support::lines_of;
using test_support::qt_view;
namespace qt = ui::qt_test;

constexpr int kPort = 3;
// A zone without daylight saving time, so that the expected local time is plain arithmetic.
constexpr const char* kZone = "JST-9";
constexpr auto kZoneOffset = std::chrono::hours(9);
// Every register of a KV42 pinned for whoever is plugged at the factory address.
const std::vector<std::string> kKv42Values = {"--set", "1:0=12100", "--set", "1:1=2993",
                                              "--set", "1:2=1617",  "--set", "1:3=1888"};
// The table's cells of those values: the units are in the headings.
const std::vector<std::string> kKv42Cells = {"21.00", "29.93", "16.17", "1888"};
constexpr const char* kKv42Csv = "21.00,29.93,16.17,1888";

app::Session& session() {
    return test_support::session();
}

std::vector<std::string> sim_options(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--control");
    extra.insert(extra.end(), kKv42Values.begin(), kKv42Values.end());
    return extra;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The local time of day the table should show: UTC moved by the zone's offset.
std::string local_clock(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time + kZoneOffset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// "17 December 2026, 20:42" in the test's zone, whatever the locale.
std::string local_date(std::chrono::system_clock::time_point time) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    const std::time_t t = std::chrono::system_clock::to_time_t(time + kZoneOffset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
           std::to_string(tm.tm_year + 1900) + ", " + local_clock(time, "%H:%M");
}

// Answers every question box the window asks while it lives, Yes or No as told, and keeps
// each one's text.
class Answers {
  public:
    explicit Answers(QMessageBox::StandardButton answer) : answer_(answer) {
        timer_.callOnTimeout([this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                texts.push_back(utf8(box->text()));
                box->button(answer_)->click();
            }
        });
        timer_.start(20);
    }
    void answer(QMessageBox::StandardButton answer) { answer_ = answer; }

    std::vector<std::string> texts;

  private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

class CommissionWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::tzset();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(config_.path()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(config_.path()));
        session().state_file.clear();
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD,
                       std::to_string(kPort).c_str());
        session().com_timeout = 0.5;
        DisplayPanel(session().panels.main);
        open();
    }
    void TearDown() override {
        // The windows go before the main window's widget, which is their parent.
        windows_.reset();
        session().windows = nullptr;
        ui::initialize(&qt_view());
        qt::process_events();
    }

    // As the main window's "Commission..." does; a second time shows the same window.
    void open() {
        if (windows_ == nullptr) {
            windows_ = std::make_unique<console::ConsoleWindows>(session(), qt_view());
            session().windows = windows_.get();
        }
        qt::click(qt_view(), session().panels.main, res::MAIN_COMMISSION_BUTTON);
        window_ = windows_->commission();
        ASSERT_NE(window_, nullptr);
        window_->set_choose_file(
            [this](const QString&, const QString&, const QString&) { return save_to_; });
    }

    template <typename T>
    T* find(const char* name) const {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTableView* table() const { return find<QTableView>("table"); }
    std::string status() const { return utf8(find<QLabel>("status")->text()); }
    std::string cell(int row, int column) const {
        return utf8(table()->model()->index(row, column).data().toString());
    }
    std::vector<std::string> row_cells(int row, int from, int to) const {
        std::vector<std::string> cells;
        for (int c = from; c < to; ++c) {
            cells.push_back(cell(row, c));
        }
        return cells;
    }
    int columns() const { return table()->model()->columnCount({}); }
    int rows() const { return table()->model()->rowCount({}); }

    void set_value(const char* name, int value) const { find<QSpinBox>(name)->setValue(value); }
    void click(const char* name) const {
        QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton);
    }
    void start(int first, int count) const {
        set_value("first_address", first);
        set_value("count", count);
        click("start");
    }
    // Saves through the window's button; the status line says where it went.
    std::string save(const char* button, const std::string& name) {
        const std::string path = dir_.path() + "/" + name;
        save_to_ = QString::fromStdString(path);
        // Pressed in code: after a close by the frame the window is hidden.
        find<QPushButton>(button)->click();
        EXPECT_EQ(status(), "Report saved to " + path);
        return path;
    }

    test_support::ScopedEnv zone_{"TZ", kZone};
    test_support::TempDir config_;
    test_support::PortFolder ports_;
    test_support::TempDir dir_;
    std::unique_ptr<console::ConsoleWindows> windows_;
    console::CommissionWindow* window_ = nullptr;
    QString save_to_;
};

// What the bench does and when: once the status line starts with `when`, the simulator takes
// `command`, or the technician does `act`. The steps go in order, each once.
struct Step {
    std::string when;
    std::string command;
    std::function<void()> act = nullptr;
};

class Bench {
  public:
    Bench(sim_test::RunningSim& sim, std::vector<Step> steps, std::function<std::string()> status)
        : sim_(sim), steps_(std::move(steps)), status_(std::move(status)) {
        timer_.callOnTimeout([this] { look(); });
        timer_.start(20);
    }

    std::size_t taken() const { return next_; }

  private:
    void look() {
        if (next_ == steps_.size() || !status_().starts_with(steps_[next_].when)) {
            return;
        }
        const Step& step = steps_[next_++];
        if (step.act) {
            step.act();
        } else {
            sim_.command(step.command);
        }
    }

    sim_test::RunningSim& sim_;
    std::vector<Step> steps_;
    std::function<std::string()> status_;
    std::size_t next_ = 0;
    QTimer timer_;
};

// Whether every column of the table lies within its view, wide enough for its heading and
// its cells, with no scrolling; a description of the first that does not, else empty.
std::string column_cut_off(QTableView& view) {
    QApplication::processEvents();
    const QHeaderView& header = *view.horizontalHeader();
    if (view.horizontalScrollBar()->maximum() > 0) {
        return "the table scrolls sideways";
    }
    if (header.height() < header.sizeHint().height()) {
        return "the headings are cut in height";
    }
    for (int c = 0; c < view.model()->columnCount({}); ++c) {
        const std::string name = utf8(view.model()->headerData(c, Qt::Horizontal).toString());
        const int left = header.sectionViewportPosition(c);
        if (left < 0 || left + header.sectionSize(c) > view.viewport()->width()) {
            return name + " lies outside the view";
        }
        if (header.sectionSize(c) < header.sectionSizeHint(c)) {
            return name + " is narrower than its heading";
        }
        if (c + 1 < view.model()->columnCount({}) &&
            header.sectionSize(c) < static_cast<QAbstractItemView&>(view).sizeHintForColumn(c)) {
            return name + " is narrower than its cells";
        }
    }
    return {};
}

std::string pdf_text(const std::string& pdf) {
#ifdef PDFTOTEXT_PROGRAM
    const testing_support::ProcessResult text =
        testing_support::run_process({PDFTOTEXT_PROGRAM, "-layout", pdf, "-"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // The typeface joins "fi" into one glyph, which comes back as the ligature's character.
    std::string out = text.out;
    for (std::size_t at = out.find("\uFB01"); at != std::string::npos; at = out.find("\uFB01")) {
        out.replace(at, std::string("\uFB01").size(), "fi");
    }
    return out;
#else
    (void)pdf;
    return {};
#endif
}

TEST_F(CommissionWindowTest, TwoSensorsFillEveryColumnAndTheReportReadsBackAsCsvAndPdf) {
    sim_test::RunningSim sim(sim_options({"--sensor", "RB9@21"}));
    ports_.link(kPort, sim.device());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(utf8(find<QComboBox>("type")->currentText()), "KV42")
        << "nothing remembered: the main window's type";

    // While the run waits for the second sensor: what may be touched and what not.
    std::vector<std::string> enabled_meanwhile;
    const auto look_then_plug = [&] {
        const std::vector<std::pair<std::pair<int, int>, std::string>> main_controls = {
            {{session().panels.main, res::MAIN_PROGRAM_ADDRESS_BUTTON}, "Program address"},
            {{session().panels.main, res::MAIN_COMMISSION_BUTTON}, "Commission..."},
            {{session().panels.KV42, res::SENSOR_READ_ALL_BUTTON}, "Read all"},
        };
        for (const auto& [where, name] : main_controls) {
            if (qt::control(qt_view(), where.first, where.second).enabled) {
                enabled_meanwhile.push_back(name);
            }
        }
        for (const char* name : {"start", "save_pdf", "save_csv"}) {
            if (find<QPushButton>(name)->isEnabled()) {
                enabled_meanwhile.emplace_back(name);
            }
        }
        if (find<QSpinBox>("first_address")->isEnabled()) {
            enabled_meanwhile.emplace_back("first_address");
        }
        if (!find<QPushButton>("cancel")->isEnabled()) {
            enabled_meanwhile.emplace_back("cancel is dimmed");
        }
        sim.command("plug KV42@1");
    };
    Bench bench(
        sim,
        {{"Connect sensor 1 of 2", "plug KV42@1"}, {"Connect sensor 2 of 2", "", look_then_plug}},
        [this] { return status(); });
    find<QLineEdit>("site")->setText(QString::fromUtf8("Weinberg N\u00f6rdlingen, plot 7"));
    QTest::keyClicks(find<QLineEdit>("customer"), "Agro Labs");
    window_->resize(1366, 768);  // the technician's screen, before any row is there
    QApplication::processEvents();
    start(20, 2);

    EXPECT_EQ(bench.taken(), 2u);
    EXPECT_TRUE(enabled_meanwhile.empty()) << "only Cancel takes input while the run goes on: "
                                           << ::testing::PrintToString(enabled_meanwhile);
    EXPECT_EQ(status(), "2 of 2 sensors commissioned");
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    EXPECT_TRUE(find<QPushButton>("start")->hasFocus()) << "back where the run was started";
    EXPECT_FALSE(find<QPushButton>("cancel")->isEnabled());

    // Every column, the unit in the heading only, the time of day local.
    std::vector<std::string> headings;
    for (int c = 0; c < columns(); ++c) {
        QString heading = table()->model()->headerData(c, Qt::Horizontal).toString();
        headings.push_back(utf8(heading.replace(QLatin1Char('\n'), QLatin1Char('|'))));
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"No.", "Time", "Address", "Temperature|(\u00b0C)",
                                                  "Water content|(VWC)|(%)",
                                                  "Permittivity|(relative)", "Counts", "Outcome"}));
    ASSERT_EQ(rows(), 2);
    const app::CommissionRecord& record = window_->record();
    for (int r = 0; r < 2; ++r) {
        std::vector<std::string> want = {std::to_string(r + 1),
                                         local_clock(record.rows[r].time, "%H:%M:%S"),
                                         r == 0 ? "20" : "22"};
        want.insert(want.end(), kKv42Cells.begin(), kKv42Cells.end());
        want.emplace_back("ok");
        EXPECT_EQ(row_cells(r, 0, columns()), want) << "21 answers already";
    }

    // Each column fits its cells as the rows come, not only after the window was resized.
    EXPECT_EQ(column_cut_off(*table()), "") << "as the rows came";
    // The table takes the room the window has, and every column fits the technician's screen.
    window_->resize(900, 600);
    QApplication::processEvents();
    const QSize small = table()->size();
    window_->resize(1366, 768);
    QApplication::processEvents();
    EXPECT_GT(table()->width(), small.width());
    EXPECT_GT(table()->height(), small.height());
    EXPECT_EQ(column_cut_off(*table()), "");

    // The report as the command line writes it, its times in UTC.
    EXPECT_EQ(windows_->unsaved_work(), "- the Commission report of 2 sensors is not saved.\n");
    const std::vector<std::string> csv = lines_of(file_text(save("save_csv", "site.csv")));
    EXPECT_EQ(windows_->unsaved_work(), "");
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[0],
              "time (UTC),port,type,address,temperature (\u00b0C),vwc (%),permittivity,counts "
              "(counts),outcome");
    for (int r = 0; r < 2; ++r) {
        const std::regex row("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,COM3,KV42," +
                             std::string(r == 0 ? "20" : "22") + "," + kKv42Csv + ",ok");
        EXPECT_TRUE(std::regex_match(csv[static_cast<std::size_t>(r) + 1], row))
            << csv[static_cast<std::size_t>(r) + 1];
    }

#ifdef PDFTOTEXT_PROGRAM
    const std::string text = pdf_text(save("save_pdf", "site.pdf"));
    for (const std::string& want :
         {std::string("Commissioning report"), "Date: " + local_date(record.started) + " JST",
          std::string("Site: Weinberg N\u00f6rdlingen, plot 7"), std::string("Customer: Agro Labs"),
          std::string("COM3"), std::string("Result: 2 of 2 commissioned"),
          std::string("fieldprobe-console ") + kFieldprobeVersion, std::string("Signature")}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // Every word of every heading whole: a heading breaks between words only.
    for (const char* word : {"Address", "Temperature", "content", "(VWC)", "Permittivity",
                             "(relative)", "Counts", "Outcome"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    }
    // One line a sensor: its number, time, address and values, without units.
    std::vector<std::string> sensor_lines;
    for (const std::string& line : lines_of(text)) {
        if (line.find("21.00") != std::string::npos) {
            sensor_lines.push_back(line);
        }
    }
    ASSERT_EQ(sensor_lines.size(), 2u) << text;
    EXPECT_TRUE(std::regex_search(sensor_lines[0],
                                  std::regex("^\\s*1\\s+\\d\\d:\\d\\d:\\d\\d\\s+20\\s+"
                                             "21\\.00\\s+29\\.93\\s+16\\.17\\s+1888\\s+ok")))
        << sensor_lines[0];
    EXPECT_EQ(text.find("21.00 \u00b0C"), std::string::npos) << "the unit is in the heading";
#else
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed: scripts/deps.sh installs it";
#endif
}

TEST_F(CommissionWindowTest, EveryTypesColumnsFitTheScreenBeforeAnyRun) {
    window_->resize(1366, 768);
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        QComboBox* types = find<QComboBox>("type");
        types->setCurrentIndex(types->findText(QString::fromLatin1(type.name)));
        EXPECT_EQ(columns(), static_cast<int>(type.quantities.size()) + 4) << type.name;
        EXPECT_EQ(column_cut_off(*table()), "") << type.name;
    }
}

TEST_F(CommissionWindowTest, AFailedSensorKeepsItsNumberAndSaysWhyInWords) {
    sim_test::RunningSim sim(sim_options());
    ports_.link(kPort, sim.device());
    Bench bench(sim,
                {{"Connect sensor 1 of 2", "plug KV42@1"},
                 {"Connect sensor 2 of 2", "plug KV42@1 refuses-address"},
                 {"Remove sensor 2", "unplug 1"},
                 {"Connect sensor 2 of 2", "plug KV42@1"}},
                [this] { return status(); });
    start(30, 2);

    EXPECT_EQ(bench.taken(), 4u);
    ASSERT_EQ(rows(), 3);
    const std::string refused =
        "failed: refused the new address (the sensor's address is write-protected)";
    EXPECT_EQ(row_cells(1, 0, 1), std::vector<std::string>{"2"});
    EXPECT_EQ(row_cells(1, 2, columns()), (std::vector<std::string>{"", "", "", "", "", refused}))
        << "no address taken, nothing read";
    EXPECT_EQ(cell(2, 0), "2") << "the next sensor took its place";
    EXPECT_EQ(cell(2, 2), "31");
    // Marked beyond its words: coloured and with an icon.
    const QModelIndex outcome = table()->model()->index(1, columns() - 1);
    EXPECT_TRUE(outcome.data(Qt::BackgroundRole).isValid());
    EXPECT_TRUE(outcome.data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(table()->model()->index(0, 1).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(status(), "2 of 2 sensors commissioned, 1 failed");

    // The CSV keeps the command line's words for it, which scripts read.
    const std::vector<std::string> csv = lines_of(file_text(save("save_csv", "refused.csv")));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_TRUE(csv[2].ends_with(",COM3,KV42,,,,,,failed: program address: exception 04"))
        << csv[2];
    EXPECT_TRUE(csv[3].ends_with(std::string(",COM3,KV42,31,") + kKv42Csv + ",ok")) << csv[3];

#ifdef PDFTOTEXT_PROGRAM
    const std::string text = pdf_text(save("save_pdf", "refused.pdf"));
    EXPECT_NE(text.find("2 of 3 commissioned; 1 failed: sensor 2 (refused the new address)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("write-protected"), std::string::npos) << text;
#endif
}

// A sensor that took its new address and was then lost (pulled a moment after the write) may
// answer there later: its row names that address, and the next sensor is given the one after.
TEST_F(CommissionWindowTest, ASensorLostAfterTakingItsAddressKeepsThatAddressInItsRow) {
    sim_test::RunningSim sim(sim_options());
    ports_.link(kPort, sim.device());
    Bench bench(sim,
                {{"Connect sensor 1 of 1", "plug KV42@1 pulled-when-moved"},
                 {"Remove sensor 1", "", [] {}},
                 {"Connect sensor 1 of 1", "plug KV42@1"}},
                [this] { return status(); });
    start(30, 1);

    EXPECT_EQ(bench.taken(), 3u);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(row_cells(0, 2, columns()),
              (std::vector<std::string>{"30", "", "", "", "",
                                        "failed: no reply when checking the new address"}));
    EXPECT_EQ(cell(1, 0), "1") << "the next sensor took its place";
    EXPECT_EQ(cell(1, 2), "31") << "and not the address the lost one may answer at";
    EXPECT_NE(session().message_box().find("Sensor 1 not commissioned: no reply when checking the "
                                           "new address; it was programmed to address 30 and "
                                           "may answer there: no later sensor gets that address"),
              std::string::npos)
        << session().message_box();

    const std::vector<std::string> csv = lines_of(file_text(save("save_csv", "lost.csv")));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_TRUE(csv[1].ends_with(",COM3,KV42,30,,,,,failed: check new address: no reply"))
        << csv[1];
}

TEST_F(CommissionWindowTest, UnsavedRowsAreNotLostWithoutAQuestion) {
    sim_test::RunningSim sim(sim_options());
    ports_.link(kPort, sim.device());
    Answers answers(QMessageBox::No);
    bool kept_running = false;
    // ✕ while the run waits for its second sensor: No goes on, Yes cancels and closes.
    const auto close_twice = [&] {
        window_->close();
        kept_running = window_->isVisible() && session().operation.busy() &&
                       !session().operation.cancel_requested();
        answers.answer(QMessageBox::Yes);
        window_->close();
    };
    {
        Bench bench(
            sim,
            {{"Connect sensor 1 of 2", "plug KV42@1"}, {"Connect sensor 2 of 2", "", close_twice}},
            [this] { return status(); });
        start(40, 2);
    }
    EXPECT_TRUE(kept_running) << "No leaves the run going";
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_NE(answers.texts[0].find("Cancel the run and close?"), std::string::npos);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(status(), "Cancelled: 1 of 2 sensors commissioned");
    EXPECT_EQ(rows(), 1) << "the sensor done stays";
    EXPECT_EQ(windows_->unsaved_work(), "- the Commission report of 1 sensor is not saved.\n");

    // Opened again, a new run would clear the row: No keeps it.
    open();
    EXPECT_EQ(rows(), 1);
    answers.answer(QMessageBox::No);
    click("start");
    ASSERT_EQ(answers.texts.size(), 3u);
    EXPECT_EQ(answers.texts[2],
              "The report of the last run (1 sensor) is not saved.\n\nStart a new run and clear "
              "it all the same?");
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(session().operation.busy());

    // Saved, the rows go without a question.
    save("save_csv", "kept.csv");
    EXPECT_EQ(windows_->unsaved_work(), "");
    {
        Bench bench(sim, {{"Connect sensor 1 of 2", "", [this] { click("cancel"); }}},
                    [this] { return status(); });
        click("start");
    }
    EXPECT_EQ(answers.texts.size(), 3u);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(status(), "Cancelled: 0 of 2 sensors commissioned");
}

// Cancel from each place the technician may press it: the window's button, Esc in the window,
// the main window's Cancel, and the window's ✕ (agreed to).
enum class CancelBy { kWindowButton, kEscape, kMainCancel, kCloseWindow };

class CancelTest : public CommissionWindowTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelTest, CancelWhileWaitingForASensorKeepsTheRowsDone) {
    sim_test::RunningSim sim(sim_options());
    ports_.link(kPort, sim.device());
    Answers answers(QMessageBox::Yes);
    const auto cancel = [this] {
        switch (GetParam()) {
            case CancelBy::kWindowButton:
                click("cancel");
                break;
            case CancelBy::kEscape:
                QTest::keyClick(window_, Qt::Key_Escape);
                break;
            case CancelBy::kMainCancel:
                qt::click(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON);
                break;
            case CancelBy::kCloseWindow:
                window_->close();
                break;
        }
    };
    Bench bench(sim,
                {{"Connect sensor 1 of 5", "plug KV42@1"}, {"Connect sensor 2 of 5", "", cancel}},
                [this] { return status(); });
    start(40, 5);

    EXPECT_EQ(bench.taken(), 2u);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 2), "40");
    EXPECT_EQ(status(), "Cancelled: 1 of 5 sensors commissioned");
    EXPECT_EQ(window_->isVisible(), GetParam() != CancelBy::kCloseWindow);
    EXPECT_TRUE(find<QPushButton>("start")->isEnabled());
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    const std::vector<std::string> csv = lines_of(file_text(save("save_csv", "cut.csv")));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_TRUE(csv[1].ends_with(std::string(",COM3,KV42,40,") + kKv42Csv + ",ok")) << csv[1];
}

INSTANTIATE_TEST_SUITE_P(Commission, CancelTest,
                         ::testing::Values(CancelBy::kWindowButton, CancelBy::kEscape,
                                           CancelBy::kMainCancel, CancelBy::kCloseWindow));

TEST_F(CommissionWindowTest, SettingsAreRememberedByTheNextProgram) {
    find<QComboBox>("type")->setCurrentIndex(
        find<QComboBox>("type")->findText(QStringLiteral("RB9")));
    set_value("first_address", 30);
    set_value("count", 12);
    set_value("factory_address", 2);
    set_value("reply_window", 120);
    QTest::keyClicks(find<QLineEdit>("site"), "North field");
    QTest::keyClicks(find<QLineEdit>("customer"), "Agro Labs");
    // Esc in an idle window closes it.
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());

    // Another program's windows, on a main window whose type is another one.
    windows_.reset();
    SetCtrlValAnsi(session().panels.main, res::MAIN_SENSOR_TYPE_RING, 7);
    open();
    EXPECT_EQ(utf8(find<QComboBox>("type")->currentText()), "RB9");
    EXPECT_EQ(find<QSpinBox>("first_address")->value(), 30);
    EXPECT_EQ(find<QSpinBox>("count")->value(), 12);
    EXPECT_EQ(find<QSpinBox>("factory_address")->value(), 2);
    EXPECT_EQ(find<QSpinBox>("reply_window")->value(), 120);
    EXPECT_EQ(utf8(find<QLineEdit>("site")->text()), "North field");
    EXPECT_EQ(utf8(find<QLineEdit>("customer")->text()), "Agro Labs");
    EXPECT_TRUE(QDir(QString::fromStdString(config_.path())).exists(QStringLiteral("fieldprobe")))
        << "kept in the test's folder, not the user's";
}

TEST_F(CommissionWindowTest, WithoutTheConsoleTheButtonSaysSoInOneLine) {
    windows_.reset();
    session().windows = nullptr;
    CallCtrlCallback(session().panels.main, res::MAIN_COMMISSION_BUTTON, EVENT_COMMIT, 0, 0,
                     nullptr);
    EXPECT_EQ(session().message_box(),
              "The Commission window opens in fieldprobe-console only; here, fieldprobe "
              "commission does it.\n");
}

}  // namespace
