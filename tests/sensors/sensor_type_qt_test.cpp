// The sensor-type ring through the Qt window (offscreen): the ring's commit reaches
// select_sensor_type, and the widgets show the one sensor panel with empty fields.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/catalogue.h"
#include "app/startup.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/support/qt_test_main.h"

namespace {

namespace qt = ui::qt_test;
using test_support::qt_view;

int* const kSensorPanels[] = {&QD8_panel, &KV42_panel, &Bellwick_panel, &LW3_panel,
                              &HN6_panel, &GX4_panel,  &RB9_panel};

void expect_only_shown(int panel) {
    for (int* p : kSensorPanels) {
        EXPECT_EQ(qt::panel(qt_view(), *p).visible, *p == panel) << "panel handle " << *p;
    }
}

TEST(SensorTypeQt, RingChoiceShowsThatPanelWithEmptyFields) {
    ASSERT_EQ(app::start_up(&qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(main_panel);
    qt::process_events();
    // Start-up ran the ring's callback: the resource's type (KV42) is up.
    expect_only_shown(KV42_panel);

    SetCtrlValAnsi(QD8_panel, res::QD8_VWC_FIELD[2], "25.34");
    ResetTextBoxAnsi(main_panel, res::MAIN_MESSAGE_BOX, "Successfully read water content");
    qt::choose_row(qt_view(), main_panel, res::MAIN_SENSOR_TYPE_RING, 6);  // QD8
    expect_only_shown(QD8_panel);
    EXPECT_EQ(qt::control(qt_view(), QD8_panel, res::QD8_VWC_FIELD[2]).text, "");
    EXPECT_EQ(qt::control(qt_view(), main_panel, res::MAIN_MESSAGE_BOX).text, "");

    qt::choose_row(qt_view(), main_panel, res::MAIN_SENSOR_TYPE_RING, 0);  // KV42
    expect_only_shown(KV42_panel);
}

TEST(SensorTypeQt, UnknownTypeShowsNoPanelAndTheGermanMessage) {
    ASSERT_EQ(app::start_up(&qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(main_panel);
    SetCtrlValAnsi(main_panel, res::MAIN_SENSOR_TYPE_RING, 8);
    CallCtrlCallback(main_panel, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);
    qt::process_events();
    expect_only_shown(0);
    // The screen shows the CP1252 byte FC as the u-umlaut.
    EXPECT_EQ(qt::control(qt_view(), main_panel, res::MAIN_MESSAGE_BOX).text,
              "\nDieser Sensortyp wird noch nicht von der Software unterst\u00fctzt!");
}

}  // namespace
