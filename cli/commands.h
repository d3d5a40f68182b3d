#pragma once
// The sub-commands of `fieldprobe`. Each is parsed by CLI11 into a typed options struct of its
// own, and its body receives that struct: the body can change (to call another engine)
// without the parsing changing, and the parsing without the body.
//
// add_COMMAND adds the sub-command with its options and help to the program's app, and returns
// its body, bound to the struct the options fill. Once the command line is parsed, the body
// checks what needs every option at once (SENSOR and QUANTITY, a missing --port), then runs the
// command. A UsageError thrown on the way exits with 2.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "sensors/catalogue.h"
#include "sensors/commission.h"
#include "sensors/monitor.h"
#include "sensors/registers.h"
#include "sensors/scan.h"

namespace cli {

using Body = std::function<int()>;

// fieldprobe read SENSOR QUANTITY|all
struct ReadOptions {
    LineFields line;
    const sensors::SensorType* type = nullptr;
    std::vector<const sensors::Quantity*> quantities;  // in the panel's order
    bool all = false;                                  // QUANTITY was "all"
    bool json = false;
};
Body add_read(CLI::App& app);
int run_read(const ReadOptions& options);

// fieldprobe set-address NEW
struct SetAddressOptions {
    LineFields line;
    int new_address = 0;  // 1 to 247
    // --broadcast: --address 0 is meant (every sensor on the line takes the new address).
    bool broadcast = false;
    bool json = false;
};
Body add_set_address(CLI::App& app);
int run_set_address(const SetAddressOptions& options);

// fieldprobe to-modbus, fieldprobe to-ravo
struct SwitchOptions {
    LineFields line;
    bool json = false;
};
Body add_to_modbus(CLI::App& app);
Body add_to_ravo(CLI::App& app);
int run_to_modbus(const SwitchOptions& options);
int run_to_ravo(const SwitchOptions& options);

// fieldprobe ports
struct PortsOptions {
    bool json = false;
};
Body add_ports(CLI::App& app);
int run_ports(const PortsOptions& options);

// fieldprobe scan
struct ScanOptions {
    sensors::ScanSettings settings;
    bool json = false;
};
Body add_scan(CLI::App& app);
int run_scan(const ScanOptions& options);

// fieldprobe watch SENSOR QUANTITY|all, or several sensors with --sensor
// TYPE@ADDRESS[:QUANTITY,...]
enum class WatchFormat { kCsv, kJsonLines };
struct WatchOptions {
    sensors::MonitorSettings monitor;
    WatchFormat format = WatchFormat::kCsv;
    std::optional<std::string> output;  // nothing: stdout
};
Body add_watch(CLI::App& app);
int run_watch(const WatchOptions& options);

// fieldprobe commission
struct CommissionOptions {
    sensors::CommissionSettings settings;
    std::string report;  // empty: none
};
Body add_commission(CLI::App& app);
int run_commission(const CommissionOptions& options);

// fieldprobe registers read|write
enum class RegistersAction { kRead, kWrite };
struct RegistersOptions {
    RegistersAction action = RegistersAction::kRead;
    modbus::LineSettings line;
    unsigned address = 1;  // 1 to 247: a read or a write wants the device's answer
    // The block read, or written: for a write its count is the number of VALUEs.
    sensors::RegisterBlock block;
    std::vector<uint16_t> words;  // write: the VALUEs encoded, as they go on the wire
    bool json = false;
};
Body add_registers(CLI::App& app);
int run_registers(const RegistersOptions& options);

// fieldprobe [OPTIONS] invoke CALLBACK [OPTIONS] [invoke CALLBACK ...]: its options and steps
// apply from left to right, so it reads the whole command line itself (`args`, without the
// program's name). add_invoke adds the sub-command for its help, and so that the options that
// may come before the word "invoke" are known.
void add_invoke(CLI::App& app);
int run_invoke(const std::vector<std::string>& args);

}  // namespace cli
