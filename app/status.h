#pragma once
// What the last port or protocol call of an operation came to, as the session keeps it
// (last_status). The window's operations have always left a number there: the Modbus and the
// Ravo layers count their failures from -1 each, so their numbers overlap (-2 is a Modbus
// request that did not go out, and a Ravo reply that never began). The typed status keeps
// the two apart; status_code gives the number the operations have always left, and every
// failure of our own (an exception reply, a cancel, a port's reason for not opening) has a
// number no other meaning uses.
//
//   session.last_status = app::modbus_status(result.outcome);
//   json["last_status"] = app::status_code(session.last_status);  // -3
//   json["status"] = app::status_name(session.last_status);       // "modbus_read_failed"

#include "modbus/master.h"
#include "ravo/link.h"

namespace app {

enum class Status {
    kOk,
    kCannotOpen,         // -1: an exchange's port did not open (Modbus or Ravo)
    kModbusWriteFailed,  // -2: a byte of the request did not go out
    kModbusReadFailed,   // -3: no reply, or one cut short
    kModbusBadCrc,       // -4: a whole reply whose CRC does not match
    kModbusBadReply,     // -4: a whole reply with a good CRC (or Modbus TCP frame) that does
                         // not answer the request: the sensor's value is not taken either
    kRavoNoStartByte,    // -2: the line stayed silent while the receiver hunted for a frame
    kRavoBadFrame,       // -3: a frame began but failed (cut short, or its CRC)
    kModbusException,    // -5: the sensor refused the request
    kCancelled,          // -6: the user stopped the wait
    kRavoTextTooLong,    // -7: a command too long for a frame; nothing was sent
    kRavoReplyTooLong,   // -8: a reply longer than the caller takes
    kRavoWriteFailed,    // -9: a byte of the frame did not go out
    // A port's own open, where an operation opens it by itself (the port search, the Ravo
    // keyword request): the serial layer's reason, each with the serial layer's number.
    kPortInvalid,
    kPortNotOpen,
    kPortNoDevice,
    kPortBusy,
    kPortNoPermission,
    kPortIoError,
    kPortCancelled,
    kPortTimeout,
};

// The number last_status has always held for it.
int status_code(Status status);
// A stable lower-case name for scripts ("modbus_read_failed").
const char* status_name(Status status);

Status modbus_status(modbus::Outcome outcome);
Status ravo_status(ravo::Outcome outcome);
// The result of the serial layer's open: kOk for 0 (or more), else the reason.
Status open_status(int serial_result);

}  // namespace app
