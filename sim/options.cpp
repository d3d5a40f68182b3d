/*
 * Turns the command line into a SimConfig, and a SimConfig into the sensors to serve.
 * parse_options binds a CLI app to a fresh configuration, lets the option callbacks fill it while
 * the arguments are parsed, then makes the checks that need the whole line, such as two sensors at
 * one address. Input that breaks a rule ends in an OptionError. make_sensors repeats none of those
 * checks, so it expects a configuration that has passed them. usage_text builds the same app
 * without parsing anything, so the help and the parser share one list of options.
 */
#include "sim/options.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fieldprobe_version.h"
#include "platform/process/command_line.h"
#include "platform/serial/com_ports.h"

namespace sim {
namespace {

// A whole decimal number within [low, high]; throws naming `what`.
long parse_number(const std::string& text, long low, long high, const std::string& what) {
    // `used` receives how many characters stol took; comparing it with the length refuses trailing
    // text. "12a" converts to 12 with used = 2, but its size is 3.
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 10);
    } catch (const std::exception&) {
        // Empty text, text that is no number and a number too big for a long all land here. Zero
        // characters used fails the test below, so they get the same message as a number out of
        // range.
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw OptionError{what + " must be a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'"};
    }
    return value;
}

// The bounds 1 to 247 fit in a uint8_t, so the cast loses nothing; 0, the broadcast address, is
// refused.
uint8_t parse_address(const std::string& text) {
    return static_cast<uint8_t>(parse_number(text, kMinAddress, kMaxAddress, "an address"));
}

// Reads both the delay of the whole line and the part after the colon in ADDRESS:MS, so the limit
// of one minute holds for either form.
std::chrono::milliseconds parse_delay(const std::string& text) {
    return std::chrono::milliseconds(parse_number(text, 0, 60000, "--response-delay"));
}

// HOST:PORT, [ADDRESS]:PORT for IPv6; port 0 asks the system for a free one. `option` names
// the option in the message.
serial::TcpTarget parse_listen_address(const std::string& text, const std::string& option) {
    const bool any_port = text.ends_with(":0");
    // A free port is no port one could connect to, so the check borrows port 1 for it.
    std::optional<serial::TcpTarget> t =
        serial::parse_tcp_url("tcp://" + (any_port ? text + "1" : text));
    if (!t) {
        throw OptionError{option +
                          " takes HOST:PORT (e.g. 127.0.0.1:5020, or port 0 for a free "
                          "one), not '" +
                          text + "'"};
    }
    if (any_port) {
        t->service = "0";
    }
    return *t;
}

// "3:10=250" has its colon at 1 and its equals sign at 4, so the register is the 4 - 1 - 1 = 2
// characters from position 2: address 3, register 10, raw value 250. An empty piece or a second
// colon is left to parse_number, which refuses it.
PinnedRegister parse_pin(const std::string& text) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=');
    // The order of the two signs matters as well: with the equals sign first, the unsigned length
    // equals - colon - 1 below would wrap round to a huge number.
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
        throw OptionError{"--set takes ADDRESS:REGISTER=RAW, not '" + text + "'"};
    }
    return {parse_address(text.substr(0, colon)),
            static_cast<uint16_t>(
                parse_number(text.substr(colon + 1, equals - colon - 1), 0, 65535, "a register")),
            static_cast<uint16_t>(parse_number(text.substr(equals + 1), 0, 65535, "a raw value"))};
}

}  // namespace

// Without an '@', `at` is npos and substr(0, npos) is the whole text, so "KV42" gives a KV42 at
// address 1. "KV42@" is not the same: its empty address goes to parse_address and throws.
SensorSpec parse_sensor_spec(const std::string& text) {
    const size_t at = text.find('@');
    const std::string name = text.substr(0, at);
    std::optional<SensorType> type = sensor_type_from_name(name);
    if (!type) {
        throw OptionError{"unknown sensor type '" + name +
                          "' (QD8, KV42, Bellwick, LW3, HN6, GX4 or RB9)"};
    }
    // The spec's own response delay stays 0 here; parse_options fills it in once all sensors are
    // known.
    return {*type, at == std::string::npos ? uint8_t{1} : parse_address(text.substr(at + 1))};
}

namespace {

// The options, bound to the configuration; `delays` keeps --response-delay's values, which
// may name a sensor that comes later on the line.
void add_options(CLI::App& app, SimConfig& c, std::vector<std::string>& delays) {
    // The callbacks store through references when the app is parsed, not now, so `c` and `delays`
    // have to live as long as the app is used.
    app.add_option_function<int>(
           "--com", [&c](int n) { c.com = n; },
           "link the line as comN in the port folder\n"
           "($FIELDPROBE_PORTS, else ~/.config/fieldprobe/ports)")
        ->type_name("N")
        ->transform(
            process::whole_number("--com", serial::kMinPort, serial::kMaxPort, "a COM number"))
        ->group("Line");
    // allow_extra_args(false) makes each --link take one value. A vector option would otherwise go
    // on collecting the arguments that follow it; the other repeatable options below set it for
    // the same reason.
    app.add_option("--link", c.links, "link the line at PATH (repeatable)")
        ->type_name("PATH")
        ->allow_extra_args(false)
        ->group("Line");
    app.add_option_function<std::string>(
           "--device", [&c](const std::string& path) { c.device = path; },
           "serve on an existing tty (an RS-485 adapter), raw,\n"
           "9600 baud")
        ->type_name("PATH")
        ->group("Line");
    process::add_parity(
        app, [&c](bool none) { c.parity = none ? Parity::kNone : Parity::kEven; },
        "parity on --device (default even)")
        ->group("Line");
    app.add_option_function<std::string>(
           "--tcp",
           [&c](const std::string& where) {
               // --tcp and --modbus-tcp both write c.tcp, so the later one would silently replace
               // the earlier. The count beside it lets parse_options notice that and refuse.
               c.tcp = parse_listen_address(where, "--tcp");
               ++c.tcp_options;
           },
           "serve on a TCP socket instead, one client at a time,\n"
           "as a serial device server does (port 0: a free one;\n"
           "the line printed is tcp://HOST:PORT with the port\n"
           "taken)")
        ->type_name("HOST:PORT")
        ->group("Line");
    app.add_option_function<std::string>(
           "--modbus-tcp",
           [&c](const std::string& where) {
               // This assignment replaces the whole target, so the Modbus TCP mark has to be set
               // after it.
               c.tcp = parse_listen_address(where, "--modbus-tcp");
               c.tcp->modbus_tcp = true;
               ++c.tcp_options;
           },
           "serve on a TCP socket as a Modbus TCP gateway does,\n"
           "one client at a time: Modbus TCP requests to the\n"
           "sensors by unit id (port 0: a free one; the line\n"
           "printed is modbus-tcp://HOST:PORT)")
        ->type_name("HOST:PORT")
        ->group("Line");
    app.add_option_function<std::vector<std::string>>(
           "--sensor",
           [&c](const std::vector<std::string>& specs) {
               for (const std::string& spec : specs) {
                   c.sensors.push_back(parse_sensor_spec(spec));
               }
           },
           "QD8, KV42, Bellwick, LW3, HN6, GX4 or RB9 at an\n"
           "address (1-247; repeatable; default KV42@1)")
        ->type_name("TYPE@ADDRESS")
        ->allow_extra_args(false)
        ->group("Sensors");
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&c](const std::vector<std::string>& pins) {
               for (const std::string& pin : pins) {
                   c.pins.push_back(parse_pin(pin));
               }
           },
           "pin a register to a raw value (repeatable)")
        ->type_name("ADDRESS:REGISTER=RAW")
        ->allow_extra_args(false)
        ->group("Sensors");
    app.add_option_function<std::string>(
           "--firmware", [&c](const std::string& text) { c.firmware = text; },
           "the answer to GetFirmwareVersion! (default per type)")
        ->type_name("TEXT")
        ->group("Sensors");
    app.add_option_function<std::string>(
           "--mode",
           [&c](const std::string& m) {
               // Anything but the exact text "ravo" means Modbus at this point.
               c.mode = m == "ravo" ? Protocol::kRavo : Protocol::kModbus;
           },
           "protocol at start (default modbus)")
        ->type_name("modbus|ravo")
        ->transform(process::one_of("--mode", {"modbus", "ravo"}))
        ->group("Sensors");
    // The values are kept as text: whether an address in them has a sensor can be told only when
    // every --sensor has been read.
    app.add_option("--response-delay", delays,
                   "wait before each reply; ADDRESS:MS: this much more\n"
                   "before the replies of that sensor (repeatable: a slow\n"
                   "sensor among quick ones)")
        ->type_name("[ADDRESS:]MS")
        ->allow_extra_args(false)
        ->group("Timing and faults");
    // An 8E1 character is 11 bits: start, eight data, parity and stop. At 9600 baud that is 11 /
    // 9600 s = 1.15 ms, and the silent interval of 3.5 characters is about 4 ms.
    app.add_option_function<long>(
           "--pace", [&c](long baud) { c.timing.pace_baud = baud; },
           "send at the pace of a line (8E1: 9600 = 1.15 ms a\n"
           "byte), after the silent interval of 3.5 characters")
        ->type_name("BAUD")
        ->transform(process::whole_number("--pace", 300, 921600, "a baud rate"))
        ->group("Timing and faults");
    app.add_option_function<std::vector<std::string>>(
           "--fault",
           [&c](const std::vector<std::string>& faults) {
               for (const std::string& f : faults) {
                   const std::optional<Fault> fault = parse_fault(f);
                   if (!fault) {
                       throw OptionError{
                           "--fault takes silent, bad-crc, short, garbage-prefix, "
                           "exception, wrong-address, wrong-function, wrong-byte-count "
                           "or wrong-echo, with :PROBABILITY (0 to 1) if wanted; not '" +
                           f + "'"};
                   }
                   // The order of the command line is kept, because the first fault that strikes
                   // is the one applied.
                   c.faults.push_back(*fault);
               }
           },
           "spoil replies with probability P (default 1):\n"
           "silent, bad-crc, short, garbage-prefix, exception,\n"
           "wrong-address, or a reply that does not answer the\n"
           "request: wrong-function, wrong-byte-count (a read),\n"
           "wrong-echo (a write) (repeatable; the first that\n"
           "strikes applies)")
        ->type_name("KIND[:P]")
        ->allow_extra_args(false)
        ->group("Timing and faults");
    // The limit is the largest uint32_t, so no accepted seed is cut. c.seed stays empty when the
    // option is absent, which keeps "no seed" apart from seed 0; run() then draws a random one.
    app.add_option_function<std::uint32_t>(
           "--seed", [&c](std::uint32_t seed) { c.seed = seed; },
           "seed of the fault dice, for runs that repeat")
        ->type_name("N")
        ->transform(process::whole_number("--seed", 0, 0xFFFFFFFFLL, "a seed"))
        ->group("Timing and faults");
    app.add_flag("-q,--quiet", c.quiet,
                 "no log (otherwise one line per request and reply on\n"
                 "stderr)")
        ->group("Timing and faults");
    app.add_flag("--control", c.control,
                 "read commands on standard input while serving, one a\n"
                 "line:\n"
                 "  plug TYPE@ADDRESS [refuses-address|pulled-when-moved]\n"
                 "  unplug ADDRESS\n"
                 "(the line starts with the --sensor sensors only, none\n"
                 "by default; 'refuses-address' answers a new address\n"
                 "with exception 04; 'pulled-when-moved' echoes a new\n"
                 "address, then leaves the line; --set pins apply to a\n"
                 "sensor plugged at that address)")
        ->group("Timing and faults");
    // The help and version options are not added in this function. get_option throws for a name
    // the app does not know, so --version must exist before this line is reached.
    app.get_help_ptr()->group("Other");
    app.get_option("--version")->group("Other");
}

// The program's app, its options bound to `c` and `delays`.
void build(CLI::App& app, SimConfig& c, std::vector<std::string>& delays) {
    // Comes before add_options, which looks up the --version option while it sorts the options
    // into groups.
    process::set_up(
        app, std::string("fieldprobe-sim ") + kFieldprobeVersion + "\n" + kFieldprobeCopyright);
    app.description(
        "Usage: fieldprobe-sim [OPTIONS]\n"
        "\n"
        "Simulated field sensors on a serial line, for fieldprobe without hardware. Creates a\n"
        "pseudo-terminal (or serves on --device, --tcp or --modbus-tcp), prints the path it\n"
        "serves on and answers Modbus RTU and Ravo until SIGINT, SIGQUIT, SIGTERM or SIGHUP.\n");
    add_options(app, c, delays);
}

}  // namespace

SimConfig parse_options(const std::vector<std::string>& args) {
    SimConfig c;
    // ADDRESS:MS may come before the sensor it names.
    std::vector<std::string> delays;
    CLI::App app{"", "fieldprobe-sim"};
    build(app, c, delays);
    try {
        process::parse(app, args);
    } catch (const CLI::CallForHelp&) {
        // CLI11 reports --help and --version by exception. Returning at once skips the checks
        // below, so a request for help is not answered with a complaint about sensors or lines.
        c.help = true;
        return c;
    } catch (const CLI::CallForVersion&) {
        c.version = true;
        return c;
    }
    std::vector<std::pair<uint8_t, std::chrono::milliseconds>> sensor_delays;
    for (const std::string& v : delays) {
        // "5:200" delays the sensor at address 5 by 200 ms; "200" alone sets the delay of the
        // whole line, and a later plain value replaces an earlier one.
        if (const size_t colon = v.find(':'); colon != std::string::npos) {
            sensor_delays.push_back(
                {parse_address(v.substr(0, colon)), parse_delay(v.substr(colon + 1))});
        } else {
            c.timing.response_delay = parse_delay(v);
        }
    }
    // Checked before the device conflict below, whose message names the option by the one target
    // that is left in c.tcp.
    if (c.tcp_options > 1) {
        throw OptionError{"one TCP line at a time: --tcp or --modbus-tcp, once"};
    }
    // A TCP line has no device to link: the tool's port folder names the server instead.
    if (c.tcp && (c.device || c.com || !c.links.empty())) {
        const std::string option = c.tcp->modbus_tcp ? "--modbus-tcp" : "--tcp";
        const std::string url = c.tcp->modbus_tcp ? "modbus-tcp://HOST:PORT" : "tcp://HOST:PORT";
        throw OptionError{option + " serves no device: it takes neither --device, --com nor " +
                          "--link (write " + url + " into the port folder's comN instead)"};
    }
    // The default sensor has to be in place before the checks that follow, so that --set and
    // --response-delay may name address 1 without any --sensor. With --control the list may stay
    // empty.
    if (c.sensors.empty() && !c.control) {
        c.sensors.push_back({SensorType::kKV42, 1});
    }
    // Each sensor is compared with those before it. "QD8" and "KV42" given without addresses
    // collide too, since both take address 1.
    for (size_t i = 0; i < c.sensors.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (c.sensors[i].address == c.sensors[j].address) {
                throw OptionError{"two sensors at address " + std::to_string(c.sensors[i].address)};
            }
        }
    }
    for (const auto& [where, delay] : sensor_delays) {
        // A copy to capture: clang 14, which builds the fuzz targets, cannot capture a binding.
        const auto address = where;
        // Unlike a pin, a delay must name a sensor given at the start even with --control: a
        // sensor plugged in later does not count here.
        auto it = std::find_if(c.sensors.begin(), c.sensors.end(),
                               [address](const SensorSpec& s) { return s.address == address; });
        if (it == c.sensors.end()) {
            throw OptionError{"--response-delay names address " + std::to_string(address) +
                              ", where no sensor is"};
        }
        // Given twice for one address, the later delay wins.
        it->response_delay = delay;
    }
    // With --control a pin may wait for a sensor plugged at its address later.
    for (const PinnedRegister& p : c.control ? std::vector<PinnedRegister>{} : c.pins) {
        // With no --sensor the default KV42 is the only candidate: a pin at address 1 passes, one
        // at address 2 throws.
        if (std::none_of(c.sensors.begin(), c.sensors.end(),
                         [&p](const SensorSpec& s) { return s.address == p.address; })) {
            throw OptionError{"--set names address " + std::to_string(p.address) +
                              ", where no sensor is"};
        }
    }
    return c;
}

// Builds the sensors in the order of c.sensors. A pin for an address without a sensor, which
// --control allows, is passed over here without an error.
std::vector<Sensor> make_sensors(const SimConfig& c) {
    std::vector<Sensor> sensors;
    for (const SensorSpec& spec : c.sensors) {
        Sensor s(spec.type, spec.address, c.mode, c.firmware.value_or(default_firmware(spec.type)));
        s.set_response_delay(spec.response_delay);
        for (const PinnedRegister& p : c.pins) {
            if (p.address == spec.address) {
                // Pins are applied in command-line order, and pinning a register again replaces
                // its value, so the last --set for a register holds.
                s.pin(p.reg, p.raw);
            }
        }
        sensors.push_back(std::move(s));
    }
    return sensors;
}

std::string usage_text() {
    // The configuration and the delays exist only to give the options something to bind to;
    // nothing is parsed into them.
    SimConfig c;
    std::vector<std::string> delays;
    CLI::App app{"", "fieldprobe-sim"};
    build(app, c, delays);
    return app.help();
}

}  // namespace sim
