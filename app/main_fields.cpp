/*
 * Turns the text of the main panel's port and address fields into a checked number or the error
 * text to show instead. Both go through in_range, which first asks whether the text begins like a
 * number and then has parse_whole_number take it whole. Fields are read through the session's
 * text_buffer, which the next read overwrites, so the text is parsed at once.
 */
#include "app/main_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "app/session.h"
#include "platform/ui/ui.h"

namespace {

bool only_blanks(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    return *p == '\0';
}

bool starts_with_number(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        ++p;
    }
    return std::isdigit(static_cast<unsigned char>(*p)) != 0;
}

const char* read_field(app::Session& session, int control) {
    session.text_buffer.fill('\0');
    GetCtrlValAnsi(session.panels.main, control, session.text_buffer.data(),
                   session.text_buffer.size());
    return session.text_buffer.data();
}

FieldNumber in_range(const char* text, long min, long max, const char* no_number,
                     const char* out_of_range) {
    if (!starts_with_number(text)) {
        return {std::nullopt, no_number};
    }
    const std::optional<long> value = parse_whole_number(text);
    // "abc" never gets here and yields no_number; "1.5" begins with a digit but does not parse
    // whole, so it yields out_of_range, as 300 does for an address.
    if (!value || *value < min || *value > max) {
        return {std::nullopt, out_of_range};
    }
    return {static_cast<int>(*value), nullptr};
}

}  // namespace

std::optional<long> parse_whole_number(const char* text) {
    if (!starts_with_number(text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol reports overflow only through errno, hence the reset before the call; "12 " passes,
    // "12x" leaves "x" at end and fails.
    if (errno == ERANGE || !only_blanks(end)) {
        return std::nullopt;
    }
    return value;
}

FieldNumber parse_comport_text(const char* text) {
    return in_range(text, kMinComPort, kMaxComPort, kComPortNotANumberText, kComPortNotANumberText);
}

FieldNumber parse_address_text(const char* text) {
    return in_range(text, kMinModbusAddress, kMaxModbusAddress, kAddressNotANumberText,
                    kAddressOutOfRangeText);
}

FieldNumber parse_comport_field(app::Session& session) {
    FieldNumber port = parse_comport_text(read_field(session, res::MAIN_COMPORT_FIELD));
    if (port.value) {
        session.com_port = *port.value;
    }
    return port;
}

FieldNumber parse_modbus_address_field(app::Session& session) {
    return parse_address_text(read_field(session, res::MAIN_MODBUS_ADDRESS_FIELD));
}
