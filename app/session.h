#pragma once
// What the operations of one front end share between them: the panel handles, the line
// settings and the flags the specified operations pass on to each other, and the message box
// they narrate into. The window and the command line each own one and hand it to every
// callback by reference (the registry's callback data), so two sessions never see each
// other's state and nothing here is process-wide.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "app/operation.h"
#include "app/status.h"

namespace app {

inline constexpr std::size_t kTextBufferSize = 1000;
// The Ravo reply buffer: the longest reply text a sensor sends (a firmware version, "Modbus
// on") is under 40 characters; 199 leave room for any text a sensor has, plus the zero.
inline constexpr std::size_t kReplyBufferSize = 200;
inline constexpr double kDefaultComTimeout = 2.0;  // seconds

// Handles of the loaded panels, 0 until loaded.
struct Panels {
    int main = 0;
    int search = 0;
    int advanced_settings = 0;
    int QD8 = 0;
    int KV42 = 0;
    int Bellwick = 0;
    int LW3 = 0;
    int HN6 = 0;
    int GX4 = 0;
    int RB9 = 0;

    // The handle of a panel by its resource id; 0 for an id that is not one of ours.
    int by_resource(int resource_id) const;
    // The seven sensor panels' handles, in load order.
    std::array<int, 7> sensor_panels() const { return {QD8, KV42, Bellwick, LW3, HN6, GX4, RB9}; }
};

class Windows;

// The protocol the sensor on the line last answered in.
enum class ProtocolMode { kUnknown, kModbus, kRavo };

class Session {
  public:
    Panels panels;

    int com_port = 0;
    // What the last port or protocol call came to (status_code gives the number), and why it
    // failed in words (empty when it did not).
    Status last_status = Status::kOk;
    std::string last_cause;
    // "<operation>: <cause>" of the last operation, when it failed; shown beside the status bar.
    std::string last_failure;
    int skip_address_line = 0;
    double com_timeout = kDefaultComTimeout;
    int parity_none = 0;
    // Where a field is read into before it is parsed; long enough for any field of the panels.
    std::array<char, kTextBufferSize> text_buffer{};
    // The text of the last Ravo reply, kept terminated.
    std::array<char, kReplyBufferSize> reply_buffer{};
    // Where Quit saves the main panel's state and start-up recalls it; empty: nowhere (the
    // command line never touches the saved window state).
    std::string state_file;

    // The COM numbers on a device server whose transcript has said that the server keeps
    // the line settings (once each).
    std::array<bool, 256> server_noted{};

    // The COM port and Modbus address the values on the panels were read from (0, -1: none).
    std::pair<int, int> values_from{0, -1};

    // What the window's status bar tells beside the port and the line settings.
    ProtocolMode protocol_mode = ProtocolMode::kUnknown;
    int answers_at = 0;  // the address a confirmed "Program address" gave the sensor; 0: none
    // Brings the status bar up to date (set by the front end that has one).
    void (*status_changed)(Session&) = nullptr;

    // The operation running now, if any.
    Operation operation;
    // Told when an operation starts (true) and once it has ended (false): a console window
    // dims its own Start and lights its own Cancel as the main window's controls are.
    std::vector<std::function<void(bool running)>> operation_watchers;

    // The console's windows beyond the panels of the resource file (app/windows.h); null in
    // the command line.
    Windows* windows = nullptr;

    // The window keeps a log of every operation beside the message box; the command line
    // does not (its output must not carry the time of day).
    bool keep_log = false;
    std::string log;  // CP1252, as shown

    // The three ways the message box is written; each also goes to the log. A session without
    // panels (the command line's own commands) keeps the text itself.
    void message_box_clear();
    void message_box_replace(const char* text);
    void message_box_append(const char* text);
    // The message box's text now.
    std::string message_box() const;

    // Starts the log's section of an operation: a line with the time and what runs.
    void log_section(const std::string& title);
    // A line of the log's own (not of the message box), in the current section.
    void log_note(const std::string& line);

  private:
    void log_append(const std::string& text);
    bool log_section_open_ = false;
    std::string message_box_;  // the text, when there is no main panel to hold it
};

// Sets the session's time-out for the guard's lifetime and puts back the value in force
// before it on every way out, so a probe's short time-out never outlives the probe.
class ScopedTimeout {
  public:
    ScopedTimeout(Session& session, double seconds)
        : session_(session), saved_(session.com_timeout) {
        session.com_timeout = seconds;
    }
    ~ScopedTimeout() { session_.com_timeout = saved_; }
    ScopedTimeout(const ScopedTimeout&) = delete;
    ScopedTimeout& operator=(const ScopedTimeout&) = delete;

  private:
    Session& session_;
    double saved_;
};

// The session a callback was registered with.
inline Session& session_of(void* callback_data) {
    return *static_cast<Session*>(callback_data);
}

}  // namespace app
