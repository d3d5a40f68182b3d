// The two dialogs of the main window in the real Qt window (offscreen): the port search shows
// the device behind the current entry without hovering and takes a port on Enter as on a
// double-click, and Esc closes either dialog without changing what it would set.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/advanced_settings.h"
#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/temp_env.h"

namespace {

namespace qt = ui::qt_test;
using test_support::qt_view;

app::Session& session() {
    return test_support::session();
}

std::string shown_text(int panel, int control) {
    return qt::control(qt_view(), panel, control).text;
}

// As the technician opens each: "Search ports", and a right double-click in the main window.
void open_search() {
    qt::click(qt_view(), session().panels.main, res::MAIN_SEARCH_PORTS_BUTTON);
}
void open_advanced_settings() {
    qt::right_double_click(qt_view(), session().panels.main, res::MAIN_HEADER_TEXT);
}

class DialogsQtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(app::start_up(session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        DisplayPanel(session().panels.main);
        qt::process_events();
    }
    void TearDown() override {
        ui::initialize(&qt_view());
        qt::process_events();
    }
    test_support::PortFolder ports_;
};

TEST_F(DialogsQtTest, TheSearchShowsTheCurrentEntrysDeviceAndEnterTakesIt) {
    test_support::PtyPair first;
    test_support::PtyPair third;
    // A link of the technician's own: the device shown is the real one behind it.
    test_support::TempDir links;
    const std::string adapter = links.path() + "/sensor-adapter";
    std::filesystem::create_symlink(third.slave_path(), adapter);
    ports_.link(1, first.slave_path());
    ports_.link(3, adapter);
    const int panel = session().panels.search;

    open_search();

    ASSERT_TRUE(qt::panel(qt_view(), panel).visible);
    // The entries' own text stays as it always was.
    EXPECT_EQ(qt::control(qt_view(), panel, res::SEARCH_COMPORT_LISTBOX).items,
              (std::vector<std::string>{"COM 1", "COM 3"}));
    EXPECT_EQ(shown_text(panel, res::SEARCH_DEVICE_LABEL), first.slave_path());

    qt::click_row(qt_view(), panel, res::SEARCH_COMPORT_LISTBOX, 1);
    EXPECT_EQ(shown_text(panel, res::SEARCH_DEVICE_LABEL), third.slave_path());
    EXPECT_EQ(shown_text(session().panels.main, res::MAIN_COMPORT_FIELD), "1");

    qt::press_enter(qt_view(), panel, res::SEARCH_COMPORT_LISTBOX);
    EXPECT_EQ(shown_text(session().panels.main, res::MAIN_COMPORT_FIELD), "3");
    EXPECT_FALSE(qt::panel(qt_view(), panel).visible);
}

TEST_F(DialogsQtTest, EscClosesEitherDialogAndChangesNothing) {
    test_support::PtyPair port;
    ports_.link(4, port.slave_path());
    struct Case {
        const char* what;
        int panel;
        void (*open)();
    };
    for (const Case& c :
         {Case{"port search", session().panels.search, open_search},
          Case{"advanced settings", session().panels.advanced_settings, open_advanced_settings}}) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_TRUE(qt::panel(qt_view(), c.panel).visible);

        qt::press_escape(qt_view(), c.panel);
        qt::process_events();

        EXPECT_FALSE(qt::panel(qt_view(), c.panel).visible);
        EXPECT_EQ(shown_text(session().panels.main, res::MAIN_COMPORT_FIELD), "1");
        EXPECT_EQ(qt::panel(qt_view(), session().panels.main).text, kTitleEvenParity);
        EXPECT_EQ(session().parity_none, 0);
    }
}

}  // namespace
