#pragma once
// The simulated sensors: what each type holds in its registers, how its values move, and
// the state a sensor keeps on the line (its address and its protocol mode).
//
// Every type holds its measurement registers plus a small configuration block: register 4
// is the Modbus address (read with function 3, written with function 6), register 6 reads the
// address back (the tool's "is it in Modbus mode?" check reads it), and registers 5 and 6 take
// the keyword "RAVO" by function 16 to switch to the Ravo protocol. RB9 keeps its humidity in
// register 6, so there register 6 reads the humidity.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class SensorType { kQD8, kKV42, kBellwick, kLW3, kHN6, kGX4, kRB9 };

enum class Protocol { kModbus, kRavo };

inline constexpr uint16_t kAddressRegister = 4;
inline constexpr uint16_t kKeywordRegister = 5;  // and the next one
inline constexpr uint16_t kAddressReadbackRegister = 6;

// Addresses a sensor may take; 0 is broadcast.
inline constexpr int kMinAddress = 1;
inline constexpr int kMaxAddress = 247;

// The type for a name as the tool's texts spell it (case does not matter; "KVR42" is
// accepted too), or nothing.
std::optional<SensorType> sensor_type_from_name(std::string_view name);
std::string_view sensor_type_name(SensorType type);
const std::vector<SensorType>& all_sensor_types();

// The measurement registers a type holds, ascending.
std::vector<uint16_t> measurement_registers(SensorType type);

class Sensor {
  public:
    Sensor(SensorType type, uint8_t address, Protocol protocol, std::string firmware);

    SensorType type() const { return type_; }
    uint8_t address() const { return address_; }
    Protocol protocol() const { return protocol_; }
    const std::string& firmware() const { return firmware_; }

    void set_address(uint8_t address) { address_ = address; }
    // A sensor whose address register is write-protected (a fault seen in the field): it
    // answers a new address with exception 04 and keeps the one it has.
    void refuse_address_change() { refuses_address_change_ = true; }
    bool refuses_address_change() const { return refuses_address_change_; }
    // A sensor pulled from the line the moment it has taken a new address (its echo still goes
    // out): what a technician's hand does between "programming" and the check, and what the
    // check then meets.
    void leave_when_moved() { leaves_when_moved_ = true; }
    bool leaves_when_moved() const { return leaves_when_moved_; }
    void set_protocol(Protocol protocol) { protocol_ = protocol; }

    // How long this sensor takes before it answers, on top of any delay the whole line has:
    // a slow sensor among quick ones, as a scan meets it.
    std::chrono::milliseconds response_delay() const { return response_delay_; }
    void set_response_delay(std::chrono::milliseconds delay) { response_delay_ = delay; }

    // A pinned register reads this raw value until the end.
    void pin(uint16_t reg, uint16_t raw) { pinned_[reg] = raw; }

    bool holds(uint16_t reg) const;
    // The raw value of a register at `seconds` since the simulator started, or nothing when
    // the sensor has no such register.
    std::optional<uint16_t> read(uint16_t reg, double seconds) const;

  private:
    SensorType type_;
    uint8_t address_;
    Protocol protocol_;
    std::string firmware_;
    std::chrono::milliseconds response_delay_{0};
    std::map<uint16_t, uint16_t> pinned_;
    bool refuses_address_change_ = false;
    bool leaves_when_moved_ = false;
};

// The firmware text a type reports when none is given.
std::string default_firmware(SensorType type);

}  // namespace sim
