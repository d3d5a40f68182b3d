#pragma once
// The sensors on one line, as pure logic: bytes come in, replies go out. No descriptor, no
// clock: the line server feeds the bytes and the time, and says when the line fell silent.
//
// Frames end at their known length (Modbus functions 3, 6 and 16, the Ravo length field) or
// at a silent interval. As on a real RTU bus, a frame with a bad CRC is dropped together with
// whatever follows it until the line falls silent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "modbus/frame.h"
#include "sim/faults.h"
#include "sim/sensor_model.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

// What the line did with one frame (or with bytes that were no frame).
struct Exchange {
    Bytes request;               // the bytes taken off the line
    std::optional<Bytes> reply;  // what goes back; nothing: silence
    std::string note;            // for the log: who answered, or why no one did
    // The answering sensor's own delay before the reply; the line server keeps the time.
    std::chrono::milliseconds delay{0};
    // The fault that spoiled the reply, and the reply as it was before: a line that carries
    // the reply in another framing (Modbus TCP) spoils that framing instead.
    std::optional<FaultKind> fault{};
    Bytes unspoiled{};
};

class Bus {
  public:
    Bus(std::vector<Sensor> sensors, std::vector<Fault> faults, uint32_t seed);

    // Bytes that arrived; `seconds` since start sets the measured values.
    std::vector<Exchange> receive(std::span<const uint8_t> bytes, double seconds);
    // The line has been silent for a frame gap: what is left is a frame's end.
    std::vector<Exchange> line_silent(double seconds);
    bool has_pending() const { return !pending_.empty(); }
    // Whether line_silent() has something to end: a partial frame, or the rest of a bad one.
    bool waiting_for_silence() const { return has_pending() || discarding_; }

    const std::vector<Sensor>& sensors() const { return sensors_; }

    // Sensors connected and disconnected while the line runs, as a technician does at a
    // commissioning bench.
    void plug(Sensor sensor) { sensors_.push_back(std::move(sensor)); }
    // Every sensor that answers at `address` leaves the line; false when there was none.
    bool unplug(uint8_t address);

  private:
    std::vector<Exchange> take_frames(bool at_gap, double seconds);
    std::optional<Exchange> next_frame(bool at_gap, double seconds);
    std::optional<Exchange> next_ravo_frame(bool at_gap);
    std::optional<Exchange> next_modbus_frame(bool at_gap, double seconds);
    Exchange answer_modbus(const modbus::Request& request, Bytes frame, double seconds);
    Exchange answer_ravo(std::span<const uint8_t> payload, Bytes frame);
    Exchange take(std::size_t count, std::string note);
    void spoil(Exchange& exchange, ReplyKind kind);
    bool any_in(Protocol protocol) const;

    std::vector<Sensor> sensors_;
    std::vector<Fault> faults_;
    std::mt19937 random_;
    Bytes pending_;
    bool discarding_ = false;  // after a bad frame, until the line falls silent
};

}  // namespace sim
