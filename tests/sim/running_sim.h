#pragma once
// The simulator served from a thread of the test, on its own pseudo-terminal, so that a test
// talks to it through the tool's serial layer, mbpoll or the fieldprobe program.

#include <string>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/control.h"
#include "sim/line_server.h"
#include "sim/options.h"

namespace sim_test {

class RunningSim {
  public:
    // `options` as on fieldprobe-sim's command line: --tcp and --modbus-tcp serve on that
    // socket, device() is then its URL; the other line options are not used.
    explicit RunningSim(const std::vector<std::string>& options);
    ~RunningSim();
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;

    const std::string& device() const { return server_.device_path(); }

    // A command as fieldprobe-sim --control takes it on standard input ("plug KV42@1",
    // "unplug 10"), carried out on the serving thread between frames.
    void command(const std::string& line);

    // Ends the serving thread; the sensors' state may be read afterwards.
    void stop();
    const sim::Bus& bus() const { return bus_; }

  private:
    sim::SimConfig config_;
    sim::LineServer server_;
    sim::Bus bus_;
    int control_[2] = {-1, -1};  // a pipe: commands in, the serving thread reads them
    sim::LineAssembler lines_;
    std::thread thread_;
};

}  // namespace sim_test
