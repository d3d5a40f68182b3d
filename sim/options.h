#pragma once
// The command line of fieldprobe-sim, parsed into what the simulator is to be.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/usage_error.h"
#include "sim/faults.h"
#include "sim/line_server.h"
#include "sim/sensor_model.h"

namespace sim {

using OptionError = process::UsageError;

struct SensorSpec {
    SensorType type;
    uint8_t address;
    std::chrono::milliseconds response_delay{0};  // its own, on top of the line's
};

struct PinnedRegister {
    uint8_t address;
    uint16_t reg;
    uint16_t raw;
};

struct SimConfig {
    std::optional<int> com;
    std::vector<std::string> links;
    std::optional<std::string> device;
    // Serve on a listening TCP socket, one client at a time, as a serial device server does,
    // or as a Modbus TCP gateway does (tcp->modbus_tcp).
    std::optional<serial::TcpTarget> tcp;
    int tcp_options = 0;  // how many of --tcp and --modbus-tcp were given
    Parity parity = Parity::kEven;
    std::vector<SensorSpec> sensors;  // empty on the command line: one KV42 at address 1
    std::vector<PinnedRegister> pins;
    std::optional<std::string> firmware;
    Protocol mode = Protocol::kModbus;
    LineTiming timing;
    std::vector<Fault> faults;
    std::optional<uint32_t> seed;
    bool quiet = false;
    // Commands on standard input plug and unplug sensors while the line runs; the line then
    // starts with only the sensors named by --sensor (none by default).
    bool control = false;
    bool help = false;
    bool version = false;
};

// Throws OptionError with a sentence for the user. With -h/--help or --version, only `help`
// or `version` is set.
SimConfig parse_options(const std::vector<std::string>& args);

// TYPE@ADDRESS (the address 1 when left out). Throws OptionError.
SensorSpec parse_sensor_spec(const std::string& text);

// The sensors the configuration asks for, with their registers pinned.
std::vector<Sensor> make_sensors(const SimConfig& config);

// What --help prints.
std::string usage_text();

}  // namespace sim
