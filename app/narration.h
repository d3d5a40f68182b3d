#pragma once
// Between the engines and the specified operations: writes the transcript the technician
// knows of one exchange (the request line as soon as the request is out, then the reply line
// and the sensor's address) and keeps last_status as the operations have always left it. The
// engines return results; only this layer and the operations above it write the message box.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/status.h"
#include "modbus/master.h"
#include "ravo/link.h"

namespace app {
class Session;
}

// last_status after a Modbus exchange, as the operations report it.
inline constexpr app::Status kModbusOk = app::Status::kOk;
inline constexpr app::Status kModbusCannotOpen = app::Status::kCannotOpen;
inline constexpr app::Status kModbusWriteFailed = app::Status::kModbusWriteFailed;
inline constexpr app::Status kModbusReadFailed = app::Status::kModbusReadFailed;
inline constexpr app::Status kModbusBadCrc = app::Status::kModbusBadCrc;
inline constexpr app::Status kModbusException = app::Status::kModbusException;
inline constexpr app::Status kModbusCancelled = app::Status::kCancelled;

// last_status after a Ravo exchange.
inline constexpr app::Status kRavoOk = app::Status::kOk;
inline constexpr app::Status kRavoCannotOpen = app::Status::kCannotOpen;
inline constexpr app::Status kRavoNoStartByte = app::Status::kRavoNoStartByte;
inline constexpr app::Status kRavoBadFrame = app::Status::kRavoBadFrame;
inline constexpr app::Status kRavoTextTooLong = app::Status::kRavoTextTooLong;
inline constexpr app::Status kRavoReplyTooLong = app::Status::kRavoReplyTooLong;
inline constexpr app::Status kRavoWriteFailed = app::Status::kRavoWriteFailed;
inline constexpr app::Status kRavoCancelled = app::Status::kCancelled;

inline constexpr const char* kCannotOpenComPortText = "Error: Cannot open specified ComPort!\n\n";
inline constexpr const char* kRequestTracePrefix = "PC     --> Sensor: ";
inline constexpr const char* kReplyTracePrefix = "Sensor --> PC    : ";

// Bytes as "01 03 00 00", upper-case hexadecimal with single blanks.
std::string hex_bytes(std::span<const uint8_t> bytes);

// The Modbus line of the session for `port`: the parity switch is read now (the window's
// switch when there is a window, else the session's parity_none), so a change takes effect at
// the next exchange, and the session's time-out.
modbus::LineSettings modbus_line(app::Session& session, int port);

// The request line, once the request is out.
void narrate_request(app::Session& session, std::span<const uint8_t> request);

// A trace that writes the request line as soon as the request is out, so a window shows it
// during the wait for the reply.
class RequestTrace : public modbus::Trace {
  public:
    explicit RequestTrace(app::Session& session) : session_(session) {}
    void request_sent(std::span<const uint8_t> request) override {
        narrate_request(session_, request);
    }

  private:
    app::Session& session_;
};

// Narrates an exchange that has ended: "Error: Cannot open specified ComPort!" in place of the
// transcript when the port did not open; for a whole reply its line and, unless
// skip_address_line is set (it is then cleared), the replying address; for an exception reply
// also what its code means. Sets last_status, and the session's protocol mode to Modbus when a
// whole frame came, and the session's last_cause. A cancelled exchange adds nothing: the
// operation's runner ends the transcript.
void narrate_reply(app::Session& session, const modbus::Result& result);

// Runs `exchange` with a trace that narrates the request, then narrate_reply.
using ModbusExchange = std::function<modbus::Result(const modbus::LineSettings&, modbus::Trace*)>;
modbus::Result narrate_modbus(app::Session& session, int port, const ModbusExchange& exchange);

// What an exception code means, for the transcript ("the register does not exist on this
// sensor ...").
std::string exception_text(uint8_t code);
// The meaning alone ("the sensor does not take this value").
const char* exception_meaning(uint8_t code);

// Why an exchange failed, in words, for the status bar, the log and the command line's stderr
// ("no reply within 2 s ..."); empty for a good one and for a cancelled one. `timeout` is the
// line's, in seconds. The message box keeps its own texts.
std::string failure_cause(const modbus::Result& result, double timeout);
std::string failure_cause(const ravo::Result& result, double timeout);

// Takes in a Ravo exchange that has ended: the reply text lands in the session's reply buffer
// (terminated, cut to fit); sets last_status, and the protocol mode to Ravo when a whole frame
// came.
void narrate_ravo_result(app::Session& session, const ravo::Result& result);

// One Ravo exchange on `port` with the session's time-out, taken in as above.
ravo::Result narrate_ravo(app::Session& session, int port, const char* command);
