/*
 * Answers a commit on the sensor type ring by clearing the message box, hiding the sensor panels
 * and showing the chosen type's panel with blank fields.
 */
#include "app/sensor_type.h"

#include "app/sensor_panels.h"
#include "app/session.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/catalogue.h"

int select_sensor_type(int /*panel*/, int /*control*/, int event, void* callback_data,
                       int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    app::Session& session = app::session_of(callback_data);
    int value = 0;
    if (GetCtrlValAnsi(session.panels.main, res::MAIN_SENSOR_TYPE_RING, &value) < 0) {
        // No ring entry has the value 0, so a failed read ends in the message for an unsupported
        // type.
        value = 0;
    }
    session.message_box_clear();
    for (const sensors::SensorType& type : sensors::sensor_types()) {
        // Every type's panel is hidden before the lookup, so an unsupported value leaves no
        // earlier sensor's panel on screen.
        HidePanel(session.panels.by_resource(app::panel_of(type)));
    }
    const sensors::SensorType* type = app::find_type_by_ring(value);
    if (type == nullptr) {
        session.message_box_replace(kSensorTypeNotSupportedText);
        return 0;
    }
    const int panel = session.panels.by_resource(app::panel_of(*type));
    DisplayPanel(panel);
    // No measurement of an earlier visit may pass for a reading of the sensor now on the line.
    for (const sensors::Quantity& q : type->quantities) {
        SetCtrlValAnsi(panel, app::reader_of(q).field, "");
    }
    return 0;
}

void register_sensor_type_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("select_sensor_type", select_sensor_type);
}
