// The main window layout in the real Qt window (offscreen): the window is resized, maximized,
// restored and minimized as a user would, and every control and sensor panel is checked in
// the model and on screen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/model.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "tests/app/layout_expectations.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"

namespace {

namespace qt = ui::qt_test;
using layout_expectations::after_layout;
using layout_expectations::snapshot;
using layout_expectations::Snapshot;
using test_support::qt_view;

class LayoutQtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::session().state_file = "";
        ASSERT_EQ(app::start_up(test_support::session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
        DisplayPanel(test_support::session().panels.main);
        qt::process_events();
    }
    void TearDown() override {
        ui::initialize(&qt_view());
        qt::process_events();
    }

    static ui::Geometry main_size() {
        return ui::find_panel(test_support::session().panels.main)->geometry;
    }

    // Every widget of the main window and its sensor panels where the model says.
    static std::string screen_differences() {
        Snapshot shown;
        Snapshot model = snapshot();
        for (auto it = model.begin(); it != model.end();) {
            const auto [panel, control] = it->first;
            const ui::Panel* p = ui::find_panel(panel);
            if (p->handle != test_support::session().panels.main &&
                p->parent != test_support::session().panels.main) {
                it = model.erase(it);
                continue;
            }
            shown[it->first] = control == 0 ? qt::panel(qt_view(), panel).geometry
                                            : qt::control(qt_view(), panel, control).geometry;
            ++it;
        }
        return layout_expectations::differences(shown, model);
    }
};

TEST_F(LayoutQtTest, ResizingTo900x1000LaysOutEveryControlAndSensorPanel) {
    const Snapshot before = snapshot();

    qt::resize_window(qt_view(), test_support::session().panels.main, 1000, 900);

    ASSERT_EQ(main_size().height, 900);
    ASSERT_EQ(main_size().width, 1000);
    EXPECT_EQ(layout_expectations::differences(snapshot(), after_layout(before, 900, 1000)), "");
    EXPECT_EQ(screen_differences(), "");
    const ui::Geometry box =
        qt::control(qt_view(), test_support::session().panels.main, res::MAIN_MESSAGE_BOX).geometry;
    EXPECT_EQ(box.top, 716);
    EXPECT_EQ(box.width, 570);
    for (const auto& sensor : layout_expectations::sensor_panels()) {
        EXPECT_TRUE(layout_expectations::same(qt::panel(qt_view(), *sensor.handle).geometry,
                                              {108, 185, 564, 794}))
            << layout_expectations::describe(qt::panel(qt_view(), *sensor.handle).geometry);
    }
}

TEST_F(LayoutQtTest, MaximizeAndRestoreLayOutFromTheSizeAtEachEvent) {
    const Snapshot before = snapshot();
    qt::resize_window(qt_view(), test_support::session().panels.main, 1000, 900);

    qt::show_maximized(qt_view(), test_support::session().panels.main);
    const ui::Geometry maximized = main_size();
    // The offscreen screen decides the maximized size; it is not the size before.
    EXPECT_FALSE(maximized.height == 900 && maximized.width == 1000);
    EXPECT_EQ(layout_expectations::differences(
                  snapshot(), after_layout(before, maximized.height, maximized.width)),
              "");
    EXPECT_EQ(screen_differences(), "");

    qt::show_normal(qt_view(), test_support::session().panels.main);
    EXPECT_EQ(main_size().height, 900);
    EXPECT_EQ(main_size().width, 1000);
    EXPECT_EQ(layout_expectations::differences(snapshot(), after_layout(before, 900, 1000)), "");
    EXPECT_EQ(screen_differences(), "");
}

TEST_F(LayoutQtTest, MinimizingChangesNothing) {
    qt::resize_window(qt_view(), test_support::session().panels.main, 1000, 900);
    const Snapshot laid_out = snapshot();

    qt::show_minimized(qt_view(), test_support::session().panels.main);

    EXPECT_EQ(layout_expectations::differences(snapshot(), laid_out), "");
}

// The window's place is kept in a file beside the state, which anyone may edit: a place of
// 20000 x 20000 made a window no screen shows and cost 1.6 GB of pixels at start. The window
// comes back no larger than the screen, or than the resource makes it where the screen is
// smaller (the offscreen one is).
TEST_F(LayoutQtTest, AKeptPlaceLargerThanTheScreenShrinksToIt) {
    const std::string dir = ::testing::TempDir() + "fieldprobe-place-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    test_support::session().state_file = dir + "/mainstate.set";
    std::ofstream(dir + "/mainwindow.place") << "0 0 20000 20000\n";
    ASSERT_EQ(app::start_up(test_support::session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(test_support::session().panels.main);
    qt::process_events();
    test_support::session().state_file = "";
    std::filesystem::remove_all(dir);

    const std::optional<ui::Geometry> screen = ui::screen_area();
    ASSERT_TRUE(screen.has_value());
    const ui::Geometry designed =
        ui::load_resource_file(FIELDPROBE_RESOURCE_FILE)->panels.at(res::MAIN_PANEL).geometry;
    const ui::Geometry shown = qt::panel(qt_view(), test_support::session().panels.main).geometry;
    for (const ui::Geometry& g : {main_size(), shown}) {
        EXPECT_EQ(g.height, std::max(screen->height, designed.height))
            << layout_expectations::describe(g);
        EXPECT_EQ(g.width, std::max(screen->width, designed.width))
            << layout_expectations::describe(g);
    }
    EXPECT_EQ(screen_differences(), "");
}

}  // namespace
