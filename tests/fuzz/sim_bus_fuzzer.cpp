// The simulator's request side: any bytes, cut into any pieces, with any fault on. The bus
// must take them without a crash and answer within bounds: no reply longer than a Modbus or
// Ravo frame of its own can be, and never more requests than bytes came in.
//
// Input: byte 0 picks the sensors' protocol (bit 0) and a fault (bits 1-3, 0 none);
// byte 1 is the size of every piece fed (1-32); then the line's bytes. A piece whose first
// byte has its top bit set is followed by a silent line, as a pause would be.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/sensor_model.h"

namespace {

// A Ravo reply carries a payload of at most 65535 bytes plus header and CRC; Modbus replies
// are at most 256 bytes.
constexpr size_t kLongestReply = 11 + 0xFFFF + 2;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const sim::Protocol protocol =
        (data[0] & 1) != 0 ? sim::Protocol::kRavo : sim::Protocol::kModbus;
    std::vector<sim::Fault> faults;
    if (const int kind = (data[0] >> 1) & 7; kind >= 1 && kind <= 6) {
        faults.push_back(sim::Fault{static_cast<sim::FaultKind>(kind - 1), 0.5});
    }
    std::vector<sim::Sensor> sensors;
    uint8_t address = 1;
    for (sim::SensorType type : sim::all_sensor_types()) {
        sensors.emplace_back(type, address++, protocol, sim::default_firmware(type));
    }
    sim::Bus bus(std::move(sensors), faults, 1);
    const size_t piece = 1 + data[1] % 32;
    size_t requested = 0;
    auto take = [&](const std::vector<sim::Exchange>& exchanges) {
        for (const sim::Exchange& e : exchanges) {
            requested += e.request.size();
            check(!e.reply || e.reply->size() <= kLongestReply);
        }
    };
    double seconds = 0;
    for (size_t at = 2; at < size; at += piece) {
        const auto bytes = std::span(data + at, std::min(piece, size - at));
        take(bus.receive(bytes, seconds));
        seconds += 0.01;
        if ((bytes[0] & 0x80) != 0) {
            take(bus.line_silent(seconds));
        }
    }
    take(bus.line_silent(seconds));
    check(requested <= size - 2);
    check(!bus.has_pending());
    return 0;
}
