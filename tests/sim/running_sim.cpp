#include "tests/sim/running_sim.h"

namespace sim_test {

RunningSim::RunningSim(const std::vector<std::string>& options)
    : config_(sim::parse_options(options)),
      server_(sim::LineServer::on_new_pty()),
      bus_(sim::make_sensors(config_), config_.faults, config_.seed.value_or(1)) {
    thread_ = std::thread([this] { server_.run(bus_, config_.timing, nullptr); });
}

RunningSim::~RunningSim() {
    stop();
}

void RunningSim::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

}  // namespace sim_test
