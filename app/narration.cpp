/*
 * Turns the results of Modbus and Ravo exchanges into transcript lines, status values and
 * sentences that explain a failure. A Modbus exchange goes through narrate_modbus: line settings
 * are built from the session, the trace writes the request while the exchange runs, and
 * narrate_reply then works through the result. A Ravo exchange goes through narrate_ravo, which
 * writes nothing to the message box and leaves the reply text in the session's buffer. Both paths
 * set last_status and last_cause, which run_operation reads once the operation's body has
 * returned.
 */
#include "app/narration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/session.h"
#include "modbus/frame.h"
#include "modbus/tcp_frame.h"
#include "platform/ui/ui.h"

std::string hex_bytes(std::span<const uint8_t> bytes) {
    std::string out;
    // Two digits and a blank for each byte, one character more than needed because no blank
    // follows the last: 4 bytes reserve 12 and fill 11.
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        fmt::format_to(std::back_inserter(out), "{:02X}", b);
    }
    return out;
}

modbus::LineSettings modbus_line(app::Session& session, int port) {
    // With no panel open the handle is 0 and parity_none keeps the value it already has.
    if (session.panels.advanced_settings != 0) {
        int switch_value = 0;
        // A switch that cannot be read counts as 0, which selects even parity below and also
        // overwrites parity_none.
        if (GetCtrlValAnsi(session.panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                           &switch_value) != 0) {
            switch_value = 0;
        }
        session.parity_none = switch_value;
    }
    return {.port = port,
            .parity = session.parity_none != 0 ? modbus::Parity::kNone : modbus::Parity::kEven,
            .timeout = session.com_timeout};
}

// Ends with a single newline so that the reply line lands directly beneath; narrate_reply adds the
// blank line after the pair.
void narrate_request(app::Session& session, std::span<const uint8_t> request) {
    session.message_box_append((kRequestTracePrefix + hex_bytes(request) + "\n").c_str());
}

// Returns string literals, so the pointer stays valid for callers that keep it. Codes outside 1 to
// 4 share the general wording.
const char* exception_meaning(uint8_t code) {
    switch (code) {
        case 1:
            return "the sensor does not know this function";
        case 2:
            return "the register does not exist on this sensor. Please check the sensor type";
        case 3:
            return "the sensor does not take this value";
        case 4:
            return "the sensor failed to carry out the request";
        default:
            return "the sensor refused the request";
    }
}

std::string exception_text(uint8_t code) {
    return fmt::format("Error: Exception {:02X} from sensor: {}!\n\n", code,
                       exception_meaning(code));
}

namespace {

std::string seconds_text(double seconds) {
    // The g format drops trailing zeros: 2.0 becomes "2 s" and 0.5 stays "0.5 s".
    return fmt::format("{:g} s", seconds);
}

// The reason a port gave for not opening (no device, in use, no rights), or a general one.
std::string open_cause(const std::string& reason) {
    return reason.empty() ? "the COM port did not open." : reason;
}

// The function code of the request, RTU or Modbus TCP.
unsigned request_function(const modbus::Result& r) {
    // An RTU frame starts with the address byte, so the function code is at index 1; in Modbus TCP
    // it is the first byte past the header.
    const std::size_t at = r.modbus_tcp ? modbus::kMbapHeaderSize : 1;
    // A request too short to hold a function code gives 0, which matches no function, so
    // wrong_reply_cause then falls back to the wording for a plain value.
    return r.request.size() > at ? r.request[at] : 0;
}

// A coil's state as function 5 writes and echoes it.
std::string coil_state(unsigned value) {
    if (value == modbus::kCoilOn) {
        return "on";
    }
    // Function 5 defines only two values; anything else is shown raw, so 1 reads "0x0001".
    return value == 0 ? "off" : fmt::format("0x{:04X}", value);
}

// Why a whole reply with a good CRC is no answer to the request.
std::string wrong_reply_cause(const modbus::Result& r) {
    const std::string lead = "the reply does not answer the request: ";
    // The meaning of got and expected depends on the mismatch: function codes, byte counts,
    // registers, values or counts of values. Each case therefore needs its own wording.
    switch (r.mismatch) {
        case modbus::Mismatch::kFunction:
            return lead + fmt::format("it is for function {}, not function {} as asked.", r.got,
                                      r.expected);
        case modbus::Mismatch::kByteCount:
            return lead + fmt::format("its byte count is {}, where the values asked take {}.",
                                      r.got, r.expected);
        case modbus::Mismatch::kValueCount:
            return lead + fmt::format("it carries {} bytes of data, where {} were due.", r.got,
                                      r.expected);
        case modbus::Mismatch::kEchoRegister:
            return lead + fmt::format(
                              "the device confirmed register {}, not register {} as "
                              "written.",
                              r.got, r.expected);
        case modbus::Mismatch::kEchoValue:
            // A coil and a register report the same mismatch, so the request's function code tells
            // them apart. For a coil, got 0 against expected kCoilOn reads "confirmed the coil
            // off, not on as written".
            if (request_function(r) == modbus::kWriteSingleCoil) {
                return lead + fmt::format("the device confirmed the coil {}, not {} as written.",
                                          coil_state(r.got), coil_state(r.expected));
            }
            return lead + fmt::format("the device confirmed the value {}, not {} as written.",
                                      r.got, r.expected);
        case modbus::Mismatch::kEchoCount:
            return lead + fmt::format("the device confirmed {} values written, not the {} sent.",
                                      r.got, r.expected);
        case modbus::Mismatch::kNone:
            break;
    }
    return lead + "it is not the reply this request calls for.";
}

// A Modbus TCP header that does not answer the request: a gateway's fault or no gateway at
// all, never the serial line's noise or parity.
std::string bad_header_cause(const modbus::Result& r) {
    const std::optional<modbus::MbapHeader> got = modbus::read_mbap_header(r.reply);
    const std::optional<modbus::MbapHeader> sent = modbus::read_mbap_header(r.request);
    // Both headers are dereferenced below, so a missing one has to end here.
    if (!got || !sent) {
        return "the gateway's reply has no Modbus TCP header.";
    }
    return fmt::format(
        "the gateway's reply header does not answer the request (transaction {}, protocol {}, "
        "length {}, where the request was transaction {} of protocol 0): a reply to another "
        "request, or no Modbus TCP gateway at that address.",
        got->transaction, got->protocol, got->length, sent->transaction);
}

}  // namespace

std::string failure_cause(const modbus::Result& r, double timeout) {
    switch (r.outcome) {
        case modbus::Outcome::kOk:
        case modbus::Outcome::kCancelled:
            return {};
        case modbus::Outcome::kWrongAddress:
            // With no reply bytes there is no address to name. The cause stays empty, and
            // run_operation then records no failure text for it.
            return r.reply.empty()
                       ? std::string{}
                       : fmt::format("the reply came from address {}, not the one asked.",
                                     r.reply_address().value_or(0));
        case modbus::Outcome::kException:
            return fmt::format("the sensor refused the request (exception {}: {}).",
                               r.exception_code, exception_meaning(r.exception_code));
        case modbus::Outcome::kBadCrc:
            return "the reply's checksum is wrong: noise on the line, a wrong parity setting, "
                   "or two sensors answering at once.";
        case modbus::Outcome::kWrongReply:
            return wrong_reply_cause(r);
        case modbus::Outcome::kBadHeader:
            return bad_header_cause(r);
        case modbus::Outcome::kShortReply:
            return fmt::format(
                "the reply broke off after {} byte{}: a loose contact or noise on "
                "the line.",
                r.reply.size(), r.reply.size() == 1 ? "" : "s");
        case modbus::Outcome::kNoReply:
            // Silence and a failed device both arrive as kNoReply; line_error separates them, so
            // that advice about cable and address is given only for real silence.
            return r.line_error != 0 ? std::string("the serial device failed (unplugged?).")
                                     : fmt::format(
                                           "no reply within {}: check the cable, the address, the "
                                           "parity and the sensor type; a sensor in Ravo mode does "
                                           "not answer Modbus (Switch to Modbus).",
                                           seconds_text(timeout));
        case modbus::Outcome::kWriteFailed:
            return "the request did not go out: the serial device failed (unplugged?).";
        case modbus::Outcome::kCannotOpen:
            return open_cause(r.open_reason);
    }
    return {};
}

std::string failure_cause(const ravo::Result& r, double timeout) {
    switch (r.outcome) {
        case ravo::Outcome::kOk:
        case ravo::Outcome::kCancelled:
            return {};
        case ravo::Outcome::kCannotOpen:
            return open_cause(r.open_reason);
        case ravo::Outcome::kTextTooLong:
            return "the command is too long for a Ravo frame; nothing was sent.";
        case ravo::Outcome::kWriteFailed:
            return "the command did not go out: the serial device failed (unplugged?).";
        case ravo::Outcome::kNoReply:
            return fmt::format(
                "no Ravo reply within {}: a sensor in Modbus mode does not answer "
                "Ravo (Switch to Ravo).",
                seconds_text(timeout));
        case ravo::Outcome::kBadFrame:
            return "the Ravo reply broke off or its checksum is wrong: noise on the line.";
        case ravo::Outcome::kReplyTooLong:
            return "the Ravo reply is longer than any this tool expects.";
    }
    return {};
}

void narrate_reply(app::Session& session, const modbus::Result& r) {
    // Status and cause are set before the early returns, so they also hold for exchanges that
    // write no reply line. A good exchange empties last_cause, which drops the cause of an earlier
    // one in the same operation.
    session.last_status = app::modbus_status(r.outcome);
    session.last_cause = failure_cause(r, session.com_timeout);
    if (r.outcome == modbus::Outcome::kCannotOpen) {
        session.message_box_replace(kCannotOpenComPortText);
        return;
    }
    // An incomplete reply leaves the request line standing alone, and skip_address_line stays set
    // for the next whole reply.
    if (!r.reply_complete()) {
        return;
    }
    // A whole frame, even an exception or one with a bad CRC, came from a sensor in Modbus mode.
    session.protocol_mode = app::ProtocolMode::kModbus;
    session.message_box_append((kReplyTracePrefix + hex_bytes(r.reply) + "\n\n").c_str());
    // The flag works once: it suppresses the address of one whole reply, and the next shows it
    // again.
    if (session.skip_address_line != 0) {
        session.skip_address_line = 0;
    } else {
        session.message_box_append(
            fmt::format("Sensor address: {}\n\n", r.reply_address().value_or(0)).c_str());
    }
    if (r.outcome == modbus::Outcome::kException) {
        session.message_box_append(exception_text(r.exception_code).c_str());
    }
}

modbus::Result narrate_modbus(app::Session& session, int port, const ModbusExchange& exchange) {
    // The exchange gets the trace by pointer, so it must live until the call returns.
    RequestTrace trace(session);
    modbus::Result r = exchange(modbus_line(session, port), &trace);
    narrate_reply(session, r);
    return r;
}

void narrate_ravo_result(app::Session& session, const ravo::Result& r) {
    session.last_status = app::ravo_status(r.outcome);
    session.last_cause = failure_cause(r, session.com_timeout);
    // Only a good exchange changes the mode here, whereas narrate_reply accepts any whole frame.
    if (r.ok()) {
        session.protocol_mode = app::ProtocolMode::kRavo;
    }
    // One byte is kept for the terminator: a buffer of 100 takes at most 99 characters. The buffer
    // must not be empty, since size() - 1 would wrap around.
    const std::size_t n = std::min(r.text.size(), session.reply_buffer.size() - 1);
    std::memcpy(session.reply_buffer.data(), r.text.data(), n);
    // Written even when no text was copied, so an earlier reply does not linger in the buffer.
    session.reply_buffer[n] = '\0';
}

ravo::Result narrate_ravo(app::Session& session, int port, const char* command) {
    // The last argument equals the most characters narrate_ravo_result can copy; change the two
    // together.
    ravo::Result r = ravo::exchange({.port = port, .timeout = session.com_timeout}, command,
                                    session.reply_buffer.size() - 1);
    narrate_ravo_result(session, r);
    return r;
}
