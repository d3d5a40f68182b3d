#pragma once
// The options that several commands of `fieldprobe` take, each defined once: its name, the
// value it takes, its check and its line of help. A command adds the ones it takes to its
// sub-command, bound to its own typed options.
//
//   CLI::App* scan = app.add_subcommand("scan");
//   cli::add_com_port(*scan, options.settings.port);
//   cli::add_parity(*scan, options.settings.parity);
//   cli::add_json(*scan, options.json, "one JSON object instead of the lines");

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "modbus/master.h"

namespace cli {

class Session;

// --port TEXT, --address TEXT, --parity and --timeout as the window's fields take them, for
// the commands that run an operation of the window (read, set-address, to-modbus, to-ravo).
// The port and address are text, as typed into the fields: the operation itself says, in its
// transcript, what is wrong with one that is no number. What is not given keeps the value the
// window starts with.
struct LineFields {
    std::optional<std::string> port;
    std::optional<std::string> address;
    std::optional<modbus::Parity> parity;
    std::optional<double> timeout;  // seconds per byte
};

void add_line_fields(CLI::App& app, LineFields& fields);

// --port TEXT and --address TEXT alone: the text of the COM port and address fields.
CLI::Option* add_port_text(CLI::App& app, std::optional<std::string>& text);
CLI::Option* add_address_text(CLI::App& app, std::optional<std::string>& text);

// --port N: a COM number, 1 to 255.
CLI::Option* add_com_port(CLI::App& app, int& port);
// --address A: a Modbus address, 0 (broadcast) to 247.
CLI::Option* add_modbus_address(CLI::App& app, unsigned& address);
// --parity even|none, of the Modbus exchanges.
CLI::Option* add_parity(CLI::App& app, modbus::Parity& parity);
CLI::Option* add_parity(CLI::App& app, std::optional<modbus::Parity>& parity);
// --timeout SECONDS: the serial time-out per byte, above 0 up to 60.
CLI::Option* add_timeout(CLI::App& app, double& seconds);
CLI::Option* add_timeout(CLI::App& app, std::optional<double>& seconds);
// --json; `what` says what it prints ("one JSON object instead of the lines").
CLI::Option* add_json(CLI::App& app, bool& json, const std::string& what);

// A check of text that becomes CP1252 in a field: a broken or over-long UTF-8 sequence must not
// turn into the character it hides (C0 B1 would be "1").
CLI::Validator utf8_text(const std::string& option);

// Whether an option was on the command line.
inline bool given(const CLI::Option* option) {
    return option->count() > 0;
}

}  // namespace cli
