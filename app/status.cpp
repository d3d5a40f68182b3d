/*
 * Translates the outcomes of the Modbus, Ravo and serial layers into one Status, and a Status into
 * a number or a name. An operation's result passes through modbus_status, ravo_status or
 * open_status first, and the Status kept from that goes to status_code or status_name for output.
 * Nothing is stored here; the functions are pure mappings. The number can be ambiguous where the
 * name is not: a Modbus read failure and a bad Ravo frame both give -3, but have different names.
 */
#include "app/status.h"

#include "platform/serial/serial.h"

namespace app {

// Several statuses share a number, so the result cannot be turned back into a Status. The switches
// over enums here have no default, which lets a compiler warn when a new enumerator is left out.
int status_code(Status status) {
    switch (status) {
        case Status::kOk:
            return 0;
        case Status::kCannotOpen:
            return -1;
        case Status::kModbusWriteFailed:
        case Status::kRavoNoStartByte:
            return -2;
        case Status::kModbusReadFailed:
        case Status::kRavoBadFrame:
            return -3;
        case Status::kModbusBadCrc:
        case Status::kModbusBadReply:
            return -4;
        case Status::kModbusException:
            return -5;
        case Status::kCancelled:
            return -6;
        case Status::kRavoTextTooLong:
            return -7;
        case Status::kRavoReplyTooLong:
            return -8;
        case Status::kRavoWriteFailed:
            return -9;
        // The port statuses hand back the serial layer's own constants, the reverse of
        // open_status: kSerialBusy becomes kPortBusy there and kSerialBusy again here.
        case Status::kPortInvalid:
            return kSerialInvalidPort;
        case Status::kPortNotOpen:
            return kSerialNotOpen;
        case Status::kPortNoDevice:
            return kSerialNoDevice;
        case Status::kPortBusy:
            return kSerialBusy;
        case Status::kPortNoPermission:
            return kSerialNoPermission;
        case Status::kPortIoError:
            return kSerialIoError;
        case Status::kPortCancelled:
            return kSerialCancelled;
        case Status::kPortTimeout:
            return kSerialTimeout;
    }
    // Reached only by a value that is no enumerator; it then reads the same as kCannotOpen.
    return -1;
}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
// Every enumerator has a name of its own, also where the numbers coincide.
const char* status_name(Status status) {
    switch (status) {
        case Status::kOk:
            return "ok";
        case Status::kCannotOpen:
            return "cannot_open";
        case Status::kModbusWriteFailed:
            return "modbus_write_failed";
        case Status::kModbusReadFailed:
            return "modbus_read_failed";
        case Status::kModbusBadCrc:
            return "modbus_bad_crc";
        case Status::kModbusBadReply:
            return "modbus_bad_reply";
        case Status::kRavoNoStartByte:
            return "ravo_no_start_byte";
        case Status::kRavoBadFrame:
            return "ravo_bad_frame";
        case Status::kModbusException:
            return "modbus_exception";
        case Status::kCancelled:
            return "cancelled";
        case Status::kRavoTextTooLong:
            return "ravo_text_too_long";
        case Status::kRavoReplyTooLong:
            return "ravo_reply_too_long";
        case Status::kRavoWriteFailed:
            return "ravo_write_failed";
        case Status::kPortInvalid:
            return "port_invalid";
        case Status::kPortNotOpen:
            return "port_not_open";
        case Status::kPortNoDevice:
            return "port_no_device";
        case Status::kPortBusy:
            return "port_busy";
        case Status::kPortNoPermission:
            return "port_no_permission";
        case Status::kPortIoError:
            return "port_io_error";
        case Status::kPortCancelled:
            return "port_cancelled";
        case Status::kPortTimeout:
            return "port_timeout";
    }
    return "unknown";
}

// Narrows the master's outcomes to fewer statuses; a caller that needs the finer reason has to
// look at the outcome itself.
Status modbus_status(modbus::Outcome outcome) {
    using modbus::Outcome;
    switch (outcome) {
        case Outcome::kOk:
        // A reply under another address counts as success here and leaves the number 0, so the
        // status alone does not show the mismatch.
        case Outcome::kWrongAddress:
            return Status::kOk;
        case Outcome::kCannotOpen:
            return Status::kCannotOpen;
        case Outcome::kWriteFailed:
            return Status::kModbusWriteFailed;
        case Outcome::kNoReply:
        // Silence and a reply cut short both end as -3.
        case Outcome::kShortReply:
            return Status::kModbusReadFailed;
        case Outcome::kBadCrc:
            return Status::kModbusBadCrc;
        case Outcome::kWrongReply:
        case Outcome::kBadHeader:
            return Status::kModbusBadReply;
        case Outcome::kException:
            return Status::kModbusException;
        case Outcome::kCancelled:
            return Status::kCancelled;
    }
    return Status::kModbusReadFailed;
}

Status ravo_status(ravo::Outcome outcome) {
    using ravo::Outcome;
    switch (outcome) {
        case Outcome::kOk:
            return Status::kOk;
        case Outcome::kCannotOpen:
            return Status::kCannotOpen;
        // Silence is numbered differently per protocol: here it ends as -2, while a Modbus
        // kNoReply ends as -3.
        case Outcome::kNoReply:
            return Status::kRavoNoStartByte;
        case Outcome::kBadFrame:
            return Status::kRavoBadFrame;
        case Outcome::kTextTooLong:
            return Status::kRavoTextTooLong;
        case Outcome::kReplyTooLong:
            return Status::kRavoReplyTooLong;
        case Outcome::kWriteFailed:
            return Status::kRavoWriteFailed;
        case Outcome::kCancelled:
            return Status::kCancelled;
    }
    // For a value outside the enumerators: counted as a failure, never as kOk.
    return Status::kRavoBadFrame;
}

// Positive results count as success too, so only negative values reach the switch below.
Status open_status(int serial_result) {
    if (serial_result >= 0) {
        return Status::kOk;
    }
    switch (serial_result) {
        case kSerialInvalidPort:
            return Status::kPortInvalid;
        case kSerialNotOpen:
            return Status::kPortNotOpen;
        case kSerialNoDevice:
            return Status::kPortNoDevice;
        case kSerialBusy:
            return Status::kPortBusy;
        case kSerialNoPermission:
            return Status::kPortNoPermission;
        case kSerialCancelled:
            return Status::kPortCancelled;
        case kSerialTimeout:
            return Status::kPortTimeout;
        // Takes kSerialIoError, which has no case of its own, and any negative code not listed
        // above. Such an unlisted code comes out of status_code as kSerialIoError, so its original
        // number is lost.
        default:
            return Status::kPortIoError;
    }
}

}  // namespace app
