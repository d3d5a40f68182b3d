/*
 * Turns the text of two panel fields into integers. Both field readers overwrite the shared
 * text_buffer, and without a number each leaves its target unchanged.
 */
#include "sensors/main_fields.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/state.h"
#include "platform/ui/ui.h"

bool parse_leading_int(const char* text, int* value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    // strtoll returns 0 for text without digits, so a digit is required first: "-5x" gives -5,
    // while "- 5" fails.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (std::isdigit(static_cast<unsigned char>(*digits)) == 0) {
        return false;
    }
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    // Clamped because a plain cast would not keep the value: 3000000000 becomes INT_MAX.
    if (v > INT_MAX) {
        v = INT_MAX;
    } else if (v < INT_MIN) {
        v = INT_MIN;
    }
    *value = static_cast<int>(v);
    return true;
}

void parse_comport_field() {
    GetCtrlValAnsi(main_panel, res::MAIN_COMPORT_FIELD, text_buffer, sizeof text_buffer);
    int port = 0;
    if (parse_leading_int(text_buffer, &port)) {
        com_port = port;
    }
}

bool parse_modbus_address_field(int* address) {
    GetCtrlValAnsi(main_panel, res::MAIN_MODBUS_ADDRESS_FIELD, text_buffer, sizeof text_buffer);
    return parse_leading_int(text_buffer, address);
}
