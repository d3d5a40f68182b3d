#pragma once
// The Monitor window: the quantities of one sensor sampled at an interval, drawn live against time,
// with counters of good and failed reads, exported as the CSV of fieldprobe watch.

#include <QWidget>
#include <string>

namespace app {
class Session;
}

namespace console {

class MonitorWindow : public QWidget {
    Q_OBJECT

  public:
    MonitorWindow(app::Session& session, QWidget* parent);

  private:
    app::Session& session_;
};

}  // namespace console
