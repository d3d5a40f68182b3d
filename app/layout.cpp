#include "app/layout.h"

#include <array>
#include <cstddef>
#include <span>

#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

enum class From { kHeight, kWidth };

// One attribute of one main-panel control, set to H or W minus an offset.
struct ControlStep {
    int control;
    int attribute;
    From from;
    int offset;
};

// The order is that of the layout's definition: heights first, then widths, then the moves
// down of the bottom group (divider, "Messages" label, message box), then the log beside the
// message box and the status bar along the bottom edge, which keep their distance from the
// bottom and right edges.
constexpr std::array<ControlStep, 22> kMainPanelSteps = {{
    {22, ATTR_HEIGHT, From::kHeight, 320},  // frame of the left column
    {28, ATTR_HEIGHT, From::kHeight, 320},  // frame around the sensor panels
    {28, ATTR_WIDTH, From::kWidth, 190},
    {26, ATTR_WIDTH, From::kWidth, 190},  // frame of the header
    {27, ATTR_WIDTH, From::kWidth, 20},   // divider above the message box and the log
    {7, ATTR_WIDTH, From::kWidth, 240},   // header text
    {27, ATTR_TOP, From::kHeight, 214},
    {32, ATTR_TOP, From::kHeight, 206},  // "Messages" label
    {res::MAIN_MESSAGE_BOX, ATTR_TOP, From::kHeight, 184},
    {res::MAIN_MESSAGE_BOX, ATTR_WIDTH, From::kWidth, 430},
    {res::MAIN_LOG_LABEL, ATTR_TOP, From::kHeight, 206},
    {res::MAIN_LOG_LABEL, ATTR_LEFT, From::kWidth, 410},
    {res::MAIN_SAVE_LOG_BUTTON, ATTR_TOP, From::kHeight, 209},
    {res::MAIN_SAVE_LOG_BUTTON, ATTR_LEFT, From::kWidth, 110},
    {res::MAIN_LOG_BOX, ATTR_TOP, From::kHeight, 184},
    {res::MAIN_LOG_BOX, ATTR_LEFT, From::kWidth, 410},
    {res::MAIN_STATUS_TEXT, ATTR_TOP, From::kHeight, 28},
    {res::MAIN_STATUS_TEXT, ATTR_WIDTH, From::kWidth, 430},
    {res::MAIN_BUSY_TEXT, ATTR_TOP, From::kHeight, 28},
    {res::MAIN_BUSY_TEXT, ATTR_LEFT, From::kWidth, 410},
    {res::MAIN_CANCEL_BUTTON, ATTR_TOP, From::kHeight, 30},
    {res::MAIN_CANCEL_BUTTON, ATTR_LEFT, From::kWidth, 110},
}};

// Every sensor panel gets the same place, so that a panel selected later fits at once.
constexpr int kSensorPanelTop = 108;
constexpr int kSensorPanelLeft = 185;
constexpr int kSensorPanelHeightOffset = 336;
constexpr int kSensorPanelWidthOffset = 206;
constexpr int kSensorDividerWidthOffset = 240;

// A sensor panel and its layout-only controls (dividers), widened in this order.
struct SensorPanelSteps {
    int app::Panels::*panel;
    std::size_t divider_count;
    std::array<int, 2> dividers;
};

constexpr std::array<SensorPanelSteps, 7> kSensorPanels = {{
    {&app::Panels::QD8, 2, {36, 35}},
    {&app::Panels::KV42, 1, {6}},
    {&app::Panels::Bellwick, 1, {5}},
    {&app::Panels::LW3, 1, {2}},
    {&app::Panels::HN6, 1, {2}},
    {&app::Panels::GX4, 1, {9}},
    {&app::Panels::RB9, 1, {4}},
}};

}  // namespace

int mainpanel_callback_function(int /*panel*/, int event, void* callback_data, int /*event_data1*/,
                                int /*event_data2*/) {
    if (event != EVENT_PANEL_SIZING && event != EVENT_PANEL_MAXIMIZE &&
        event != EVENT_PANEL_RESTORE) {
        return 0;
    }
    const app::Panels& panels = app::session_of(callback_data).panels;
    const int main_panel = panels.main;
    int height = 0;
    int width = 0;
    GetPanelAttributeAnsi(main_panel, ATTR_HEIGHT, &height);
    GetPanelAttributeAnsi(main_panel, ATTR_WIDTH, &width);
    for (const ControlStep& step : kMainPanelSteps) {
        const int base = step.from == From::kHeight ? height : width;
        SetCtrlAttributeAnsi(main_panel, step.control, step.attribute, base - step.offset);
    }
    for (const SensorPanelSteps& sensor : kSensorPanels) {
        SetPanelSize(panels.*sensor.panel, height - kSensorPanelHeightOffset,
                     width - kSensorPanelWidthOffset);
        SetPanelPos(panels.*sensor.panel, kSensorPanelTop, kSensorPanelLeft);
        for (int divider : std::span(sensor.dividers).first(sensor.divider_count)) {
            SetCtrlAttributeAnsi(panels.*sensor.panel, divider, ATTR_WIDTH,
                                 width - kSensorDividerWidthOffset);
        }
    }
    return 0;
}

void register_layout_callbacks(ui::CallbackRegistry& registry) {
    registry.add_panel("mainpanel_callback_function", mainpanel_callback_function,
                       EVENT_PANEL_SIZING);
}
