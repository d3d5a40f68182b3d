/*
 * Runs one exchange for an operation and turns its typed result into what the session keeps: a
 * numeric last_status, the protocol mode and text. A Modbus exchange arrives as a callable, gets
 * line settings read fresh from the session and a trace, and leaves its request and reply lines in
 * the message box. A Ravo exchange is called directly and leaves its text in the session's reply
 * buffer instead. Both return the full result, so callers can tell apart outcomes that share one
 * status code.
 */
#include "sensors/narration.h"

#include <cstdio>
#include <cstring>

#include "app/session.h"
#include "platform/ui/ui.h"

namespace {

// Appends the request line as soon as the request is out, so a window shows it during the
// wait for the reply.
class MessageBoxTrace : public modbus::Trace {
  public:
    // Holds only a reference, so the session must outlive the trace; narrate_modbus keeps the
    // trace on its stack for one exchange.
    explicit MessageBoxTrace(app::Session& session) : session_(session) {}
    void request_sent(std::span<const uint8_t> request) override {
        session_.message_box_append((kRequestTracePrefix + hex_bytes(request) + "\n").c_str());
    }

  private:
    app::Session& session_;
};

}  // namespace

// Several outcomes share a code, so the number alone does not tell them apart. A reply from
// another address counts as kModbusOk here, and a caller that cares must look at the outcome
// itself.
int modbus_status(modbus::Outcome outcome) {
    using modbus::Outcome;
    switch (outcome) {
        case Outcome::kOk:
        case Outcome::kWrongAddress:
            return kModbusOk;
        case Outcome::kCannotOpen:
            return kModbusCannotOpen;
        case Outcome::kWriteFailed:
            return kModbusWriteFailed;
        case Outcome::kNoReply:
        case Outcome::kShortReply:
            return kModbusReadFailed;
        case Outcome::kBadCrc:
            return kModbusBadCrc;
        case Outcome::kException:
            return kModbusException;
        case Outcome::kCancelled:
            return kModbusCancelled;
    }
    // Outcomes without a case, such as kWrongReply and kBadHeader, end up here and read as -3, the
    // same as a time-out.
    return kModbusReadFailed;
}

int ravo_status(ravo::Outcome outcome) {
    using ravo::Outcome;
    switch (outcome) {
        case Outcome::kOk:
            return kRavoOk;
        case Outcome::kCannotOpen:
            return kRavoCannotOpen;
        case Outcome::kNoReply:
            return kRavoNoStartByte;
        case Outcome::kBadFrame:
            return kRavoBadFrame;
        case Outcome::kTextTooLong:
            return kRavoTextTooLong;
        case Outcome::kReplyTooLong:
            return kRavoReplyTooLong;
        case Outcome::kWriteFailed:
            return kRavoWriteFailed;
        case Outcome::kCancelled:
            return kRavoCancelled;
    }
    return kRavoBadFrame;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
    std::string out;
    // Room for a blank, two digits and the terminator.
    char hex[4];
    for (uint8_t b : bytes) {
        // Only the first byte goes without a leading blank: 0x01 and 0x03 give "01", then " 03",
        // so "01 03". No bytes give an empty string.
        std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", b);
        out += hex;
    }
    return out;
}

modbus::LineSettings modbus_line(app::Session& session, int port) {
    int switch_value = 0;
    if (GetCtrlValAnsi(session.panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                       &switch_value) != 0) {
        // A switch that cannot be read counts as 0, which selects even parity.
        switch_value = 0;
    }
    // The session's copy is refreshed on each call, so this function changes the session as well
    // as reading it.
    session.parity_none = switch_value;
    return {.port = port,
            .parity = session.parity_none != 0 ? modbus::Parity::kNone : modbus::Parity::kEven,
            .timeout = session.com_timeout};
}

std::string exception_text(uint8_t code) {
    char text[200];
    const char* meaning = nullptr;
    switch (code) {
        case 1:
            meaning = "the sensor does not know this function";
            break;
        case 2:
            meaning = "the register does not exist on this sensor. Please check the sensor type";
            break;
        case 3:
            meaning = "the sensor does not take this value";
            break;
        case 4:
            meaning = "the sensor failed to carry out the request";
            break;
        // Codes above 4, and 0, get a general text; the number is still printed, so code 6 shows
        // as "Exception 06".
        default:
            meaning = "the sensor refused the request";
            break;
    }
    std::snprintf(text, sizeof text, "Error: Exception %02X from sensor: %s!\n\n", code, meaning);
    return text;
}

modbus::Result narrate_modbus(app::Session& session, int port, const ModbusExchange& exchange) {
    MessageBoxTrace trace(session);
    // The trace appends the request line during this call, before the reply line below.
    modbus::Result r = exchange(modbus_line(session, port), &trace);
    session.last_status = modbus_status(r.outcome);
    // Replacing drops whatever the box held, including an introduction the operation wrote
    // earlier.
    if (r.outcome == modbus::Outcome::kCannotOpen) {
        session.message_box_replace(kCannotOpenComPortText);
        return r;
    }
    // Past this point the reply holds a whole frame, which the read of its first byte below relies
    // on. last_status is already set, so the early return still reports the failure.
    if (!r.reply_complete()) {
        return r;
    }
    // A whole frame, even an exception or one with a bad CRC, came from a sensor in Modbus mode.
    session.protocol_mode = app::ProtocolMode::kModbus;
    session.message_box_append((kReplyTracePrefix + hex_bytes(r.reply) + "\n\n").c_str());
    // The flag works once. It is cleared only when a whole reply came, so after a time-out it
    // still applies to the next exchange.
    if (session.skip_address_line != 0) {
        session.skip_address_line = 0;
    } else {
        std::snprintf(session.text_buffer.data(), session.text_buffer.size(),
                      "Sensor address: %u\n\n", static_cast<unsigned>(r.reply[0]));
        session.message_box_append(session.text_buffer.data());
    }
    if (r.outcome == modbus::Outcome::kException) {
        session.message_box_append(exception_text(r.exception_code).c_str());
    }
    return r;
}

ravo::Result narrate_ravo(app::Session& session, int port, const char* command) {
    // The limit leaves one byte of the reply buffer for the terminator, so the buffer must not be
    // empty: the subtraction would wrap.
    ravo::Result r = ravo::exchange({.port = port, .timeout = session.com_timeout}, command,
                                    session.reply_buffer.size() - 1);
    session.last_status = ravo_status(r.outcome);
    if (r.ok()) {
        session.protocol_mode = app::ProtocolMode::kRavo;
    }
    const std::size_t n = std::min(r.text.size(), session.reply_buffer.size() - 1);
    std::memcpy(session.reply_buffer.data(), r.text.data(), n);
    // Done after a failure too; an empty text then leaves an empty string, and no earlier reply
    // lingers.
    session.reply_buffer[n] = '\0';
    return r;
}
