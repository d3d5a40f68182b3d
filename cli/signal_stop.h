#pragma once
// The stop of a long command (scan, watch, commission): SIGINT, SIGQUIT, SIGTERM, SIGHUP and
// the others process::StopOnSignals takes request it, and it reaches the line as well as the
// engine. While it lives the serial layer's wait hook asks the stop token before every slice of
// a wait, so a stop ends a wait for a silent sensor within a slice (20 ms) rather than at its
// time-out, and the engine then ends its run, closing the port, with its output complete so
// far.
//
//   const SignalStop stop;
//   const sensors::ScanResult r = sensors::scan(settings, show, stop.token());

#include <stop_token>

#include "platform/process/stop_signals.h"

namespace cli {

class SignalStop {
  public:
    // `source`: a stop the command requests itself too (a watch whose rows cannot be written).
    explicit SignalStop(std::stop_source source = {});
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    [[nodiscard]] std::stop_token token() const { return token_; }

  private:
    process::StopOnSignals signals_;
    std::stop_token token_;  // the wait hook's context
};

}  // namespace cli
