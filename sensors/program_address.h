#pragma once
// Giving a sensor a new Modbus address: function 6 writes it into the sensor's address
// register; the sensor echoes the request from its old address and answers at the new one
// from then on.
//
//   const modbus::Result r = sensors::program_address(line, 1, 7);
//   if (r.accepted()) address = 7;
//
// Address 0 is the broadcast address: every sensor on the line takes the new address and none
// answers, so a broadcast is a separate call that says it was sent, not that it was taken, and
// then asks at the new address whether a sensor answers there.
//
//   const sensors::BroadcastResult b = sensors::broadcast_address(line, 7, trace, stop);
//   if (b.answered()) ...  // some sensor answers at 7 now (every one on the line did it)

#include <optional>
#include <stop_token>

#include "modbus/master.h"

namespace sensors {

inline constexpr unsigned kAddressRegister = 4;
// Every sensor carries out a broadcast before the line is used again; the sensors' slowest
// write of the address register takes well under this.
inline constexpr double kBroadcastTurnaround = 0.2;  // seconds

[[nodiscard]] modbus::Result program_address(const modbus::LineSettings& line, unsigned address,
                                             unsigned new_address, modbus::Trace* trace = nullptr);

struct BroadcastResult {
    modbus::SendResult sent;
    // The read of the address read-back register at the new address; absent when the request
    // did not go out whole or the caller stopped in the turnaround.
    std::optional<modbus::Result> check;
    // Stopped by the caller after the request went out, before the check.
    bool cancelled = false;

    [[nodiscard]] bool went_out() const { return sent.outcome == modbus::Outcome::kOk; }
    [[nodiscard]] bool answered() const { return check && check->accepted(); }
};

// The trace hears of the broadcast request and of the check's request as each goes out.
[[nodiscard]] BroadcastResult broadcast_address(const modbus::LineSettings& line,
                                                unsigned new_address,
                                                modbus::Trace* trace = nullptr,
                                                std::stop_token stop = {});

}  // namespace sensors
