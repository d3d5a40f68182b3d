#pragma once
// The commands that run one operation of the window (read, set-address, to-modbus, to-ravo)
// run it on a session without panels: the resource file is not read. --port and --address are
// the texts of the window's two fields, parsed exactly as the window parses them, so a bad
// text gives the window's transcript; what is not given is what the window starts with.
//
//   app::Session session;
//   cli::configure_session(session, options.line);
//   narrate_read(session, cli::port_of(session, options.line), cli::address_of(options.line), q);
//   cli::print_operation(session, options.json, "read_temperature_from_KV42", 0);

#include "app/main_fields.h"
#include "app/session.h"
#include "cli/options.h"

namespace cli {

// The parity and the time-out given (the window's even parity and 2 s otherwise).
void configure_session(app::Session& session, const LineFields& line);

// The parsed --port (stored in the session's com_port when it is one; the window's field
// starts with 1) and --address (its field starts with 1).
FieldNumber port_of(app::Session& session, const LineFields& line);
FieldNumber address_of(const LineFields& line);

// The transcript; with --json what the operation left behind, as {"callback", "result",
// "last_status", "status", "com_port", "transcript"}.
void print_operation(const app::Session& session, bool json, const char* callback, int result);

}  // namespace cli
