#include "app/narration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "app/session.h"
#include "platform/ui/ui.h"

std::string hex_bytes(std::span<const uint8_t> bytes) {
    std::string out;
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
    if (session.panels.advanced_settings != 0) {
        int switch_value = 0;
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

void narrate_request(app::Session& session, std::span<const uint8_t> request) {
    session.message_box_append((kRequestTracePrefix + hex_bytes(request) + "\n").c_str());
}

std::string exception_text(uint8_t code) {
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
        default:
            meaning = "the sensor refused the request";
            break;
    }
    return fmt::format("Error: Exception {:02X} from sensor: {}!\n\n", code, meaning);
}

void narrate_reply(app::Session& session, const modbus::Result& r) {
    session.last_status = app::modbus_status(r.outcome);
    if (r.outcome == modbus::Outcome::kCannotOpen) {
        session.message_box_replace(kCannotOpenComPortText);
        return;
    }
    if (!r.reply_complete()) {
        return;
    }
    // A whole frame, even an exception or one with a bad CRC, came from a sensor in Modbus mode.
    session.protocol_mode = app::ProtocolMode::kModbus;
    session.message_box_append((kReplyTracePrefix + hex_bytes(r.reply) + "\n\n").c_str());
    if (session.skip_address_line != 0) {
        session.skip_address_line = 0;
    } else {
        session.message_box_append(fmt::format("Sensor address: {}\n\n", r.reply[0]).c_str());
    }
    if (r.outcome == modbus::Outcome::kException) {
        session.message_box_append(exception_text(r.exception_code).c_str());
    }
}

modbus::Result narrate_modbus(app::Session& session, int port, const ModbusExchange& exchange) {
    RequestTrace trace(session);
    modbus::Result r = exchange(modbus_line(session, port), &trace);
    narrate_reply(session, r);
    return r;
}

void narrate_ravo_result(app::Session& session, const ravo::Result& r) {
    session.last_status = app::ravo_status(r.outcome);
    if (r.ok()) {
        session.protocol_mode = app::ProtocolMode::kRavo;
    }
    const std::size_t n = std::min(r.text.size(), session.reply_buffer.size() - 1);
    std::memcpy(session.reply_buffer.data(), r.text.data(), n);
    session.reply_buffer[n] = '\0';
}

ravo::Result narrate_ravo(app::Session& session, int port, const char* command) {
    ravo::Result r = ravo::exchange({.port = port, .timeout = session.com_timeout}, command,
                                    session.reply_buffer.size() - 1);
    narrate_ravo_result(session, r);
    return r;
}
