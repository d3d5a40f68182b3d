#include "console/commission_window.h"

#include "app/session.h"

namespace console {

CommissionWindow::CommissionWindow(app::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {}

}  // namespace console
