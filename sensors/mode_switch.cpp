#include "sensors/mode_switch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/state.h"
#include "modbus/frame.h"
#include "modbus/telegram.h"
#include "platform/serial/serial.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "ravo/message.h"
#include "sensors/main_fields.h"

namespace {

constexpr const char* kSwitchToModbusCommand = "SwitchToModbus!";
constexpr const char* kModbusConfirmation = "Modbus on";
constexpr const char* kFirmwareVersionCommand = "GetFirmwareVersion!";

constexpr const char* kToModbusHeading = "Switch from Ravo to Modbus communication protocol...\n\n";
constexpr const char* kSwitchToModbusTrace = "PC     --> Sensor: SwitchToModbus!\n";
constexpr const char* kRavoReplyTrace = "Sensor     --> PC: ";
constexpr const char* kNoRavoResponseText = "no response from sensor\n\n";
constexpr const char* kModbusCheckHeading =
    "Test if sensor is already in Modbus mode by reading Modbus address:\n\n";
constexpr const char* kModbusCheckFailedText = "Error: no response from sensor!";

constexpr const char* kToRavoHeading = "Switch from Modbus to Ravo communication protocol...\n\n";
constexpr const char* kKeywordRequestTrace = "PC     --> Sensor:";
constexpr const char* kKeywordByteFormat = " %02X";
constexpr const char* kKeywordOpenFailedText = "Error: Cannot open specified ComPort!\n";
constexpr const char* kKeywordWriteFailedText =
    "Error during sending command! Please check Comport!\n";
constexpr const char* kKeywordTraceEnd = "\n";
constexpr const char* kRavoCheckHeading =
    "\nTest Ravo-Communication by reading firmware version of sensor:\n";
constexpr const char* kFirmwareVersionTrace = "PC     --> Sensor: GetFirmwareVersion!\n";
constexpr const char* kRavoSwitchFailedText =
    "No response from Sensor\n\n--> Switching to Ravo-Mode failed!\n";

// A sensor in Ravo mode answers at once; the short time-out keeps a probe of a sensor that
// speaks Modbus (and so stays silent) from holding the window.
constexpr double kProbeTimeout = 0.1;  // seconds
// The window shows the heading before the line goes busy.
constexpr double kHeadingWait = 0.2;  // seconds
// The sensor needs a moment between the failed probe, the keyword and the second probe.
constexpr double kStepWait = 0.1;  // seconds

// The Modbus check reads the register that holds the sensor's address.
constexpr unsigned kCheckRegister = 6;
constexpr unsigned kCheckCount = 1;

// The keyword goes into registers 5 and 6, two characters each, in text order.
constexpr uint16_t kKeywordRegister = 5;
constexpr char kKeyword[] = "RAVO";
// Even parity whatever the parity switch says: that is how a sensor in Modbus mode listens
// for the keyword.
constexpr int kKeywordQueueSize = 512;

std::vector<uint8_t> keyword_request(int address) {
    const uint16_t values[] = {
        static_cast<uint16_t>((kKeyword[0] << 8) | kKeyword[1]),
        static_cast<uint16_t>((kKeyword[2] << 8) | kKeyword[3]),
    };
    return modbus::build_write_multiple_request(static_cast<uint8_t>(address & 0xFF),
                                                kKeywordRegister, values);
}

// One Ravo exchange with the short probe time-out; the time-out is back at its normal value
// whatever the exchange gave.
int probe(const char* command) {
    com_timeout = kProbeTimeout;
    const int status = SendRavoMessage(command, reply_buffer, sizeof reply_buffer);
    com_timeout = kDefaultComTimeout;
    return status;
}

// Writes the keyword request byte by byte, echoing each byte as it goes. The port stays open
// on success; the second probe reopens it with the Ravo settings.
int write_keyword_request(int address) {
    const auto request = keyword_request(address);
    message_box_append(kKeywordRequestTrace);
    last_status = OpenComConfig(com_port, "", kRavoBaudRate, kParityEven, 8, 1, kKeywordQueueSize,
                                kKeywordQueueSize);
    if (last_status < 0) {
        message_box_replace(kKeywordOpenFailedText);
        CloseCom(com_port);
        return kSwitchCannotOpen;
    }
    for (uint8_t byte : request) {
        last_status = ComWrtByte(com_port, byte);
        if (last_status != 1) {
            CloseCom(com_port);
            message_box_append(kKeywordWriteFailedText);
            return kSwitchWriteFailed;
        }
        std::snprintf(text_buffer, sizeof text_buffer, kKeywordByteFormat, byte);
        message_box_append(text_buffer);
    }
    message_box_append(kKeywordTraceEnd);
    return 0;
}

}  // namespace

int switch_to_modbus_mode(int /*panel*/, int /*control*/, int event, void* /*callback_data*/,
                          int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    message_box_replace(kToModbusHeading);
    parse_comport_field();
    int address = 0;
    const bool have_address = parse_modbus_address_field(&address);
    message_box_append(kSwitchToModbusTrace);
    message_box_append(kRavoReplyTrace);
    last_status = probe(kSwitchToModbusCommand);
    if (last_status < 0) {
        message_box_append(kNoRavoResponseText);
    } else if (std::strcmp(reply_buffer, kModbusConfirmation) == 0) {
        message_box_append(reply_buffer);
        message_box_append(kSwitchedToModbusText);
        return 0;
    }
    message_box_append(kModbusCheckHeading);
    // The Ravo command needs no address, the check does: without one nothing is sent, since a
    // read from an address never typed could be answered by another sensor on the bus.
    if (!have_address) {
        message_box_append(kAddressNotANumberText);
        return 0;
    }
    last_status = SendModbusTelegram(com_port, address & 0xFF, modbus::kReadHoldingRegisters,
                                     kCheckRegister, kCheckCount);
    if (last_status != 0) {
        return 0;
    }
    int value = 0;
    int second = 0;
    last_status = ReceiveModbusTelegram7(com_port, &value, &second);
    message_box_append(last_status != 0 ? kModbusCheckFailedText : kAlreadyModbusText);
    return 0;
}

int switch_to_ravo_mode(int /*panel*/, int /*control*/, int event, void* /*callback_data*/,
                        int /*event_data1*/, int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    message_box_replace(kToRavoHeading);
    ProcessDrawEvents();
    Delay(kHeadingWait);
    parse_comport_field();
    int address = 0;
    const bool have_address = parse_modbus_address_field(&address);
    FillBytes(reply_buffer, 0, sizeof reply_buffer, 0);
    last_status = probe(kFirmwareVersionCommand);
    if (last_status == 0) {
        message_box_append(kAlreadyRavoText);
        return 0;
    }
    // The probe needs no address, the keyword does: without one nothing is written, since the
    // keyword sent to an address never typed could switch another sensor on the bus. The probe
    // has closed the port already.
    if (!have_address) {
        message_box_append(kAddressNotANumberText);
        return 0;
    }
    Delay(kStepWait);
    const int written = write_keyword_request(address);
    if (written != 0) {
        return written;
    }
    message_box_append(kRavoCheckHeading);
    Delay(kStepWait);
    message_box_append(kFirmwareVersionTrace);
    message_box_append(kRavoReplyTrace);
    // Reopens the port the keyword left open, with the Ravo settings, and drops the sensor's
    // unread Modbus reply to the keyword.
    last_status = SendRavoMessage(kFirmwareVersionCommand, reply_buffer, sizeof reply_buffer);
    if (last_status < 0) {
        message_box_append(kRavoSwitchFailedText);
    } else {
        message_box_append(reply_buffer);
        message_box_append(kSwitchedToRavoText);
    }
    // The second probe's receiver closed the port, unless its open failed: then the port is
    // still open from the keyword.
    CloseCom(com_port);
    return 0;
}

void register_mode_switch_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("switch_to_modbus_mode", switch_to_modbus_mode);
    registry.add_control("switch_to_ravo_mode", switch_to_ravo_mode);
}
