#pragma once
// The simulator served from a thread of the test, on its own pseudo-terminal, so that a test
// talks to it through the tool's serial layer, mbpoll or the fieldprobe program.

#include <string>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/line_server.h"
#include "sim/options.h"

namespace sim_test {

class RunningSim {
  public:
    // `options` as on fieldprobe-sim's command line (the line options are not used).
    explicit RunningSim(const std::vector<std::string>& options);
    ~RunningSim();
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;

    const std::string& device() const { return server_.device_path(); }

    // Ends the serving thread; the sensors' state may be read afterwards.
    void stop();
    const sim::Bus& bus() const { return bus_; }

  private:
    sim::SimConfig config_;
    sim::LineServer server_;
    sim::Bus bus_;
    std::thread thread_;
};

}  // namespace sim_test
