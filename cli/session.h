#pragma once
// One headless run of the program: the panels loaded as at start-up (without the saved
// state), the main panel's fields set from options, callbacks invoked by name, and what the
// panels hold afterwards.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/session.h"
#include "modbus/master.h"
#include "platform/process/usage_error.h"

namespace cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = process::kExitUsage;

// A usage error: the message is printed on one line to stderr and the run exits with 2.
using UsageError = process::UsageError;

class Session {
  public:
    // Starts the headless program; false (with a message on stderr) when it cannot.
    bool start();

    // What the options set in the window (--port, --address, ...). Throws UsageError for a
    // value the control cannot take.
    void set_port(const std::string& text);
    void set_address(const std::string& text);
    void set_new_address(int address);
    void set_type(int ring_value);
    void set_parity(modbus::Parity parity);
    void set_control(const std::string& assignment);  // PANEL.CONTROL=VALUE
    void set_size(const std::string& height_x_width);

    // Runs the callback bound to some control (or panel) under that name, with the event it
    // acts on unless `event` says otherwise. Throws UsageError for an unknown callback.
    int invoke(const std::string& callback, std::optional<int> event = std::nullopt);

    // Text of a text field or text box, as UTF-8.
    std::string text(int panel_resource_id, int control) const;
    std::string message_box() const;

    // The state the operations of this run share.
    app::Session& app() { return app_; }
    const app::Session& app() const { return app_; }

    nlohmann::json to_json() const;

  private:
    app::Session app_;
    std::string last_callback_;
    int last_result_ = 0;
};

// Parses a whole decimal integer (no trailing text); throws UsageError naming `what`.
int parse_int(const std::string& text, const std::string& what);

// The sensor types as the type ring numbers them: "1 KV42, 2 LW3, ...". `wrap`, when given,
// goes between the fourth and the fifth, for a line of help.
std::string type_ring_names(const char* wrap = " ");

// Prints a transcript; success texts end without a line break, so one is added for what
// follows (the next line, or the shell prompt). Control characters are shown escaped.
void print_transcript(const std::string& transcript, std::FILE* out);

// Line breaks and tabs: kept as the layout of a transcript, or escaped too in a text that must
// stay in its field of a line (a firmware text in the scan's listing could forge a line).
enum class Layout { kKept, kEscaped };

// The UTF-8 text with every control character but line break and tab written as \xNN
// ("\x1B" for ESC), so that text from a sensor cannot drive the terminal.
std::string escape_controls(const std::string& utf8, Layout layout = Layout::kKept);

// After a failed operation: why, in words, on stderr ("fieldprobe: no reply within 2 s ...";
// for a port that did not open, its reason: rights, busy, no device). The transcript keeps
// its texts; a shell user also learns the cause. Nothing for an empty cause.
void print_cause(const std::string& cause);

}  // namespace cli
