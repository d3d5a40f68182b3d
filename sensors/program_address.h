#pragma once
// Giving a sensor a new Modbus address: function 6 writes it into the sensor's address
// register; the sensor echoes the request from its old address and answers at the new one
// from then on.
//
//   const modbus::Result r = sensors::program_address(line, 1, 7);
//   if (r.accepted()) address = 7;

#include "modbus/master.h"

namespace sensors {

inline constexpr unsigned kAddressRegister = 4;

[[nodiscard]] modbus::Result program_address(const modbus::LineSettings& line, unsigned address,
                                             unsigned new_address, modbus::Trace* trace = nullptr);

}  // namespace sensors
