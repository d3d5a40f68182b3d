#pragma once
// SIGINT, SIGQUIT, SIGTERM and SIGHUP as a stop request: Ctrl-C, Ctrl-\, a service manager's
// stop or a closed terminal end a long run (a scan, a watch, a commissioning, the simulator)
// the way its own end does, with its output complete so far, rather than killing it half-way
// through a line. SIGALRM, SIGUSR1 and SIGUSR2 too: nothing here uses them, and their default
// would kill the run as well.
//
// A signal handler may not call std::stop_source::request_stop (it takes locks and runs the
// stop callbacks), so the handler only writes the signal's number into a pipe, and a thread of
// this object reads it and requests the stop. Whatever waits hears of it through the token: a
// std::stop_callback (the simulator wakes its poll), a look at stop_requested() between steps,
// or a wait hook that asks it (the command line cuts the serial layer's waits this way).
// On Windows (stop_signals_win.cpp) Ctrl-C, Ctrl-Break and a closed console window are the
// stop: the system runs their handler on a thread of its own, which requests the stop itself.
//
//   process::StopOnSignals signals;
//   std::stop_callback wake(signals.token(), [&server] { server.stop(); });
//   server.run(...);
//
// While it lives these signals request the stop (a second one changes nothing); when it is
// destroyed they do again what they did before, so a Ctrl-C while the results are printed
// ends the program as usual. A signal that was ignored when it was made (a program started in
// the background by a script, or under nohup) stays ignored, as whoever started it meant. One
// object at a time in a process: the dispositions are the process's own.

#include <stop_token>
#include <thread>

namespace process {

class StopOnSignals {
  public:
    // Throws std::system_error when the pipe or the thread cannot be had, and std::logic_error
    // when another object already holds the signals.
    explicit StopOnSignals(std::stop_source source = {});
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    [[nodiscard]] std::stop_source source() const { return source_; }

  private:
    std::stop_source source_;
#ifndef _WIN32
    void watch();

    int pipe_read_ = -1;
    int pipe_write_ = -1;
    std::thread watcher_;
#endif
};

}  // namespace process
