#pragma once
// What the commands that narrate one operation of the window take instead of its fields: the
// texts of the COM port and Modbus address fields (parsed exactly as the window parses them,
// so a bad text gives the window's transcript), the parity and the time-out. These commands
// run on a session without panels: the resource file is not read.
//
//   cli::LineOptions line;  // --port 1 --address 1, even parity, 2 s: the window's defaults
//   app::Session session = cli::headless_session(line);
//   narrate_read(session, cli::port_of(session, line), cli::address_of(line), quantity);

#include <string>
#include <vector>

#include "app/main_fields.h"
#include "app/session.h"

namespace cli {

struct LineOptions {
    std::string port = "1";  // the fields' initial texts in the window
    std::string address = "1";
    bool parity_none = false;
    double timeout = app::kDefaultComTimeout;  // seconds per byte
    bool json = false;
};

// Usage text of those options.
const char* line_options_help();

// A session for one command: no panels, the parity and time-out given.
void configure_session(app::Session& session, const LineOptions& line);

// The parsed --port (stored in the session's com_port when it is one) and --address.
FieldNumber port_of(app::Session& session, const LineOptions& line);
FieldNumber address_of(const LineOptions& line);

// Takes --port, --address, --parity and --timeout at args[i] (advancing i past the value);
// false when args[i] is none of them. Throws UsageError for a bad value.
bool take_line_option(LineOptions& line, const std::vector<std::string>& args, size_t& i);

// --json of a command that ran one of the window's operations: what the operation left
// behind, as {"callback", "result", "last_status", "status", "com_port", "transcript"}.
void print_operation_json(const app::Session& session, const char* callback, int result);

// The transcript, or with --json the object above.
void print_operation(const app::Session& session, const LineOptions& line, const char* callback,
                     int result);

}  // namespace cli
