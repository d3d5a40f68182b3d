#pragma once
// The main panel's COM port and Modbus address fields, read afresh by every sensor operation
// through these two parsers and no other, so every operation sends to the port and the
// address the technician typed, or sends nothing. The command line's --port and --address
// are the same texts, parsed the same way.

#include <optional>

namespace app {
class Session;
}

// Shown when the address field holds no number: nothing is sent then, since a request to an
// address that was never typed could reach the wrong sensor.
inline constexpr const char* kAddressNotANumberText = "Error: Modbus address is not a number!\n\n";
// A number, but not one a Modbus address can be (1.5, 300, -1). The low eight bits of 300
// would reach sensor 44; of 256, every sensor on the line.
inline constexpr const char* kAddressOutOfRangeText =
    "Error: Modbus address must be a whole number from 0 to 247!\n\n";
// The COM port field holds no whole number from 1 to 255.
inline constexpr const char* kComPortNotANumberText =
    "Error: ComPort must be a whole number from 1 to 255!\n\n";

inline constexpr int kMinModbusAddress = 0;  // 0 reaches a lone sensor of unknown address
inline constexpr int kMaxModbusAddress = 247;
inline constexpr int kMinComPort = 1;
inline constexpr int kMaxComPort = 255;

// A field's number, or the text that says why there is none.
struct FieldNumber {
    std::optional<int> value;
    const char* error = nullptr;
};

// A whole decimal number between blanks, and nothing else; nullopt for any other text.
std::optional<long> parse_whole_number(const char* text);

// The text of the COM port field, or of the command line's --port: a port number.
FieldNumber parse_comport_text(const char* text);
// The text of the Modbus address field, or of --address: a Modbus address.
FieldNumber parse_address_text(const char* text);

// Reads comport_field; on success also stores the port in the session's com_port.
FieldNumber parse_comport_field(app::Session& session);

// Reads modbus_address_field.
FieldNumber parse_modbus_address_field(app::Session& session);
