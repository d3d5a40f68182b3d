// The Registers window (offscreen), opened from the Find sensor window and driven through its own
// widgets: pinned registers of the simulator in each format and word order, a value written by
// editing its cell (and nothing written when the question is answered No) against a device on
// a pseudo-terminal that keeps all four tables, failed reads counted by cause, Stop, Esc and
// the window's frame ending the polling, and the settings remembered.
//
// Polling goes on inside the Start click, as every operation does; what the test does meanwhile
// runs from a ticker that the polling's waits serve.

#include "console/registers_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "console/console_windows.h"
#include "console/find_sensor_window.h"
#include "modbus/frame.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

namespace qt = ui::qt_test;
using sim_test::RunningSim;
using test_support::Bytes;
using test_support::qt_view;

constexpr int kPort = 6;
constexpr int kRegisterColumn = 0;
constexpr int kRawColumn = 1;
constexpr int kValueColumn = 2;
// Polling the test fails to end by itself is cancelled after this many ticks (some 30 s)
// rather than hang.
constexpr int kRunLimitTicks = 1500;
const QString kNoValue = QString::fromUtf8("\u2014");

app::Session& session() {
    return test_support::session();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Answers every question box while it lives, Yes or No as told, and keeps each one's text.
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

// A Modbus device at one address that keeps the four tables (a few entries each), answers
// functions 1 to 6 and 16 from its own thread, and counts the writes it took.
class Device {
  public:
    static constexpr uint8_t kAddress = 2;
    static constexpr std::size_t kSize = 16;

    explicit Device(test_support::PtyPair& pty)
        : peer_(pty, test_support::Script().serve_modbus(
                         [this](const modbus::Request& q) { return answer(q); })) {}

    uint16_t holding(std::size_t i) const {
        const std::lock_guard lock(mutex_);
        return holding_[i];
    }
    void set_holding(std::size_t i, uint16_t v) {
        const std::lock_guard lock(mutex_);
        holding_[i] = v;
    }
    uint16_t coil(std::size_t i) const {
        const std::lock_guard lock(mutex_);
        return coils_[i];
    }
    unsigned writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    // A single write's reply: the request again.
    static Bytes echo(const modbus::Request& q) {
        Bytes reply{q.address,
                    q.function,
                    static_cast<uint8_t>(q.start >> 8),
                    static_cast<uint8_t>(q.start),
                    static_cast<uint8_t>(q.count >> 8),
                    static_cast<uint8_t>(q.count)};
        modbus::append_crc(reply);
        return reply;
    }

    std::optional<Bytes> answer(const modbus::Request& q) {
        if (q.address != kAddress) {
            return std::nullopt;
        }
        const std::lock_guard lock(mutex_);
        const bool bits = q.function == modbus::kReadCoils;
        const std::array<uint16_t, kSize>& table = bits ? coils_ : holding_;
        switch (q.function) {
            case modbus::kReadCoils:
            case modbus::kReadHoldingRegisters:
            case modbus::kReadInputRegisters: {
                if (q.start + q.count > kSize) {
                    return modbus::build_exception(q.address, q.function, 2);
                }
                Bytes reply{q.address, q.function};
                if (bits) {
                    reply.push_back(static_cast<uint8_t>((q.count + 7) / 8));
                    reply.resize(reply.size() + reply.back(), 0);
                    for (unsigned i = 0; i < q.count; ++i) {
                        if (table[q.start + i] != 0) {
                            reply[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
                        }
                    }
                } else {
                    reply.push_back(static_cast<uint8_t>(2 * q.count));
                    for (unsigned i = 0; i < q.count; ++i) {
                        reply.push_back(static_cast<uint8_t>(table[q.start + i] >> 8));
                        reply.push_back(static_cast<uint8_t>(table[q.start + i]));
                    }
                }
                modbus::append_crc(reply);
                return reply;
            }
            case modbus::kWriteSingleCoil:
                ++writes_;
                coils_.at(q.start) = q.count != 0 ? 1 : 0;
                return echo(q);
            case modbus::kWriteSingleRegister: {
                ++writes_;
                holding_.at(q.start) = q.count;
                return echo(q);
            }
            case modbus::kWriteMultipleRegisters:
                ++writes_;
                for (std::size_t i = 0; i < q.values.size(); ++i) {
                    holding_.at(q.start + i) = q.values[i];
                }
                return modbus::build_write_multiple_reply(q.address, q.start, q.count);
            default:
                return modbus::build_exception(q.address, q.function, 1);
        }
    }

    mutable std::mutex mutex_;
    std::array<uint16_t, kSize> holding_{};
    std::array<uint16_t, kSize> coils_{};
    unsigned writes_ = 0;
    test_support::ScriptedPeer peer_;
};

class RegistersWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(config_.path()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(config_.path()));
    }

    // The main window on COM6 with `address` in its address field, and the Registers window
    // opened as the technician does: "Find sensor..." and there "Registers...".
    void open(const std::string& device, const char* address) {
        ports_.relink(kPort, device);  // a test may open the window again on another line
        session().state_file.clear();
        ASSERT_EQ(app::start_up(session(), &qt_view(), test_support::resource_file()), 0);
        windows_.emplace(session(), qt_view());
        session().windows = &*windows_;
        const int main = session().panels.main;
        SetCtrlValAnsi(main, res::MAIN_COMPORT_FIELD, std::to_string(kPort).c_str());
        SetCtrlValAnsi(main, res::MAIN_MODBUS_ADDRESS_FIELD, address);
        session().com_timeout = 0.2;  // a silent read fails soon
        DisplayPanel(main);
        qt::process_events();
        reopen();
    }
    void reopen() {
        qt::click(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON);
        ASSERT_NE(windows_->find_sensor(), nullptr);
        QTest::mouseClick(windows_->find_sensor()->findChild<QPushButton*>("registers_button"),
                          Qt::LeftButton);
        window_ = windows_->registers();
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(window_->isVisible());
    }

    void TearDown() override {
        // The windows are children of the main window's widget, which the next start-up
        // discards.
        session().windows = nullptr;
        windows_.reset();
        ui::initialize(&qt_view());
        qt::process_events();
    }

    template <typename T>
    T* child(const char* name) const {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    void choose(const char* name, const char* item) {
        auto* box = child<QComboBox>(name);
        const int i = box->findText(item);
        ASSERT_GE(i, 0) << item;
        box->setCurrentIndex(i);
    }
    void block(const char* table, int first, int count, const char* format = "u16",
               const char* order = "high-first") {
        choose("table", table);
        child<QSpinBox>("first")->setValue(first);
        child<QSpinBox>("count")->setValue(count);
        choose("format", format);
        choose("word_order", order);
        child<QDoubleSpinBox>("interval")->setValue(0.1);
    }

    QAbstractItemModel* model() const { return child<QTableView>("registers")->model(); }
    QString cell(int row, int column) const {
        return model()->index(row, column).data().toString();
    }
    int rows() const { return model()->rowCount(); }
    // A cell edited as the view's editor hands it over.
    void edit(int row, const QString& value) {
        model()->setData(model()->index(row, kValueColumn), value, Qt::EditRole);
    }
    // The number after the label's colon: "Failed: 3 (no reply: 3)" gives 3.
    long counter(const char* name) const {
        const QString t = text(name);
        return t.mid(t.indexOf(':') + 1).section('(', 0, 0).trimmed().toLong();
    }

    // Clicks Start and returns once the polling ended; `during` runs every 20 ms meanwhile and
    // answers true once it has ended the polling (or asked it to end).
    bool run_until(const std::function<bool()>& during) {
        bool ended_by_test = false;
        int ticks = 0;
        qt::Ticker ticker(20, [&] {
            if (!ended_by_test && window_->polling()) {
                ended_by_test = during();
            }
            if (++ticks == kRunLimitTicks) {
                session().operation.request_cancel();
            }
        });
        QTest::mouseClick(child<QPushButton>("start"), Qt::LeftButton);
        qt::process_events();
        return ended_by_test;
    }
    // Polls until the first value is in, then presses Stop.
    bool read_once() {
        return run_until([this] {
            if (rows() == 0 || cell(0, kValueColumn) == kNoValue) {
                return false;
            }
            QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
            return true;
        });
    }
    // Serves events until `done` holds, for at most some 10 s.
    static bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            QTest::qWait(20);
        }
        return done();
    }

    test_support::TempDir config_;
    test_support::PortFolder ports_;
    std::optional<console::ConsoleWindows> windows_;
    console::RegistersWindow* window_ = nullptr;
};

struct FormatCase {
    const char* format;
    const char* order;
    int first;
    int count;
    std::vector<std::array<const char*, 3>> rows;  // register, raw, value
};

TEST_F(RegistersWindowTest, PinnedRegistersShowInEachFormatAndWordOrder) {
    // 0xFFFE and 0x0001; 1.5 as a float, its high word first and then its low word first.
    RunningSim sim({"--sensor", "KV42@3", "--set", "3:100=65534", "--set", "3:101=1", "--set",
                    "3:102=16320", "--set", "3:103=0", "--set", "3:104=0", "--set", "3:105=16320"});
    open(sim.device(), "3");
    EXPECT_EQ(child<QSpinBox>("address")->value(), 3) << "the main window's address";

    const FormatCase cases[] = {
        {"u16", "high-first", 100, 2, {{"100", "0xFFFE", "65534"}, {"101", "0x0001", "1"}}},
        {"s16", "high-first", 100, 2, {{"100", "0xFFFE", "-2"}, {"101", "0x0001", "1"}}},
        {"hex", "high-first", 100, 1, {{"100", "0xFFFE", "0xFFFE"}}},
        {"u32", "high-first", 100, 1, {{"100-101", "0xFFFE 0x0001", "4294836225"}}},
        {"s32", "high-first", 100, 1, {{"100-101", "0xFFFE 0x0001", "-131071"}}},
        {"s32", "low-first", 100, 1, {{"100-101", "0xFFFE 0x0001", "131070"}}},
        {"f32", "high-first", 102, 1, {{"102-103", "0x3FC0 0x0000", "1.5"}}},
        {"f32", "low-first", 104, 1, {{"104-105", "0x0000 0x3FC0", "1.5"}}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.order);
        block("holding", c.first, c.count, c.format, c.order);
        ASSERT_TRUE(read_once());
        EXPECT_FALSE(window_->polling());
        ASSERT_EQ(rows(), static_cast<int>(c.rows.size()));
        for (int r = 0; r < rows(); ++r) {
            EXPECT_EQ(utf8(cell(r, kRegisterColumn)), c.rows[r][0]);
            EXPECT_EQ(utf8(cell(r, kRawColumn)), c.rows[r][1]);
            EXPECT_EQ(utf8(cell(r, kValueColumn)), c.rows[r][2]);
        }
        EXPECT_EQ(counter("failed"), 0);
    }
    EXPECT_NE(test_support::message_box_text().find(
                  "Polling holding registers 104 to 105 as f32 of address 3 on COM6"),
              std::string::npos)
        << test_support::message_box_text();
}

TEST_F(RegistersWindowTest, AnEditedValueIsWrittenOnlyAfterYesAndReadBack) {
    test_support::PtyPair pty;
    Device device(pty);
    device.set_holding(10, 7);
    open(pty.slave_path(), "2");
    block("holding", 10, 2);

    // While polling: No writes nothing; Yes writes, and the table shows the value read back.
    Answers answers(QMessageBox::No);
    enum class Step { kFirstRead, kAnsweredNo, kAnsweredYes } step = Step::kFirstRead;
    ASSERT_TRUE(run_until([&] {
        switch (step) {
            case Step::kFirstRead:
                if (cell(0, kValueColumn) == "7") {
                    edit(0, "4660");
                    step = Step::kAnsweredNo;
                }
                return false;
            case Step::kAnsweredNo:
                if (text("status") == "Nothing written.") {
                    EXPECT_EQ(device.writes(), 0u);
                    answers.answer(QMessageBox::Yes);
                    edit(0, "4660");
                    step = Step::kAnsweredYes;
                }
                return false;
            case Step::kAnsweredYes:
                if (cell(0, kValueColumn) != "4660") {
                    return false;
                }
                QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
                return true;
        }
        return false;
    }));
    EXPECT_EQ(device.holding(10), 4660);
    EXPECT_EQ(device.writes(), 1u);
    EXPECT_EQ(utf8(cell(0, kRawColumn)), "0x1234");
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_EQ(answers.texts[1],
              "Write 4660 into holding register 10 of address 2?\n\nThe device gets 0x1234.");
    EXPECT_NE(test_support::message_box_text().find("PC     --> Sensor: 02 06 00 0A 12 34"),
              std::string::npos)
        << test_support::message_box_text();

    // Stopped: a coil set by its cell is written as an operation of its own.
    block("coils", 0, 4);
    ASSERT_TRUE(read_once());
    ASSERT_EQ(utf8(cell(2, kValueColumn)), "0");
    // As typed: Enter on the selected row opens the value's editor, Enter again hands it over.
    auto* view = child<QTableView>("registers");
    view->setFocus();
    view->setCurrentIndex(model()->index(2, kRegisterColumn));
    QTest::keyClick(view, Qt::Key_Return);
    auto* editor = view->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "1");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(wait_for([&] { return cell(2, kValueColumn) == "1"; }));
    EXPECT_EQ(device.coil(2), 1);
    EXPECT_EQ(device.writes(), 2u);
    EXPECT_EQ(answers.texts.back(), "Set coil 2 of address 2 to 1?");
    EXPECT_FALSE(session().operation.busy());

    // A text that is no such value asks nothing and writes nothing.
    edit(1, "maybe");
    qt::process_events();
    EXPECT_TRUE(text("status").startsWith("Not written: ")) << utf8(text("status"));
    EXPECT_EQ(device.writes(), 2u);
    EXPECT_EQ(answers.texts.size(), 3u);

    // Input registers cannot be written: their values are not editable.
    block("input", 0, 2);
    ASSERT_TRUE(read_once());
    EXPECT_FALSE(model()->flags(model()->index(0, kValueColumn)) & Qt::ItemIsEditable);
}

TEST_F(RegistersWindowTest, FailedReadsAreCountedByCauseAndSaidInWords) {
    struct Case {
        const char* address;
        int first;
        const char* cause;  // as counted
        const char* words;  // in the last error
    };
    const Case cases[] = {
        {"9", 0, "no reply", "no reply within"},
        {"1", 5000, "exception 02", "the sensor refused the request (exception 2"},
    };
    RunningSim sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        open(sim.device(), c.address);
        block("holding", c.first, 1);
        ASSERT_TRUE(run_until([this] {
            if (counter("failed") < 2) {
                return false;
            }
            QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
            return true;
        }));
        const long requests = counter("requests");
        EXPECT_GE(requests, 2);
        EXPECT_EQ(counter("answered"), 0);
        EXPECT_EQ(utf8(text("failed")), "Failed: " + std::to_string(requests) + " (" + c.cause +
                                            ": " + std::to_string(requests) + ")");
        EXPECT_NE(utf8(text("last_error")).find(c.words), std::string::npos)
            << utf8(text("last_error"));
        EXPECT_EQ(cell(0, kValueColumn), kNoValue);
        // Said once in the message box, not at every read.
        EXPECT_EQ(occurrences(test_support::message_box_text(), c.words), 1u)
            << test_support::message_box_text();
        TearDown();
    }
}

TEST_F(RegistersWindowTest, PollingIsTheSessionsOperationUntilStopEscOrTheFrameEndsIt) {
    RunningSim sim({"--sensor", "KV42@1", "--set", "1:100=5"});
    open(sim.device(), "1");
    block("holding", 100, 1);

    bool main_dimmed = false;
    bool settings_dimmed = false;
    ASSERT_TRUE(run_until([&] {
        if (counter("answered") < 2) {
            return false;
        }
        main_dimmed =
            !qt::control(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON).enabled;
        settings_dimmed = !child<QSpinBox>("first")->isEnabled();
        QTest::keyClick(window_, Qt::Key_Escape);
        return true;
    }));
    EXPECT_TRUE(main_dimmed);
    EXPECT_TRUE(settings_dimmed);
    EXPECT_FALSE(window_->polling());
    EXPECT_FALSE(session().operation.busy());
    EXPECT_TRUE(window_->isVisible()) << "Esc while polling only stops";
    EXPECT_TRUE(child<QSpinBox>("first")->isEnabled());
    EXPECT_TRUE(
        qt::control(qt_view(), session().panels.main, res::MAIN_FIND_SENSOR_BUTTON).enabled);
    EXPECT_EQ(utf8(cell(0, kValueColumn)), "5");
    // Nothing polls on: the counters stay where they were.
    const long requests = counter("requests");
    QTest::qWait(300);
    EXPECT_EQ(counter("requests"), requests);

    // The window's frame ends the polling too.
    ASSERT_TRUE(run_until([this] {
        if (counter("answered") < 1) {
            return false;
        }
        window_->close();
        return true;
    }));
    EXPECT_FALSE(window_->polling());
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(window_->isVisible());

    // Opened again, Esc with nothing running closes it.
    reopen();
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
}

// Opened with a sensor found and selected in the Find sensor window, it polls that sensor,
// whatever the main window's address field says.
TEST_F(RegistersWindowTest, ASensorSelectedInFindSensorIsTheOneAsked) {
    RunningSim sim({"--sensor", "KV42@5", "--set", "5:100=77"});
    open(sim.device(), "1");
    EXPECT_EQ(child<QSpinBox>("address")->value(), 1);
    window_->close();

    console::FindSensorWindow* find = windows_->find_sensor();
    find->findChild<QSpinBox*>("first_address")->setValue(4);
    find->findChild<QSpinBox*>("last_address")->setValue(6);
    find->findChild<QSpinBox*>("reply_window")->setValue(30);
    QTest::mouseClick(find->findChild<QPushButton*>("start_button"), Qt::LeftButton);
    auto* found = find->findChild<QListWidget*>("found_list");
    ASSERT_EQ(found->count(), 1);
    found->setCurrentRow(0);
    QTest::mouseClick(find->findChild<QPushButton*>("registers_button"), Qt::LeftButton);
    ASSERT_TRUE(window_->isVisible());
    EXPECT_EQ(child<QSpinBox>("address")->value(), 5);

    block("holding", 100, 1);
    ASSERT_TRUE(read_once());
    EXPECT_EQ(utf8(cell(0, kValueColumn)), "77");
}

TEST_F(RegistersWindowTest, TheSettingsAreRememberedForTheNextOpening) {
    RunningSim sim({});
    open(sim.device(), "1");
    block("coils", 42, 3, "f32", "low-first");
    child<QDoubleSpinBox>("interval")->setValue(2.5);
    TearDown();

    open(sim.device(), "1");
    EXPECT_EQ(utf8(child<QComboBox>("table")->currentText()), "coils");
    EXPECT_EQ(child<QSpinBox>("first")->value(), 42);
    EXPECT_EQ(child<QSpinBox>("count")->value(), 3);
    EXPECT_EQ(utf8(child<QComboBox>("format")->currentText()), "f32");
    EXPECT_EQ(utf8(child<QComboBox>("word_order")->currentText()), "low-first");
    EXPECT_EQ(child<QDoubleSpinBox>("interval")->value(), 2.5);
}

}  // namespace
