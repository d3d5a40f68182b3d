/*
 * Turns a stream of text into changes to a running Bus. LineAssembler keeps an unfinished line
 * between calls and hands out whole ones; apply_control_line splits one line into words, acts on
 * the bus and reports the outcome as a sentence. A spec that does not parse throws before the bus
 * is touched, so a failed command changes nothing.
 */
#include "sim/control.h"

#include <sstream>

namespace sim {
namespace {

// A line longer than this is no command of ours; dropping it keeps a stray binary stream on
// standard input from growing the buffer without end.
constexpr std::size_t kMaxLineLength = 200;

}  // namespace

ControlResult apply_control_line(Bus& bus, std::string_view line, const SimConfig& config) {
    std::istringstream words{std::string(line)};
    std::string verb;
    std::string what;
    std::string flag;
    std::string extra;
    // A missing word stays empty, which the checks below rely on; extra catches a fourth word.
    words >> verb >> what >> flag >> extra;
    try {
        if (verb == "plug" && !what.empty() && extra.empty() &&
            (flag.empty() || flag == "refuses-address" || flag == "pulled-when-moved")) {
            // A copy of the configuration with this one sensor as its list, so make_sensors
            // applies the shared settings to it.
            SimConfig one = config;
            one.sensors = {parse_sensor_spec(what)};
            Sensor sensor = make_sensors(one).front();
            if (flag == "refuses-address") {
                sensor.refuse_address_change();
            } else if (flag == "pulled-when-moved") {
                sensor.leave_when_moved();
            }
            // Read before the sensor is moved into the bus.
            const std::string where = std::to_string(sensor.address());
            bus.plug(std::move(sensor));
            return {true, "plugged " + what + (flag.empty() ? "" : " (" + flag + ")") +
                              " at address " + where};
        }
        if (verb == "unplug" && !what.empty() && flag.empty()) {
            // The type only completes the spec for the parser; the address alone is used.
            const SensorSpec spec = parse_sensor_spec("KV42@" + what);
            return bus.unplug(spec.address) ? ControlResult{true, "unplugged address " + what}
                                            : ControlResult{false, "no sensor at address " + what};
        }
    } catch (const OptionError& e) {
        return {false, e.message};
    }
    return {false, "unknown command '" + std::string(line) +
                       "' (plug TYPE@ADDRESS [refuses-address|pulled-when-moved], unplug ADDRESS)"};
}

std::vector<std::string> LineAssembler::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n') {
            // partial_ stops growing at 201 characters, one past the limit, which marks the line
            // as too long: 250 characters are dropped here, 200 pass.
            if (partial_.size() <= kMaxLineLength) {
                lines.push_back(partial_);
            }
            partial_.clear();
        } else if (c != '\r' && partial_.size() <= kMaxLineLength) {
            partial_ += c;
        }
    }
    return lines;
}

}  // namespace sim
