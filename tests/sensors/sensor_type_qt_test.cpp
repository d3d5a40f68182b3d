// The sensor-type ring through the Qt window (offscreen): the ring's commit reaches
// select_sensor_type, and the widgets show the one sensor panel with empty fields.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/catalogue.h"
#include "app/startup.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"

namespace {

namespace qt = ui::qt_test;
using test_support::qt_view;

// These pointers are taken before a test runs, so they hold the addresses of the session's handles
// and not their values; the handles are read through them at each check, after start_up.
int* const kSensorPanels[] = {
    &test_support::session().panels.QD8,      &test_support::session().panels.KV42,
    &test_support::session().panels.Bellwick, &test_support::session().panels.LW3,
    &test_support::session().panels.HN6,      &test_support::session().panels.GX4,
    &test_support::session().panels.RB9};

// Checks all seven panels, so a panel left visible beside the right one fails too. Passing 0
// expects every panel hidden, which works as long as no loaded panel has the handle 0.
void expect_only_shown(int panel) {
    for (int* p : kSensorPanels) {
        EXPECT_EQ(qt::panel(qt_view(), *p).visible, *p == panel) << "panel handle " << *p;
    }
}

TEST(SensorTypeQt, RingChoiceShowsThatPanelWithEmptyFields) {
    ASSERT_EQ(app::start_up(test_support::session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(test_support::session().panels.main);
    qt::process_events();
    // Start-up ran the ring's callback: the resource's type (KV42) is up.
    expect_only_shown(test_support::session().panels.KV42);

    // A reading on the hidden QD8 panel and a text in the message box, so that the empty strings
    // checked below prove that the commit cleared them.
    SetCtrlValAnsi(test_support::session().panels.QD8, res::QD8_VWC_FIELD[2], "25.34");
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX,
                     "Successfully read water content");
    // choose_row takes the row and not the ring's value: row 6 is QD8, whose ring value is 7, and
    // row 0 is KV42 with the value 1.
    qt::choose_row(qt_view(), test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING,
                   6);  // QD8
    expect_only_shown(test_support::session().panels.QD8);
    EXPECT_EQ(
        qt::control(qt_view(), test_support::session().panels.QD8, res::QD8_VWC_FIELD[2]).text, "");
    EXPECT_EQ(
        qt::control(qt_view(), test_support::session().panels.main, res::MAIN_MESSAGE_BOX).text,
        "");

    qt::choose_row(qt_view(), test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING,
                   0);  // KV42
    expect_only_shown(test_support::session().panels.KV42);
}

TEST(SensorTypeQt, UnknownTypeShowsNoPanelAndTheGermanMessage) {
    ASSERT_EQ(app::start_up(test_support::session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(test_support::session().panels.main);
    // No row of the ring carries the value 8, so it is set directly and the commit is delivered by
    // hand instead of through choose_row.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, 8);
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, nullptr);
    qt::process_events();
    expect_only_shown(0);
    // The screen shows the CP1252 byte FC as the u-umlaut.
    EXPECT_EQ(
        qt::control(qt_view(), test_support::session().panels.main, res::MAIN_MESSAGE_BOX).text,
        "\nDieser Sensortyp wird noch nicht von der Software unterst\u00fctzt!");
}

}  // namespace
