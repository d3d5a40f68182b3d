#include "sim/options.h"

#include <algorithm>
#include <utility>

#include "platform/serial/com_ports.h"

namespace sim {
namespace {

// A whole decimal number within [low, high]; throws naming `what`.
long parse_number(const std::string& text, long low, long high, const std::string& what) {
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw OptionError{what + " must be a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'"};
    }
    return value;
}

uint8_t parse_address(const std::string& text) {
    return static_cast<uint8_t>(parse_number(text, kMinAddress, kMaxAddress, "an address"));
}

std::chrono::milliseconds parse_delay(const std::string& text) {
    return std::chrono::milliseconds(parse_number(text, 0, 60000, "--response-delay"));
}

// HOST:PORT, [ADDRESS]:PORT for IPv6; port 0 asks the system for a free one.
serial::TcpTarget parse_listen_address(const std::string& text) {
    const bool any_port = text.ends_with(":0");
    // A free port is no port one could connect to, so the check borrows port 1 for it.
    std::optional<serial::TcpTarget> t =
        serial::parse_tcp_url("tcp://" + (any_port ? text + "1" : text));
    if (!t) {
        throw OptionError{
            "--tcp takes HOST:PORT (e.g. 127.0.0.1:5020, or port 0 for a free "
            "one), not '" +
            text + "'"};
    }
    if (any_port) {
        t->service = "0";
    }
    return *t;
}

PinnedRegister parse_pin(const std::string& text) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
        throw OptionError{"--set takes ADDRESS:REGISTER=RAW, not '" + text + "'"};
    }
    return {parse_address(text.substr(0, colon)),
            static_cast<uint16_t>(
                parse_number(text.substr(colon + 1, equals - colon - 1), 0, 65535, "a register")),
            static_cast<uint16_t>(parse_number(text.substr(equals + 1), 0, 65535, "a raw value"))};
}

}  // namespace

SensorSpec parse_sensor_spec(const std::string& text) {
    const size_t at = text.find('@');
    const std::string name = text.substr(0, at);
    std::optional<SensorType> type = sensor_type_from_name(name);
    if (!type) {
        throw OptionError{"unknown sensor type '" + name +
                          "' (QD8, KV42, Bellwick, LW3, HN6, GX4 or RB9)"};
    }
    return {*type, at == std::string::npos ? uint8_t{1} : parse_address(text.substr(at + 1))};
}

SimConfig parse_options(const std::vector<std::string>& args) {
    SimConfig c;
    // ADDRESS:MS may come before the sensor it names.
    std::vector<std::pair<uint8_t, std::chrono::milliseconds>> sensor_delays;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw OptionError{"option " + a + " needs a value"};
            }
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            c.help = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "--com") {
            c.com = static_cast<int>(
                parse_number(value(), serial::kMinPort, serial::kMaxPort, "--com"));
        } else if (a == "--link") {
            c.links.push_back(value());
        } else if (a == "--device") {
            c.device = value();
        } else if (a == "--tcp") {
            c.tcp = parse_listen_address(value());
        } else if (a == "--parity") {
            const std::string& p = value();
            if (p != "even" && p != "none") {
                throw OptionError{"--parity takes even or none, not '" + p + "'"};
            }
            c.parity = p == "even" ? Parity::kEven : Parity::kNone;
        } else if (a == "--sensor") {
            c.sensors.push_back(parse_sensor_spec(value()));
        } else if (a == "--set") {
            c.pins.push_back(parse_pin(value()));
        } else if (a == "--firmware") {
            c.firmware = value();
        } else if (a == "--mode") {
            const std::string& m = value();
            if (m != "modbus" && m != "ravo") {
                throw OptionError{"--mode takes modbus or ravo, not '" + m + "'"};
            }
            c.mode = m == "ravo" ? Protocol::kRavo : Protocol::kModbus;
        } else if (a == "--response-delay") {
            const std::string& v = value();
            if (const size_t colon = v.find(':'); colon != std::string::npos) {
                sensor_delays.push_back(
                    {parse_address(v.substr(0, colon)), parse_delay(v.substr(colon + 1))});
            } else {
                c.timing.response_delay = parse_delay(v);
            }
        } else if (a == "--pace") {
            c.timing.pace_baud = parse_number(value(), 300, 921600, "--pace");
        } else if (a == "--fault") {
            const std::string& f = value();
            std::optional<Fault> fault = parse_fault(f);
            if (!fault) {
                throw OptionError{
                    "--fault takes silent, bad-crc, short, garbage-prefix, "
                    "exception or wrong-address, with :PROBABILITY (0 to 1) "
                    "if wanted; not '" +
                    f + "'"};
            }
            c.faults.push_back(*fault);
        } else if (a == "--seed") {
            c.seed = static_cast<uint32_t>(parse_number(value(), 0, 0xFFFFFFFFL, "--seed"));
        } else if (a == "--quiet" || a == "-q") {
            c.quiet = true;
        } else if (a == "--control") {
            c.control = true;
        } else {
            throw OptionError{"unknown option '" + a + "' (try --help)"};
        }
    }
    // A TCP line has no device to link: the tool's port folder names the server instead.
    if (c.tcp && (c.device || c.com || !c.links.empty())) {
        throw OptionError{
            "--tcp serves no device: it takes neither --device, --com nor --link "
            "(write tcp://HOST:PORT into the port folder's comN instead)"};
    }
    if (c.sensors.empty() && !c.control) {
        c.sensors.push_back({SensorType::kKV42, 1});
    }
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
        auto it = std::find_if(c.sensors.begin(), c.sensors.end(),
                               [address](const SensorSpec& s) { return s.address == address; });
        if (it == c.sensors.end()) {
            throw OptionError{"--response-delay names address " + std::to_string(address) +
                              ", where no sensor is"};
        }
        it->response_delay = delay;
    }
    // With --control a pin may wait for a sensor plugged at its address later.
    for (const PinnedRegister& p : c.control ? std::vector<PinnedRegister>{} : c.pins) {
        if (std::none_of(c.sensors.begin(), c.sensors.end(),
                         [&p](const SensorSpec& s) { return s.address == p.address; })) {
            throw OptionError{"--set names address " + std::to_string(p.address) +
                              ", where no sensor is"};
        }
    }
    return c;
}

std::vector<Sensor> make_sensors(const SimConfig& c) {
    std::vector<Sensor> sensors;
    for (const SensorSpec& spec : c.sensors) {
        Sensor s(spec.type, spec.address, c.mode, c.firmware.value_or(default_firmware(spec.type)));
        s.set_response_delay(spec.response_delay);
        for (const PinnedRegister& p : c.pins) {
            if (p.address == spec.address) {
                s.pin(p.reg, p.raw);
            }
        }
        sensors.push_back(std::move(s));
    }
    return sensors;
}

const char* usage_text() {
    return "Usage: fieldprobe-sim [OPTIONS]\n"
           "\n"
           "Simulated field sensors on a serial line, for fieldprobe without hardware. Creates a\n"
           "pseudo-terminal (or serves on --device or --tcp), prints the path it serves on and\n"
           "answers Modbus RTU and Ravo until SIGINT or SIGTERM.\n"
           "\n"
           "Line:\n"
           "  --com N                link the line as comN in the port folder ($FIELDPROBE_PORTS,\n"
           "                         else ~/.config/fieldprobe/ports)\n"
           "  --link PATH            link the line at PATH (repeatable)\n"
           "  --device PATH          serve on an existing tty (an RS-485 adapter), raw, 9600\n"
           "  --parity even|none     parity on --device (default even)\n"
           "  --tcp HOST:PORT        serve on a TCP socket instead, one client at a time, as a\n"
           "                         serial device server does (port 0: a free one; the line\n"
           "                         printed is tcp://HOST:PORT with the port taken)\n"
           "Sensors:\n"
           "  --sensor TYPE@ADDRESS  QD8, KV42, Bellwick, LW3, HN6, GX4 or RB9 at an address\n"
           "                         (1-247; repeatable; default KV42@1)\n"
           "  --set ADDRESS:REGISTER=RAW\n"
           "                         pin a register to a raw value (repeatable)\n"
           "  --firmware TEXT        the answer to GetFirmwareVersion! (default per type)\n"
           "  --mode modbus|ravo     protocol at start (default modbus)\n"
           "Timing and faults:\n"
           "  --response-delay MS    wait before each reply\n"
           "  --response-delay ADDRESS:MS\n"
           "                         and this much more before the replies of that sensor\n"
           "                         (repeatable: a slow sensor among quick ones)\n"
           "  --pace BAUD            send at the pace of a line (8E1: 9600 = 1.15 ms a byte),\n"
           "                         after the silent interval of 3.5 characters\n"
           "  --fault KIND[:P]       spoil replies with probability P (default 1): silent,\n"
           "                         bad-crc, short, garbage-prefix, exception, wrong-address\n"
           "                         (repeatable; the first that strikes applies)\n"
           "  --seed N               seed of the fault dice, for runs that repeat\n"
           "  -q, --quiet            no log (otherwise one line per request and reply on stderr)\n"
           "  --control              read commands on standard input while serving, one a line:\n"
           "                           plug TYPE@ADDRESS [refuses-address]\n"
           "                           unplug ADDRESS\n"
           "                         (the line starts with the --sensor sensors only, none by\n"
           "                         default; 'refuses-address' answers a new address with\n"
           "                         exception 04; --set pins apply to a sensor plugged at\n"
           "                         that address)\n"
           "Other:\n"
           "  -h, --help             this text\n"
           "      --version          print the version and exit\n";
}

}  // namespace sim
