/*
 * Carries the command line's texts into a session and the outcome back out. configure_session and
 * port_of write to the session, address_of just parses, and print_operation reads what the
 * operation left, so it comes last. Text is turned from UTF-8 into code page 1252 on the way in
 * and back on the way out.
 */
#include "cli/line_options.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/status.h"
#include "cli/session.h"
#include "platform/text/cp1252.h"

namespace cli {
namespace {

// The texts the window's two fields start with.
constexpr const char* kDefaultPortText = "1";
constexpr const char* kDefaultAddressText = "1";

}  // namespace

void configure_session(app::Session& session, const LineFields& line) {
    session.parity_none = line.parity.value_or(modbus::Parity::kEven) == modbus::Parity::kNone;
    session.com_timeout = line.timeout.value_or(app::kDefaultComTimeout);
}

FieldNumber port_of(app::Session& session, const LineFields& line) {
    const FieldNumber port =
        parse_comport_text(text::utf8_to_cp1252(line.port.value_or(kDefaultPortText)).c_str());
    // A text that is no port leaves com_port as it was; the caller still gets the parse result.
    if (port.value) {
        session.com_port = *port.value;
    }
    return port;
}

FieldNumber address_of(const LineFields& line) {
    return parse_address_text(
        text::utf8_to_cp1252(line.address.value_or(kDefaultAddressText)).c_str());
}

void print_operation(const app::Session& session, bool json, const char* callback, int result) {
    // Converted before either output: the JSON library's dump() throws on invalid UTF-8.
    const std::string transcript = text::cp1252_to_utf8(session.message_box());
    if (!json) {
        print_transcript(transcript, stdout);
        return;
    }
    const nlohmann::ordered_json out = {
        {"callback", callback},
        {"result", result},
        {"last_status", app::status_code(session.last_status)},
        {"status", app::status_name(session.last_status)},
        {"com_port", session.com_port},
        {"transcript", transcript},
    };
    std::printf("%s\n", out.dump(2).c_str());
}

}  // namespace cli
