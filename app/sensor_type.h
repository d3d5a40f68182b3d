#pragma once
// The sensor-type ring: one sensor panel visible at a time, shown with empty value fields.

namespace ui {
class CallbackRegistry;
}

// Ring value outside 1..7 (German: this sensor type is not yet supported by the software).
// The u-umlaut is the CP1252 byte FC; the literal is split so that no hex digit follows it.
inline constexpr const char* kSensorTypeNotSupportedText =
    "\nDieser Sensortyp wird noch nicht von der Software unterst"
    "\xFC"
    "tzt!";

int select_sensor_type(int panel, int control, int event, void* callback_data, int event_data1,
                       int event_data2);

void register_sensor_type_callbacks(ui::CallbackRegistry& registry);
