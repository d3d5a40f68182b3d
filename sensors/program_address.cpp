#include "sensors/program_address.h"

#include "modbus/frame.h"
#include "platform/serial/serial.h"
#include "sensors/protocol_switch.h"

namespace sensors {

modbus::Result program_address(const modbus::LineSettings& line, unsigned address,
                               unsigned new_address, modbus::Trace* trace) {
    return modbus::write_register(line, address, kAddressRegister, new_address, trace);
}

BroadcastResult broadcast_address(const modbus::LineSettings& line, unsigned new_address,
                                  modbus::Trace* trace, std::stop_token stop) {
    BroadcastResult r;
    const auto request =
        modbus::build_request(0, modbus::kWriteSingleRegister, kAddressRegister, new_address);
    r.sent = modbus::send_request(line, request);
    if (!r.went_out()) {
        return r;  // send_request has closed the port
    }
    if (trace != nullptr) {
        trace->request_sent(r.sent.request);
    }
    // The port stays open through the turnaround, so the request's last bytes leave the
    // adapter before the check reopens it.
    const bool stopped = stop.stop_requested() ||
                         serial::sleep_for(kBroadcastTurnaround) == kSerialCancelled ||
                         stop.stop_requested();
    CloseCom(line.port);
    if (stopped) {
        r.cancelled = true;
        return r;
    }
    r.check = modbus::read_register(line, new_address, kCheckRegister, trace);
    return r;
}

}  // namespace sensors
