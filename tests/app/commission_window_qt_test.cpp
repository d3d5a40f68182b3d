// The "Commission..." window in the real Qt window (offscreen) against the simulator, with
// sensors plugged in and taken away as its status line asks, as a technician at the bench
// does: the table fills, Cancel keeps what was done, and the report reads back as CSV and PDF.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "app/commission_window.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/temp_env.h"
#include "tests/support/text.h"

namespace {

using test_support::file_text;
using test_support::lines_of;

namespace qt = ui::qt_test;
using test_support::qt_view;

// SetUp types this number into the port field, each test links it to the simulator's device, and
// the expected report lines spell it out as COM3, so a change here must reach those texts too.
constexpr int kPort = 3;
// Every register of a KV42 pinned for whoever is plugged at the factory address.
const std::vector<std::string> kKv42Values = {"--set", "1:0=12100", "--set", "1:1=2993",
                                              "--set", "1:2=1617",  "--set", "1:3=1888"};
// What the table shows of those values, and the report's row.
const std::vector<std::string> kKv42Cells = {
    "21.00 \xC2\xB0"
    "C",
    "29.93 %", "16.17", "1888 counts"};
// The same four readings as kKv42Cells, without units and joined by commas. They follow from the
// registers pinned above: 2993 reads as 29.93 and 1617 as 16.17, while 1888 stays as it is.
constexpr const char* kKv42Csv = "21.00,29.93,16.17,1888";

app::Session& session() {
    return test_support::session();
}

// Asked anew on each call, because the panel number exists only once SetUp has clicked the main
// window's Commission button.
int window() {
    return session().panels.commission;
}

// What the bench does and when: once the status line starts with `when`, the simulator takes
// `command`, or the technician does `act`. The steps go in order, each once.
struct Step {
    // Matched as a prefix, so the rest of the status line may say more without breaking the step.
    std::string when;
    std::string command;
    // When set, it runs instead of the command, so an act that also needs a sensor plugged in must
    // tell the simulator itself.
    std::function<void()> act = nullptr;
};

// Plays the technician while a run is going on. The click on Start does not return before the run
// ends, so the ticker's calls to look() are the only way to react in between; a Bench must
// therefore exist before start() is called.
class Bench {
  public:
    Bench(sim_test::RunningSim& sim, std::vector<Step> steps)
        : sim_(sim), steps_(std::move(steps)), ticker_(20, [this] { look(); }) {}

    // The status line at every step taken.
    std::vector<std::string> seen;

  private:
    void look() {
        // After the last step the ticks go on but do nothing, so a status line that repeats an
        // earlier prompt triggers no further action.
        if (next_ == steps_.size()) {
            return;
        }
        const std::string status =
            qt::control(qt_view(), window(), res::COMMISSION_STATUS_TEXT).text;
        const Step& step = steps_[next_];
        if (status.starts_with(step.when)) {
            // Moved on before the step acts: an act may click or close a window and so let another
            // tick in, which would otherwise find the same status line and take the same step
            // twice.
            ++next_;
            seen.push_back(status);
            if (step.act) {
                step.act();
            } else {
                sim_.command(step.command);
            }
        }
    }

    // Held by reference, so the simulator must outlive the Bench; the tests declare it first.
    sim_test::RunningSim& sim_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // Declared last, so that it starts after the steps and the index that look() reads are ready,
    // and stops before they are destroyed.
    qt::Ticker ticker_;
};

// The table row of a sensor that went well: number, address, the four readings and the outcome,
// seven cells to match the seven column headings.
std::vector<std::string> row(const std::string& number, const std::string& address) {
    std::vector<std::string> r = {number, address};
    r.insert(r.end(), kKv42Cells.begin(), kKv42Cells.end());
    r.emplace_back("ok");
    return r;
}

class CommissionWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session().state_file.clear();
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        SetCtrlValAnsi(session().panels.main, res::MAIN_COMPORT_FIELD,
                       std::to_string(kPort).c_str());
        session().com_timeout = 0.5;
        DisplayPanel(session().panels.main);
        qt::click(qt_view(), session().panels.main, res::MAIN_COMMISSION_BUTTON);
        ASSERT_NE(window(), 0);
    }
    void TearDown() override {
        // Initialising again with the same view drops this test's panels, and the events left over
        // are then handled here and not in the next test.
        ui::initialize(&qt_view());
        qt::process_events();
    }

    // Returns only when the run has finished or been cancelled, so the checks that follow it in a
    // test see the final table and status line.
    void start(int first, int count) {
        SetCtrlValAnsi(window(), res::COMMISSION_FIRST_ADDRESS, first);
        SetCtrlValAnsi(window(), res::COMMISSION_COUNT, count);
        qt::click(qt_view(), window(), res::COMMISSION_START_BUTTON);
    }

    qt::Shown shown(int control) const { return qt::control(qt_view(), window(), control); }

    test_support::PortFolder ports_;
    test_support::TempDir dir_;
};

TEST_F(CommissionWindowTest, SensorsPluggedOneAfterAnotherFillTheTablePassingOverATakenAddress) {
    // The RB9 sits at address 21 from the start, inside the range the run is about to hand out,
    // and the control option lets the test plug sensors in later.
    std::vector<std::string> options = {"--control", "--sensor", "RB9@21"};
    options.insert(options.end(), kKv42Values.begin(), kKv42Values.end());
    sim_test::RunningSim sim(options);
    ports_.link(kPort, sim.device());
    EXPECT_TRUE(qt::panel(qt_view(), window()).visible);
    EXPECT_EQ(qt::control(qt_view(), window(), res::COMMISSION_TYPE_RING).current, 0)
        << "the main window's type, KV42";

    // While the run waits for the second sensor: what may be touched and what not.
    std::vector<std::string> enabled_meanwhile;
    const auto look_then_plug = [&] {
        const std::vector<std::pair<std::pair<int, int>, std::string>> controls = {
            {{session().panels.main, res::MAIN_PROGRAM_ADDRESS_BUTTON}, "Program address"},
            {{session().panels.main, res::MAIN_COMMISSION_BUTTON}, "Commission..."},
            {{session().panels.KV42, res::SENSOR_READ_ALL_BUTTON}, "Read all"},
            {{window(), res::COMMISSION_START_BUTTON}, "Start"},
            {{window(), res::COMMISSION_FIRST_ADDRESS}, "First address"},
            {{window(), res::COMMISSION_SAVE_PDF_BUTTON}, "Save PDF"},
        };
        // This marker proves that the look took place: without it, a step that never ran would
        // leave an empty list, just like a run with everything properly dimmed.
        enabled_meanwhile.emplace_back("checked:");
        for (const auto& [where, name] : controls) {
            if (qt::control(qt_view(), where.first, where.second).enabled) {
                enabled_meanwhile.push_back(name);
            }
        }
        // Cancel is checked the other way round: it leaves a trace only when it is dimmed, so the
        // expected list holds nothing but the marker.
        if (!shown(res::COMMISSION_CANCEL_BUTTON).enabled) {
            enabled_meanwhile.emplace_back("Cancel is dimmed");
        }
        sim.command("plug KV42@1");
    };
    // The same plug command serves three times because each sensor has been moved from address 1
    // to its own before the next is asked for.
    Bench bench(sim, {{"Connect sensor 1 of 3", "plug KV42@1"},
                      {"Connect sensor 2 of 3", "", look_then_plug},
                      {"Connect sensor 3 of 3", "plug KV42@1"}});
    start(20, 3);

    EXPECT_EQ(bench.seen.size(), 3u);
    EXPECT_EQ(enabled_meanwhile, std::vector<std::string>{"checked:"})
        << "only Cancel takes input while the run goes on";
    const qt::Shown table = shown(res::COMMISSION_TABLE);
    EXPECT_EQ(table.items,
              (std::vector<std::string>{"No.", "Address",
                                        "Temperature (\xC2\xB0"
                                        "C)",
                                        "Water content (VWC) (%)", "Permittivity (relative)",
                                        "Counts (counts)", "Outcome"}));
    // Starting at 20 with 21 taken, the three sensors get 20, 22 and 23, while their numbers run
    // on without a gap.
    EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{row("1", "20"), row("2", "22"),
                                                                 row("3", "23")}))
        << "21 answers already";
    EXPECT_EQ(shown(res::COMMISSION_STATUS_TEXT).text, "3 of 3 sensors commissioned");
    EXPECT_TRUE(shown(res::COMMISSION_START_BUTTON).enabled);
    EXPECT_TRUE(shown(res::COMMISSION_SAVE_CSV_BUTTON).enabled);
    EXPECT_FALSE(shown(res::COMMISSION_CANCEL_BUTTON).enabled);
    EXPECT_TRUE(qt::control(qt_view(), session().panels.main, res::MAIN_COMMISSION_BUTTON).enabled);
    EXPECT_FALSE(serial::is_open(kPort));

    // The report as the command line writes it.
    const std::string csv = dir_.path() + "/site.csv";
    ASSERT_TRUE(app::write_commission_csv(session(), csv));
    const std::vector<std::string> rows = lines_of(file_text(csv));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0],
              "time,port,type,address,temperature (\xC2\xB0"
              "C),vwc (%),permittivity,counts (counts),outcome");
    for (int i = 0; i < 3; ++i) {
        // The loop index gives the address with the gap at 21: 0 gives 20, 1 gives 22 and 2 gives
        // 23.
        const std::string address = std::to_string(i == 0 ? 20 : 21 + i);
        // Only the end of the line is compared, since the first column is the time of the run.
        EXPECT_TRUE(rows[static_cast<size_t>(i) + 1].ends_with(",COM3,KV42," + address + "," +
                                                               kKv42Csv + ",ok"))
            << rows[static_cast<size_t>(i) + 1];
    }

    // The printed page, read back as text.
#ifdef PDFTOTEXT_PROGRAM
    const std::string pdf = dir_.path() + "/site.pdf";
    ASSERT_TRUE(ui::write_pdf(pdf, app::commission_report(session())));
    // The layout option keeps a table row on one line of text, which the search for sensor lines
    // below depends on; the final dash sends the text to standard output.
    const testing_support::ProcessResult text =
        testing_support::run_process({PDFTOTEXT_PROGRAM, "-layout", pdf, "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("Commissioning report"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("COM3"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Signature"), std::string::npos) << text.out;
    // One line a sensor: its number, its address, its values.
    std::vector<std::string> sensor_lines;
    for (const std::string& line : lines_of(text.out)) {
        std::istringstream words(line);
        std::string number;
        std::string address;
        std::string temperature;
        // A sensor's line is known by its third word, the temperature 21.00; headings and lines
        // with fewer than three words drop out.
        if (words >> number >> address >> temperature && temperature == "21.00") {
            sensor_lines.push_back(number + " " + address);
        }
    }
    EXPECT_EQ(sensor_lines, (std::vector<std::string>{"1 20", "2 22", "3 23"})) << text.out;
#else
    // The skip stands at the end, so the window and CSV checks above have run even where the PDF
    // cannot be read back.
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed: scripts/deps.sh installs it";
#endif
}

// Cancel from each place the technician may press it: the window's button, Esc in the
// window, the main window's Cancel, and closing the window by its frame.
enum class CancelBy { kWindowButton, kEscape, kMainCancel, kCloseWindow };

class CancelTest : public CommissionWindowTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelTest, CancelWhileWaitingForASensorKeepsTheRowsDone) {
    sim_test::RunningSim sim([] {
        std::vector<std::string> o = {"--control"};
        o.insert(o.end(), kKv42Values.begin(), kKv42Values.end());
        return o;
    }());
    ports_.link(kPort, sim.device());
    // Called from a tick of the Bench, so each way of cancelling arrives while the run is still
    // waiting for the second sensor.
    const auto cancel = [this] {
        switch (GetParam()) {
            case CancelBy::kWindowButton:
                qt::click(qt_view(), window(), res::COMMISSION_CANCEL_BUTTON);
                break;
            case CancelBy::kEscape:
                qt::press_escape(qt_view(), window());
                break;
            case CancelBy::kMainCancel:
                qt::click(qt_view(), session().panels.main, res::MAIN_CANCEL_BUTTON);
                break;
            case CancelBy::kCloseWindow:
                // The table and status line are read from this same window afterwards, so closing
                // it during a run has to cancel the run and leave the panel in place.
                qt::close_window(qt_view(), window());
                break;
        }
    };
    Bench bench(sim,
                {{"Connect sensor 1 of 5", "plug KV42@1"}, {"Connect sensor 2 of 5", "", cancel}});
    start(40, 5);

    EXPECT_EQ(shown(res::COMMISSION_TABLE).rows,
              (std::vector<std::vector<std::string>>{row("1", "40")}));
    EXPECT_EQ(shown(res::COMMISSION_STATUS_TEXT).text, "Cancelled: 1 of 5 sensors commissioned");
    EXPECT_TRUE(shown(res::COMMISSION_START_BUTTON).enabled);
    // The operation must be released as well as stopped, or the session would still count as busy
    // after the cancel.
    EXPECT_FALSE(session().operation.busy());
    EXPECT_FALSE(serial::is_open(kPort));
    const std::string csv = dir_.path() + "/cut.csv";
    ASSERT_TRUE(app::write_commission_csv(session(), csv));
    const std::vector<std::string> rows = lines_of(file_text(csv));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].ends_with(std::string(",COM3,KV42,40,") + kKv42Csv + ",ok")) << rows[1];
}

INSTANTIATE_TEST_SUITE_P(Commission, CancelTest,
                         ::testing::Values(CancelBy::kWindowButton, CancelBy::kEscape,
                                           CancelBy::kMainCancel, CancelBy::kCloseWindow));

TEST_F(CommissionWindowTest, ASensorThatRefusesItsAddressIsReportedAndTheNextTakesIt) {
    std::vector<std::string> options = {"--control"};
    options.insert(options.end(), kKv42Values.begin(), kKv42Values.end());
    sim_test::RunningSim sim(options);
    ports_.link(kPort, sim.device());
    // The first and third prompts are identical, because a refused sensor does not use up its
    // number; the fixed order of the steps tells them apart. The refusing sensor is unplugged
    // first, as its replacement comes in at address 1 too.
    Bench bench(sim, {{"Connect sensor 1 of 1", "plug KV42@1 refuses-address"},
                      {"Remove sensor 1", "unplug 1"},
                      {"Connect sensor 1 of 1", "plug KV42@1"}});
    start(30, 1);

    EXPECT_EQ(bench.seen.size(), 3u);
    const qt::Shown table = shown(res::COMMISSION_TABLE);
    ASSERT_EQ(table.rows.size(), 2u);
    // A failed sensor leaves the first six cells empty and gives its cause in the seventh.
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"", "", "", "", "", "",
                                                       "failed: program address: exception 04"}));
    EXPECT_EQ(table.rows[1], row("1", "30")) << "the refused sensor took no number nor address";
    EXPECT_EQ(shown(res::COMMISSION_STATUS_TEXT).text, "1 of 1 sensors commissioned, 1 failed");
    const std::string csv = dir_.path() + "/refused.csv";
    ASSERT_TRUE(app::write_commission_csv(session(), csv));
    const std::vector<std::string> rows = lines_of(file_text(csv));
    ASSERT_EQ(rows.size(), 3u);
    // Port and type are still filled in; the six commas after KV42 enclose five empty fields, the
    // address and the four readings.
    EXPECT_TRUE(rows[1].ends_with(",COM3,KV42,,,,,,failed: program address: exception 04"))
        << rows[1];
    EXPECT_TRUE(rows[2].ends_with(std::string(",COM3,KV42,30,") + kKv42Csv + ",ok")) << rows[2];
}

}  // namespace
