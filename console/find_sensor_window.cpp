#include "console/find_sensor_window.h"

#include "app/session.h"

namespace console {

FindSensorWindow::FindSensorWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {}

}  // namespace console
