#pragma once
// The main panel's COM port and Modbus address fields, read afresh by every sensor
// operation. Both are parsed like "%d": leading blanks, a sign and digits; anything after
// the number is ignored.

// Text shown when the address field holds no number: nothing is sent then, since a request
// to an address that was never typed could reach the wrong sensor.
inline constexpr const char* kAddressNotANumberText =
    "Error: Modbus address is not a number!\n\n";

// Parses a leading decimal integer; false when the text does not begin with one.
bool parse_leading_int(const char* text, int* value);

// Reads comport_field into text_buffer and parses it into com_port; a text without a number
// leaves com_port as it was.
void parse_comport_field();

// Reads modbus_address_field into text_buffer and parses it; false when it holds no number.
bool parse_modbus_address_field(int* address);
