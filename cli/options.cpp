/*
 * Builds options on a CLI11 app, each tied by reference to a variable of the caller that is filled
 * during the later parse, so that variable must outlive the parse. Text options are only checked
 * for valid UTF-8, while numbers pass a range check. The plain and the optional overload for
 * parity or time-out share one helper that takes a setter, so name, check and help stay the same
 * for both.
 */
#include "cli/options.h"

#include "app/main_fields.h"
#include "cli/session.h"
#include "platform/process/command_line.h"
#include "platform/text/cp1252.h"

namespace cli {
namespace {

// The highest time-out taken: a minute a byte is already longer than any sensor needs.
constexpr double kMaxTimeoutSeconds = 60;

CLI::Option* add_text(CLI::App& app, const std::string& option, std::optional<std::string>& text,
                      const std::string& description) {
    // The callback runs only for an option that was given, so without it `text` keeps what it
    // held, and an optional that started empty still says "not typed".
    return app
        .add_option_function<std::string>(
            option, [&text](const std::string& value) { text = value; }, description)
        ->type_name("TEXT")
        ->transform(utf8_text(option));
}

CLI::Option* add_timeout_option(CLI::App& app, std::function<void(double)> set) {
    return app
        .add_option_function<double>("--timeout", std::move(set),
                                     "serial time-out per byte (default 2)")
        ->type_name("SECONDS")
        ->transform(
            process::seconds("--timeout", 0, process::LowerBound::kExcluded, kMaxTimeoutSeconds));
}

CLI::Option* add_parity_option(CLI::App& app, std::function<void(modbus::Parity)> set) {
    return process::add_parity(
        app,
        [set = std::move(set)](bool none) {
            set(none ? modbus::Parity::kNone : modbus::Parity::kEven);
        },
        "parity of the Modbus exchanges (default even)");
}

}  // namespace

CLI::Validator utf8_text(const std::string& option) {
    // `option` is copied into the check, which outlives this call. An empty return is CLI11's sign
    // of success; the text itself is left unchanged.
    return CLI::Validator(
        [option](std::string& text) -> std::string {
            if (!text::is_valid_utf8(text)) {
                throw UsageError{"the value of " + option + " is not valid UTF-8"};
            }
            return {};
        },
        "");
}

CLI::Option* add_port_text(CLI::App& app, std::optional<std::string>& text) {
    return add_text(app, "--port", text, "text of the COM port field (a COM number, e.g. 1)");
}

CLI::Option* add_address_text(CLI::App& app, std::optional<std::string>& text) {
    return add_text(app, "--address", text, "text of the Modbus address field");
}

void add_line_fields(CLI::App& app, LineFields& fields) {
    add_port_text(app, fields.port);
    add_address_text(app, fields.address);
    add_parity(app, fields.parity);
    add_timeout(app, fields.timeout);
}

CLI::Option* add_com_port(CLI::App& app, int& port) {
    // CLI11 checks the text before it converts it, so 256 is refused without touching `port`. The
    // option name is also that of add_port_text, and CLI11 throws when one app gets both.
    return app.add_option("--port", port, "the COM number (1 to 255)")
        ->type_name("N")
        ->transform(process::whole_number("--port", kMinComPort, kMaxComPort, "a COM number"));
}

CLI::Option* add_modbus_address(CLI::App& app, unsigned& address) {
    return app.add_option("--address", address, "Modbus address of the sensor (0 to 247)")
        ->type_name("A")
        ->transform(process::whole_number("--address", kMinModbusAddress, kMaxModbusAddress,
                                          "a Modbus address"));
}

CLI::Option* add_parity(CLI::App& app, modbus::Parity& parity) {
    return add_parity_option(app, [&parity](modbus::Parity p) { parity = p; });
}

// Unlike the plain overload, this one tells an explicit `--parity even` (holds kEven) from no
// option at all (still empty).
CLI::Option* add_parity(CLI::App& app, std::optional<modbus::Parity>& parity) {
    return add_parity_option(app, [&parity](modbus::Parity p) { parity = p; });
}

CLI::Option* add_timeout(CLI::App& app, double& seconds) {
    return add_timeout_option(app, [&seconds](double s) { seconds = s; });
}

CLI::Option* add_timeout(CLI::App& app, std::optional<double>& seconds) {
    return add_timeout_option(app, [&seconds](double s) { seconds = s; });
}

CLI::Option* add_json(CLI::App& app, bool& json, const std::string& what) {
    // `what` completes the help sentence, so callers pass it without a verb.
    return app.add_flag("--json", json, "print " + what);
}

}  // namespace cli
