#pragma once
// Between the protocol core and the specified operations: runs one exchange on the session's
// line and writes the transcript the technician knows (the request line as soon as the request
// is out, then the reply line and the sensor's address), and keeps last_status in the codes
// the operations have always left there. The core returns results; only this layer and the
// operations above it write the message box.

#include <functional>
#include <string>

#include "modbus/master.h"
#include "ravo/link.h"

namespace app {
class Session;
}

// last_status after a Modbus exchange, as the operations report it.
inline constexpr int kModbusOk = 0;
inline constexpr int kModbusCannotOpen = -1;
inline constexpr int kModbusWriteFailed = -2;
inline constexpr int kModbusReadFailed = -3;  // time-out or other read error before the end
inline constexpr int kModbusBadCrc = -4;
inline constexpr int kModbusException = -5;  // the sensor refused the request
inline constexpr int kModbusCancelled = -6;  // the user cancelled the wait

// last_status after a Ravo exchange.
inline constexpr int kRavoOk = 0;
inline constexpr int kRavoCannotOpen = -1;
inline constexpr int kRavoNoStartByte = -2;
inline constexpr int kRavoBadFrame = -3;
inline constexpr int kRavoTextTooLong = -4;
inline constexpr int kRavoReplyTooLong = -5;
inline constexpr int kRavoWriteFailed = -6;
inline constexpr int kRavoCancelled = -7;

inline constexpr const char* kCannotOpenComPortText = "Error: Cannot open specified ComPort!\n\n";
inline constexpr const char* kRequestTracePrefix = "PC     --> Sensor: ";
inline constexpr const char* kReplyTracePrefix = "Sensor --> PC    : ";

int modbus_status(modbus::Outcome outcome);
int ravo_status(ravo::Outcome outcome);

// Bytes as "01 03 00 00", upper-case hexadecimal with single blanks.
std::string hex_bytes(std::span<const uint8_t> bytes);

// The Modbus line of the session for `port`: the parity switch is read now, so a change takes
// effect at the next exchange, and the session's time-out.
modbus::LineSettings modbus_line(app::Session& session, int port);

// Runs `exchange` and narrates it: "Error: Cannot open specified ComPort!" in place of the
// transcript when the port did not open; the request line once the request is out; for a
// whole reply its line and, unless skip_address_line is set (it is then cleared), the
// replying address; for an exception reply also what its code means. Sets last_status, and
// the session's protocol mode to Modbus when a whole frame came. A cancelled exchange adds
// nothing: the operation's runner ends the transcript.
using ModbusExchange = std::function<modbus::Result(const modbus::LineSettings&, modbus::Trace*)>;
modbus::Result narrate_modbus(app::Session& session, int port, const ModbusExchange& exchange);

// What an exception code means, for the transcript ("the register does not exist on this
// sensor ...").
std::string exception_text(uint8_t code);

// One Ravo exchange on `port` with the session's time-out; the reply text lands in the
// session's reply buffer (terminated, cut to fit). Sets last_status, and the protocol mode to
// Ravo when a whole frame came.
ravo::Result narrate_ravo(app::Session& session, int port, const char* command);
