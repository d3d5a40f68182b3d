#include "sensors/program_address.h"

namespace sensors {

modbus::Result program_address(const modbus::LineSettings& line, unsigned address,
                               unsigned new_address, modbus::Trace* trace) {
    return modbus::write_register(line, address, kAddressRegister, new_address, trace);
}

}  // namespace sensors
