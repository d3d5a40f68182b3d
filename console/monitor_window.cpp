#include "console/monitor_window.h"

#include "app/session.h"

namespace console {

MonitorWindow::MonitorWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {}

}  // namespace console
