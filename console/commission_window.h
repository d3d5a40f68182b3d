#pragma once
// The Commission window: new sensors connected one after another, each moved to the next free
// address, checked and read, with a report to save as CSV or PDF.

#include <QWidget>
#include <string>

namespace app {
class Session;
}

namespace console {

class CommissionWindow : public QWidget {
    Q_OBJECT

  public:
    CommissionWindow(app::Session& session, QWidget* parent);

  private:
    app::Session& session_;
};

}  // namespace console
