#include "cli/line_options.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/status.h"
#include "cli/session.h"
#include "platform/text/cp1252.h"

namespace cli {
namespace {

const std::string& value_of(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) {
        throw UsageError{"option " + args[i] + " needs a value"};
    }
    // The texts are read as the window reads its fields, in CP1252: a broken or over-long
    // sequence must not turn into the character it hides (C0 B1 would be "1").
    if (!text::is_valid_utf8(args[i + 1])) {
        throw UsageError{"the value of " + args[i] + " is not valid UTF-8"};
    }
    return args[++i];
}

}  // namespace

const char* line_options_help() {
    return "  --port TEXT              the COM port, as typed into the window's field (e.g. 1;\n"
           "                           default 1)\n"
           "  --address TEXT           the Modbus address, as typed into its field (default 1)\n"
           "  --parity even|none       parity of the Modbus exchanges (default even)\n"
           "  --timeout SECONDS        serial time-out per byte (default 2)\n"
           "  --json                   print one JSON object instead of the transcript\n";
}

void configure_session(app::Session& session, const LineOptions& line) {
    session.parity_none = line.parity_none ? 1 : 0;
    session.com_timeout = line.timeout;
}

FieldNumber port_of(app::Session& session, const LineOptions& line) {
    const FieldNumber port = parse_comport_text(text::utf8_to_cp1252(line.port).c_str());
    if (port.value) {
        session.com_port = *port.value;
    }
    return port;
}

FieldNumber address_of(const LineOptions& line) {
    return parse_address_text(text::utf8_to_cp1252(line.address).c_str());
}

bool take_line_option(LineOptions& line, const std::vector<std::string>& args, size_t& i) {
    const std::string& opt = args[i];
    if (opt == "--port") {
        line.port = value_of(args, i);
    } else if (opt == "--address") {
        line.address = value_of(args, i);
    } else if (opt == "--parity") {
        const std::string& parity = value_of(args, i);
        if (parity != "even" && parity != "none") {
            throw UsageError{"--parity takes 'even' or 'none', not '" + parity + "'"};
        }
        line.parity_none = parity == "none";
    } else if (opt == "--timeout") {
        line.timeout = parse_timeout(value_of(args, i));
    } else {
        return false;
    }
    return true;
}

void print_operation_json(const app::Session& session, const char* callback, int result) {
    const nlohmann::ordered_json out = {
        {"callback", callback},
        {"result", result},
        {"last_status", app::status_code(session.last_status)},
        {"status", app::status_name(session.last_status)},
        {"com_port", session.com_port},
        {"transcript", text::cp1252_to_utf8(session.message_box())},
    };
    std::printf("%s\n", out.dump(2).c_str());
}

void print_operation(const app::Session& session, const LineOptions& line, const char* callback,
                     int result) {
    if (line.json) {
        print_operation_json(session, callback, result);
    } else {
        print_transcript(text::cp1252_to_utf8(session.message_box()), stdout);
    }
}

}  // namespace cli
