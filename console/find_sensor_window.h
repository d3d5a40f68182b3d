#pragma once
// The find sensor window: the address scan over a range of addresses on the main window's COM port,
// the sensors it found, and a double-click that takes one's address into the Modbus address field.

#include <QWidget>
#include <string>

namespace app {
class Session;
}

namespace console {

class FindSensorWindow : public QWidget {
    Q_OBJECT

  public:
    FindSensorWindow(app::Session& session, QWidget* parent);

  private:
    app::Session& session_;
};

}  // namespace console
