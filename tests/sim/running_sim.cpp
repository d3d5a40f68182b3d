/*
 * Starts the serving thread as the constructor's last step, when the server, the bus and the
 * control pipe it uses exist. Command text enters the pipe's write end; the thread's handler
 * assembles it into lines and applies each to the bus.
 */
#include "tests/sim/running_sim.h"

#include <fcntl.h>
#include <unistd.h>

namespace sim_test {

RunningSim::RunningSim(const std::vector<std::string>& options)
    : config_(sim::parse_options(options)),
      server_(config_.tcp ? sim::LineServer::on_tcp(*config_.tcp) : sim::LineServer::on_new_pty()),
      bus_(sim::make_sensors(config_), config_.faults, config_.seed.value_or(1)) {
    sim::ControlStream control;
    if (::pipe2(control_, O_CLOEXEC) == 0) {
        control.fd = control_[0];
        control.handle = [this](std::string_view bytes) {
            for (const std::string& line : lines_.feed(bytes)) {
                (void)sim::apply_control_line(bus_, line, config_);
            }
        };
    }
    thread_ = std::thread([this, control] { server_.run(bus_, config_.timing, nullptr, control); });
}

RunningSim::~RunningSim() {
    stop();
    // stop() has joined the thread by now, so it no longer uses the read end closed here.
    for (int fd : control_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void RunningSim::command(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(control_[1], text.data(), text.size());
}

void RunningSim::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

}  // namespace sim_test
