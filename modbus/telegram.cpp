/*
 * Runs one exchange in two calls that share the open port: the sender opens it, writes the request
 * and leaves it open, and one of the two readers must follow to collect the reply and close it.
 * The readers differ in reply length and in where the numbers sit. Progress goes to the message
 * box through the shared text_buffer, which each line overwrites.
 */
#include "modbus/telegram.h"

#include <cstdio>

#include "app/state.h"
#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kQueueSize = 512;
constexpr long kBaudRate = 9600;

// Reads `size` bytes into reply; the common half of the two readers. Returns the status.
int receive_fixed(int port, uint8_t* reply, size_t size, const char* trace_format) {
    for (size_t i = 0; i < size; ++i) {
        const int b = ComRdByte(port);
        if (b < 0) {
            // The bytes read so far are dropped without a trace line, and skip_address_line keeps
            // its value for the next whole reply.
            CloseCom(port);
            return kModbusReadFailed;
        }
        reply[i] = static_cast<uint8_t>(b);
    }
    CloseCom(port);
    // The size picks the number of arguments, so trace_format must hold seven or eight conversions
    // to match.
    if (size == modbus::kReadReplySize) {
        std::snprintf(text_buffer, sizeof text_buffer, trace_format, reply[0], reply[1], reply[2],
                      reply[3], reply[4], reply[5], reply[6]);
    } else {
        std::snprintf(text_buffer, sizeof text_buffer, trace_format, reply[0], reply[1], reply[2],
                      reply[3], reply[4], reply[5], reply[6], reply[7]);
    }
    message_box_append(text_buffer);
    // One-shot: a nonzero flag suppresses the address line for this reply and is cleared.
    if (skip_address_line != 0) {
        skip_address_line = 0;
    } else {
        std::snprintf(text_buffer, sizeof text_buffer, "Sensor address: %u\n\n",
                      static_cast<unsigned>(reply[0]));
        message_box_append(text_buffer);
    }
    // Checked last, so a reply with a bad CRC has already been shown.
    return modbus::crc_matches({reply, size}) ? kModbusOk : kModbusBadCrc;
}

}  // namespace

int SendModbusTelegram(int port, int address, int function, unsigned field1, unsigned field2) {
    const auto request = modbus::build_request(static_cast<unsigned>(address),
                                               static_cast<unsigned>(function), field1, field2);
    // The switch is read at every request, so a change takes effect at the next exchange even
    // when it was never applied to the title.
    int switch_value = 0;
    // A switch that cannot be read counts as 0, which means even parity.
    if (GetCtrlValAnsi(advanced_settings_panel, res::ADVANCED_PARITY_SWITCH, &switch_value) != 0) {
        switch_value = 0;
    }
    parity_none = switch_value;
    last_status = OpenComConfig(port, "", kBaudRate, parity_none != 0 ? kParityNone : kParityEven,
                                8, 1, kQueueSize, kQueueSize);
    if (last_status < 0) {
        message_box_replace(kCannotOpenComPortText);
        return kModbusCannotOpen;
    }
    SetComTime(port, com_timeout);
    for (uint8_t byte : request) {
        last_status = ComWrtByte(port, byte);
        // Any result but 1 ends the exchange; the port is closed here because no reader should
        // follow a failed send.
        if (last_status != 1) {
            CloseCom(port);
            return kModbusWriteFailed;
        }
    }
    std::snprintf(text_buffer, sizeof text_buffer,
                  "PC     --> Sensor: %02X %02X %02X %02X %02X %02X %02X %02X\n", request[0],
                  request[1], request[2], request[3], request[4], request[5], request[6],
                  request[7]);
    message_box_append(text_buffer);
    return kModbusOk;
}

// The value follows address, function and byte count: 01 03 02 00 FA plus CRC gives first = 250.
// On failure first is 0, which is also a valid reading, so go by the status.
int ReceiveModbusTelegram7(int port, int* first, int* second) {
    uint8_t reply[modbus::kReadReplySize] = {};
    const int status = receive_fixed(port, reply, sizeof reply,
                                     "Sensor --> PC    : %02X %02X %02X %02X %02X %02X %02X\n\n");
    *first = status == kModbusOk ? static_cast<int>(modbus::be16(reply, 3)) : 0;
    *second = 0;
    return status;
}

// The echo has no byte count, so the numbers start at index 2: 01 06 00 05 00 14 plus CRC gives
// first = 5, second = 20.
int ReceiveModbusTelegram(int port, int* first, int* second) {
    uint8_t reply[modbus::kWriteEchoSize] = {};
    const int status =
        receive_fixed(port, reply, sizeof reply,
                      "Sensor --> PC    : %02X %02X %02X %02X %02X %02X %02X %02X\n\n");
    *first = status == kModbusOk ? static_cast<int>(modbus::be16(reply, 2)) : 0;
    *second = status == kModbusOk ? static_cast<int>(modbus::be16(reply, 4)) : 0;
    return status;
}
