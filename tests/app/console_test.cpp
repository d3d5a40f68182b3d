// What the window shows beyond the specified operations, headless against a scripted sensor:
// the status bar after a confirmed "Program address", and the log that keeps every operation
// across sensor-type changes and saves as a text file.

#include "app/console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "modbus/frame.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Bytes;

constexpr int kPort = 5;

Bytes request(unsigned address, unsigned function, unsigned field1, unsigned field2) {
    const auto r = modbus::build_request(address, function, field1, field2);
    return Bytes(r.begin(), r.end());
}

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link_ = ports_.link(kPort, pty_.slave_path());
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        session().keep_log = true;
        session().com_timeout = 0.3;
        SetCtrlValAnsi(main(), res::MAIN_COMPORT_FIELD, "5");
        SetCtrlValAnsi(main(), res::MAIN_MODBUS_ADDRESS_FIELD, "1");
        app::refresh_status(session());
    }
    void TearDown() override { ui::initialize(nullptr); }

    static app::Session& session() { return test_support::session(); }
    static int main() { return session().panels.main; }
    static std::string status() {
        char text[300] = {};
        GetCtrlAttributeAnsi(main(), res::MAIN_STATUS_TEXT, ATTR_LABEL_TEXT, text, sizeof text);
        return text;
    }
    static void press(int panel, int control) {
        ASSERT_EQ(CallCtrlCallback(panel, control, EVENT_COMMIT, 0, 0, nullptr), 0);
    }

    test_support::PtyPair pty_;
    test_support::PortFolder ports_;
    std::string link_;
};

TEST_F(ConsoleTest, StatusBarTellsPortLineProtocolAndTheNewAddress) {
    EXPECT_EQ(status(), "COM5 9600 8E1 | Protocol: unknown | " + link_);

    SetCtrlValAnsi(main(), res::MAIN_NEW_ADDRESS_FIELD, 7);
    const Bytes write = request(1, 6, 4, 7);
    test_support::ScriptedPeer sensor(pty_, test_support::Script().read_bytes(8).send(write));
    press(main(), res::MAIN_PROGRAM_ADDRESS_BUTTON);
    ASSERT_TRUE(sensor.wait_done());

    EXPECT_EQ(status(),
              "COM5 9600 8E1 | Protocol: Modbus | Sensor now answers at address 7 | " + link_);
    // The address field keeps the factory address for the next sensor of a series.
    char address[8] = {};
    GetCtrlValAnsi(main(), res::MAIN_MODBUS_ADDRESS_FIELD, address, sizeof address);
    EXPECT_STREQ(address, "1");

    SetCtrlValAnsi(session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH, 1);
    CallCtrlCallback(session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH, EVENT_COMMIT,
                     0, 0, nullptr);
    EXPECT_TRUE(status().starts_with("COM5 9600 8N1 | ")) << status();
}

TEST_F(ConsoleTest, TheLogKeepsEveryOperationAcrossSensorTypesAndSavesAsText) {
    test_support::ScriptedPeer silent(pty_, test_support::Script().read_modbus_request());
    press(session().panels.KV42, 40);  // KV42 temperature: no answer
    ASSERT_TRUE(silent.wait_done());
    const std::string first = test_support::message_box_text();

    SetCtrlValAnsi(main(), res::MAIN_SENSOR_TYPE_RING, 5);  // GX4
    press(main(), res::MAIN_SENSOR_TYPE_RING);
    EXPECT_EQ(test_support::message_box_text(), "");
    SetCtrlValAnsi(main(), res::MAIN_COMPORT_FIELD, "9");  // nothing linked there
    press(session().panels.GX4, 41);
    const std::string second = test_support::message_box_text();

    const std::string& log = session().log;
    const std::size_t a = log.find("] Temperature (KV42)\n" + first);
    // A port that does not open replaces the transcript in the message box; the log keeps
    // the start text before it.
    const std::size_t b = log.find("] EC value (GX4)\nReading EC value from sensor GX4");
    EXPECT_NE(a, std::string::npos) << log;
    EXPECT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    // Each failed operation ends with its cause in words, which the message box leaves out.
    EXPECT_TRUE(log.ends_with(second + "Why: No device is linked to COM9.\n")) << log;
    EXPECT_NE(log.find("\nWhy: no reply within "), std::string::npos) << log;
    // Each section starts with the local time and its zone: "[YYYY-MM-DD HH:MM:SS ZONE] ".
    EXPECT_EQ(log.find('['), 0u);
    EXPECT_EQ(log.find(' '), 11u);
    EXPECT_EQ(log.find(':'), 14u);

    // The log control shows the same text; the file is UTF-8.
    const ui::Control* box = ui::find_panel(main())->find(res::MAIN_LOG_BOX);
    EXPECT_EQ(box->text, log);
    test_support::TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    ASSERT_TRUE(app::write_log(session(), path));
    std::ifstream in(path);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_NE(saved.str().find("Reading EC value from sensor GX4 (Register 1)"), std::string::npos);
    EXPECT_FALSE(app::write_log(session(), dir.path() + "/no/such/folder/log.txt"));
}

// A view whose file dialog answers with a path chosen by the test.
class SaveDialog : public ui::View {
  public:
    explicit SaveDialog(std::string path) : path_(std::move(path)) {}
    std::string choose_save_file(const std::string& /*default_name*/,
                                 const std::string& /*title*/) override {
        return path_;
    }

  private:
    std::string path_;
};

TEST_F(ConsoleTest, SaveLogSaysWhereTheFileWent) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    SaveDialog dialog(path);
    ASSERT_EQ(app::start_up(session(), &dialog, test_support::resource_file()), 0);
    press(main(), res::MAIN_SAVE_LOG_BUTTON);

    char text[300] = {};
    GetCtrlAttributeAnsi(main(), res::MAIN_BUSY_TEXT, ATTR_LABEL_TEXT, text, sizeof text);
    EXPECT_EQ(std::string(text), "Log saved to " + path);
    EXPECT_TRUE(std::ifstream(path).good());
    // The panels go while the view that shows them is still there.
    ui::initialize(nullptr);
}

TEST_F(ConsoleTest, TheCommandLineKeepsNoLog) {
    session().keep_log = false;
    SetCtrlValAnsi(main(), res::MAIN_COMPORT_FIELD, "9");
    press(session().panels.KV42, 40);
    EXPECT_EQ(session().log, "");
    EXPECT_EQ(ui::find_panel(main())->find(res::MAIN_LOG_BOX)->text, "");
}

// Without the console program (the command line's invoke) there is no window to open: the
// button says where the same search is, in one line, and opens nothing.
TEST_F(ConsoleTest, WithoutTheConsoleFindSensorOnlySaysWhereTheSearchIs) {
    const std::size_t panels = ui::all_panels().size();
    press(main(), res::MAIN_FIND_SENSOR_BUTTON);
    EXPECT_EQ(test_support::message_box_text(),
              "Find sensor... is a window of fieldprobe-console; here, fieldprobe scan does it.\n");
    EXPECT_EQ(ui::all_panels().size(), panels);
}

}  // namespace
