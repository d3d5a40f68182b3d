#pragma once
// The one operation that runs at a time in a front end (a read, a protocol switch, a read of
// a whole panel), and what the window shows of it. An operation keeps running in its callback
// on the window's thread; while it waits for the line, the serial layer's wait hook serves
// the window's events in slices, so the window repaints, resizes and takes Cancel, Esc and
// Quit. Every control that would start another operation is dimmed meanwhile, and a start
// while one runs does nothing: nothing queues behind a wait.
//
//   app::run_operation(session, "Temperature (KV42)", [&] { return read(...).has_value(); });
//
// Without a window (the command line, the headless tests) no hook is set: the operation runs
// exactly as it always did.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace app {

class Session;

// The last line of the transcript of an operation the user cancelled.
inline constexpr const char* kCancelledText = "\nCancelled by the user.\n";

class Operation {
  public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] bool cancel_requested() const { return cancel_.stop_requested(); }
    // What an engine run as the operation takes as its stop: Cancel, Esc and Quit request it.
    // (Its waits on the line end through the wait hook, which answers cancel_requested().)
    [[nodiscard]] std::stop_token stop_token() const { return cancel_.get_token(); }
    [[nodiscard]] bool quit_requested() const { return quit_; }
    // Both do nothing when no operation runs.
    void request_cancel();
    // Cancels, and quits the program as soon as the operation has unwound.
    void request_quit();

    // A step of a longer operation (the n-th of N reads), shown beside its label.
    void set_progress(int step, int steps, const std::string& what);

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] double elapsed_seconds() const;
    // What the busy indicator shows: the label, the step and the time so far; empty when idle.
    [[nodiscard]] std::string busy_text() const;
    // True when the busy indicator is due to be redrawn (its time moves in tenths of a
    // second); the spinner then moves on.
    bool indicator_due();

  private:
    friend bool run_operation(Session&, const std::string&, const std::function<bool()>&);

    bool busy_ = false;
    std::stop_source cancel_;
    bool quit_ = false;
    std::string label_;
    std::string step_label_;
    int step_ = 0;
    int steps_ = 0;
    Clock::time_point started_{};
    Clock::time_point shown_{};  // when the busy indicator was last brought up to date
    unsigned frame_ = 0;         // of the spinner
};

// Runs `body` as the session's operation; `body` answers whether it ended well (a failure
// keeps the start of its transcript in view). Returns false, having done nothing, when an
// operation runs already.
bool run_operation(Session& session, const std::string& label, const std::function<bool()>& body);

// Said once per session and port, at the end of the first transcript that went through a
// serial device server: the baud rate and parity asked for here do not reach the server's
// serial side, so a sensor that needs other ones is set up on the server. run_operation
// calls it; a front end that runs an operation's body by itself calls it afterwards.
void note_server_line_settings(Session& session);

}  // namespace app
