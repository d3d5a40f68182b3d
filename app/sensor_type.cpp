#include "app/sensor_type.h"

#include <array>
#include <span>

#include "app/state.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

// Every value field of each panel, in clearing order.
constexpr int kKv42Fields[] = {res::KV42_COUNTS, res::KV42_PERMITTIVITY, res::KV42_VWC,
                               res::KV42_TEMPERATURE};
constexpr int kLw3Fields[] = {res::LW3_TEMPERATURE};
constexpr int kBellwickFields[] = {res::BELLWICK_TEMPERATURE, res::BELLWICK_VWC,
                                   res::BELLWICK_COUNTS};
constexpr int kRb9Fields[] = {res::RB9_HUMIDITY, res::RB9_TEMPERATURE};
constexpr int kGx4Fields[] = {res::GX4_EC, res::GX4_EC25, res::GX4_TEMPERATURE,
                              res::GX4_RESISTANCE};
constexpr int kHn6Fields[] = {res::HN6_LEVEL};
constexpr int kQd8Fields[] = {
    res::QD8_TEMPERATURE,   res::QD8_VWC_FIELD[0],  res::QD8_VWC_FIELD[1],  res::QD8_VWC_FIELD[2],
    res::QD8_VWC_FIELD[3],  res::QD8_VWC_FIELD[4],  res::QD8_TIME_FIELD[0], res::QD8_TIME_FIELD[1],
    res::QD8_TIME_FIELD[2], res::QD8_TIME_FIELD[3], res::QD8_TIME_FIELD[4]};

struct SensorType {
    int ring_value;
    int* panel;
    std::span<const int> fields;
};

constexpr std::array<SensorType, 7> kSensorTypes = {{
    {1, &KV42_panel, kKv42Fields},
    {2, &LW3_panel, kLw3Fields},
    {3, &Bellwick_panel, kBellwickFields},
    {4, &RB9_panel, kRb9Fields},
    {5, &GX4_panel, kGx4Fields},
    {6, &HN6_panel, kHn6Fields},
    {7, &QD8_panel, kQd8Fields},
}};

}  // namespace

int select_sensor_type(int /*panel*/, int /*control*/, int event, void* /*callback_data*/,
                       int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    int value = 0;
    if (GetCtrlValAnsi(main_panel, res::MAIN_SENSOR_TYPE_RING, &value) < 0) {
        value = 0;
    }
    message_box_clear();
    for (int* panel : {&QD8_panel, &KV42_panel, &Bellwick_panel, &LW3_panel, &HN6_panel,
                       &GX4_panel, &RB9_panel}) {
        HidePanel(*panel);
    }
    for (const SensorType& type : kSensorTypes) {
        if (type.ring_value == value) {
            DisplayPanel(*type.panel);
            // No measurement of an earlier visit may pass for a reading of the sensor now
            // on the line.
            for (int field : type.fields) {
                SetCtrlValAnsi(*type.panel, field, "");
            }
            return 0;
        }
    }
    message_box_replace(kSensorTypeNotSupportedText);
    return 0;
}

void register_sensor_type_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("select_sensor_type", select_sensor_type);
}
