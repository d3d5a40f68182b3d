/*
 * Cuts incoming bytes into frames, lets the sensor concerned act on each and returns what goes
 * back. Bytes gather in pending_; take_frames asks next_frame for one frame at a time, which picks
 * the Ravo or the Modbus parser by the sensors present, and the parsed request goes on to
 * answer_ravo or answer_modbus, where a reply is built and may be spoiled. A frame can change
 * sensors_, and with it how the bytes behind it are read. The caller has to report silence through
 * line_silent, because the discarding after a bad Modbus frame ends only there.
 */
#include "sim/bus.h"

#include <algorithm>
#include <array>

#include "ravo/frame.h"

namespace sim {
namespace {

// The Ravo commands a sensor understands, and its answers.
constexpr std::string_view kSwitchToModbusCommand = "SwitchToModbus!";
constexpr std::string_view kModbusOnAnswer = "Modbus on";
constexpr std::string_view kGetFirmwareVersionCommand = "GetFirmwareVersion!";
constexpr std::string_view kUnknownCommandAnswer = "Unknown command: ";
// The command is quoted back in the answer, cut so the answer fits the tool's reply buffer.
constexpr std::size_t kQuotedCommandLimit = 64;

// The keyword that function 16 writes into registers 5 and 6: "RA" and "VO", high byte first.
constexpr std::array<uint16_t, 2> kRavoKeyword = {0x5241, 0x564F};

// Modbus exception codes.
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kIllegalDataValue = 3;
constexpr uint8_t kSlaveDeviceFailure = 4;

// Registers one function-3 request may ask for (the reply's byte count is one byte).
constexpr uint16_t kMaxReadCount = 125;

constexpr uint8_t kBroadcast = 0;

std::string describe(const Sensor& s) {
    return std::string(sensor_type_name(s.type())) + "@" + std::to_string(s.address());
}

}  // namespace

Bus::Bus(std::vector<Sensor> sensors, std::vector<Fault> faults, uint32_t seed)
    : sensors_(std::move(sensors)), faults_(std::move(faults)), random_(seed) {}

// Bytes that arrive while discarding_ is set are reported but never reach pending_, so a good
// request sent right behind a bad one, with no silence between them, is lost as well.
std::vector<Exchange> Bus::receive(std::span<const uint8_t> bytes, double seconds) {
    if (discarding_) {
        return {Exchange{Bytes(bytes.begin(), bytes.end()), std::nullopt,
                         "dropped: rest of a bad frame"}};
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return take_frames(false, seconds);
}

// The flag falls first, so that the next bytes to arrive are parsed again. With at_gap set, an
// incomplete frame is dropped instead of kept for its rest.
std::vector<Exchange> Bus::line_silent(double seconds) {
    discarding_ = false;
    return take_frames(true, seconds);
}

// Stops when pending_ is empty or holds an incomplete frame that may still grow. One call can give
// several exchanges, as when two requests arrive in one read.
std::vector<Exchange> Bus::take_frames(bool at_gap, double seconds) {
    std::vector<Exchange> done;
    while (!pending_.empty()) {
        std::optional<Exchange> e = next_frame(at_gap, seconds);
        if (!e) {
            break;
        }
        done.push_back(std::move(*e));
    }
    return done;
}

bool Bus::any_in(Protocol protocol) const {
    return std::any_of(sensors_.begin(), sensors_.end(),
                       [protocol](const Sensor& s) { return s.protocol() == protocol; });
}

Exchange Bus::take(std::size_t count, std::string note) {
    count = std::min(count, pending_.size());
    Exchange e{Bytes(pending_.begin(), pending_.begin() + static_cast<long>(count)), std::nullopt,
               std::move(note)};
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
    return e;
}

std::optional<Exchange> Bus::next_frame(bool at_gap, double seconds) {
    // Asked afresh for each frame, because the frame before may have switched a sensor's protocol
    // or taken the sensor off the line.
    const bool ravo = any_in(Protocol::kRavo);
    const bool modbus = any_in(Protocol::kModbus);
    // A Ravo frame starts with 0x81, which is also Modbus address 129: with sensors of both
    // kinds on the line, such bytes are read as Ravo first, and as Modbus if they do not make
    // a Ravo frame by the time the line falls silent.
    if (ravo && (!modbus || pending_.front() == ravo::kStartByte)) {
        // On a mixed line the Ravo parser is not told of the gap. A frame it finds incomplete then
        // gives nothing here rather than being dropped, and at the gap the same bytes go on to the
        // Modbus parser: that is how a request to address 129 gets its answer after the silence.
        if (std::optional<Exchange> e = next_ravo_frame(at_gap && !modbus)) {
            return e;
        }
        if (!modbus || !at_gap) {
            return std::nullopt;
        }
    }
    if (modbus) {
        return next_modbus_frame(at_gap, seconds);
    }
    return take(pending_.size(), "ignored: no sensor listens");
}

std::optional<Exchange> Bus::next_ravo_frame(bool at_gap) {
    const ravo::ParseResult r = ravo::parse_frame(pending_);
    switch (r.status) {
        case ravo::ParseStatus::kNoStart:
            return take(pending_.size(), "ignored: no Ravo start byte");
        case ravo::ParseStatus::kNeedMore:
            if (at_gap) {
                return take(pending_.size(), "dropped: Ravo frame cut short");
            }
            return std::nullopt;
        case ravo::ParseStatus::kBadCrc:
            // The skipped bytes leave together with the frame. Unlike a bad Modbus frame, this one
            // does not set discarding_, so a frame right behind it is still read.
            return take(r.skipped + r.size, "dropped: Ravo frame with a bad CRC");
        case ravo::ParseStatus::kComplete:
            break;
    }
    Exchange e = take(r.skipped + r.size, "");
    return answer_ravo(r.payload, std::move(e.request));
}

std::optional<Exchange> Bus::next_modbus_frame(bool at_gap, double seconds) {
    const modbus::ParseResult r = modbus::parse_request(pending_);
    switch (r.status) {
        case modbus::ParseStatus::kNeedMore:
            if (at_gap) {
                return take(pending_.size(), "dropped: request cut short");
            }
            return std::nullopt;
        case modbus::ParseStatus::kBadCrc:
        case modbus::ParseStatus::kMalformed: {
            Exchange e = take(pending_.size(), r.status == modbus::ParseStatus::kBadCrc
                                                   ? "dropped: request with a bad CRC"
                                                   : "dropped: malformed request");
            // Once a request is bad, where the next one starts is unknown, so all pending bytes go
            // and later ones are discarded until silence. At the gap that silence has already
            // come; setting the flag then would swallow the next good request.
            discarding_ = !at_gap;
            return e;
        }
        case modbus::ParseStatus::kComplete:
            break;
    }
    // Takes only this request's bytes; what follows stays in pending_ for the next round of
    // take_frames.
    Exchange e = take(r.size, "");
    return answer_modbus(r.request, std::move(e.request), seconds);
}

// Several sensors may share an address, and all of them go. The protocol is not looked at, so a
// sensor in Ravo mode leaves too.
bool Bus::unplug(uint8_t address) {
    return std::erase_if(sensors_, [address](const Sensor& s) { return s.address() == address; }) >
           0;
}

// Finds the sensor, carries out the function and builds the reply. The two early returns leave the
// reply empty and bypass spoil(), which needs one; every case of the switch sets a reply before
// reaching it. A new case must do the same.
Exchange Bus::answer_modbus(const modbus::Request& q, Bytes frame, double seconds) {
    Exchange e{std::move(frame), std::nullopt, ""};
    if (q.address == kBroadcast) {
        // Broadcast writes are carried out by every sensor and answered by none.
        for (Sensor& s : sensors_) {
            if (s.protocol() != Protocol::kModbus) {
                continue;
            }
            // For function 6, q.count carries the value to write, not a number of registers. After
            // this broadcast all Modbus sensors share one address, and the first in sensors_
            // answers for it.
            if (q.function == modbus::kWriteSingleRegister && q.start == kAddressRegister &&
                q.count >= kMinAddress && q.count <= kMaxAddress) {
                s.set_address(static_cast<uint8_t>(q.count));
            } else if (q.function == modbus::kWriteMultipleRegisters &&
                       q.start == kKeywordRegister && std::ranges::equal(q.values, kRavoKeyword)) {
                s.set_protocol(Protocol::kRavo);
            }
        }
        e.note = "broadcast: no reply";
        return e;
    }
    auto it = std::find_if(sensors_.begin(), sensors_.end(), [&q](const Sensor& s) {
        return s.protocol() == Protocol::kModbus && s.address() == q.address;
    });
    if (it == sensors_.end()) {
        e.note = "no Modbus sensor at address " + std::to_string(q.address);
        return e;
    }
    Sensor& s = *it;
    // Described before the request takes effect, so a move from 1 to 5 is logged under the old
    // address: "...@1 now at address 5".
    e.note = describe(s);
    e.delay = s.response_delay();
    switch (q.function) {
        case modbus::kReadHoldingRegisters: {
            if (q.count == 0 || q.count > kMaxReadCount) {
                e.reply = modbus::build_exception(q.address, q.function, kIllegalDataValue);
                break;
            }
            std::vector<uint16_t> values;
            // The counter is wider than 16 bits, so a range past the last register does not wrap
            // to register 0: start 0xFFFE with count 4 reaches 0x10000, which reads as no value.
            for (unsigned reg = q.start; reg < q.start + q.count; ++reg) {
                std::optional<uint16_t> v =
                    reg <= 0xFFFF ? s.read(static_cast<uint16_t>(reg), seconds) : std::nullopt;
                if (!v) {
                    break;
                }
                values.push_back(*v);
            }
            // One unreadable register refuses the whole request: start 0, count 10 with register 7
            // missing collects 7 values, not 10, and gives exception 2 without partial data.
            e.reply = values.size() == q.count
                          ? modbus::build_read_reply(q.address, values)
                          : modbus::build_exception(q.address, q.function, kIllegalDataAddress);
            break;
        }
        case modbus::kWriteSingleRegister:
            // The register is checked before the value, and the value before the refusal, so a bad
            // value sent to the wrong register gives exception 2, not 3.
            if (q.start != kAddressRegister) {
                e.reply = modbus::build_exception(q.address, q.function, kIllegalDataAddress);
            } else if (q.count < kMinAddress || q.count > kMaxAddress) {
                e.reply = modbus::build_exception(q.address, q.function, kIllegalDataValue);
            } else if (s.refuses_address_change()) {
                e.reply = modbus::build_exception(q.address, q.function, kSlaveDeviceFailure);
                e.note += " refuses the new address";
            } else {
                // The echo still comes from the old address; the new one answers after it.
                e.reply = modbus::build_write_single_echo(q.address, q.start, q.count);
                s.set_address(static_cast<uint8_t>(q.count));
                e.note += " now at address " + std::to_string(q.count);
                if (s.leaves_when_moved()) {
                    e.note += ", then pulled from the line";
                    // Ends the life of the sensor that s refers to. Note, delay and reply are
                    // already in e, and nothing below may use s or it.
                    sensors_.erase(it);
                }
            }
            break;
        case modbus::kWriteMultipleRegisters:
            if (q.start != kKeywordRegister || q.count != kRavoKeyword.size()) {
                e.reply = modbus::build_exception(q.address, q.function, kIllegalDataAddress);
            } else if (!std::ranges::equal(q.values, kRavoKeyword)) {
                e.reply = modbus::build_exception(q.address, q.function, kIllegalDataValue);
            } else {
                e.reply = modbus::build_write_multiple_reply(q.address, q.start, q.count);
                // The reply still goes out as Modbus. From the next frame on, this sensor no
                // longer matches the Modbus search above and answers only Ravo commands.
                s.set_protocol(Protocol::kRavo);
                e.note += " switched to Ravo";
            }
            break;
        default:
            e.reply = modbus::build_exception(q.address, q.function, kIllegalFunction);
            break;
    }
    spoil(e, ReplyKind::kModbus);
    return e;
}

Exchange Bus::answer_ravo(std::span<const uint8_t> payload, Bytes frame) {
    Exchange e{std::move(frame), std::nullopt, ""};
    // Ravo frames carry no address: with several sensors in Ravo mode, the first one answers.
    auto it = std::find_if(sensors_.begin(), sensors_.end(),
                           [](const Sensor& s) { return s.protocol() == Protocol::kRavo; });
    // The search cannot fail: next_frame calls the Ravo parser only when a sensor is in Ravo mode,
    // and nothing in between changes sensors_.
    Sensor& s = *it;
    e.note = describe(s) + " (Ravo)";
    e.delay = s.response_delay();
    const std::string command(payload.begin(), payload.end());
    std::string answer;
    if (command == kSwitchToModbusCommand) {
        answer = kModbusOnAnswer;
        // Takes effect for the next frame; this answer is still wrapped in a Ravo frame below.
        s.set_protocol(Protocol::kModbus);
        e.note += " switched to Modbus";
    } else if (command == kGetFirmwareVersionCommand) {
        answer = s.firmware();
    } else {
        answer = std::string(kUnknownCommandAnswer) + command.substr(0, kQuotedCommandLimit);
    }
    const Bytes text(answer.begin(), answer.end());
    e.reply = ravo::build_frame(0, 0, text);
    spoil(e, ReplyKind::kRavo);
    return e;
}

// Applies at most one fault. The list is walked in order with a fresh draw for each entry, and the
// first hit wins: of two faults with probability 0.5, the second strikes 0.5 * 0.5 = 0.25 of the
// replies. Draws lie in [0, 1), so 0 never strikes and 1 does whenever it is reached. The exchange
// must hold a reply.
void Bus::spoil(Exchange& e, ReplyKind kind) {
    for (const Fault& f : faults_) {
        if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) < f.probability) {
            e.fault = f.kind;
            // Copied before the next line moves the reply away.
            e.unspoiled = *e.reply;
            e.reply = apply_fault(f.kind, kind, std::move(*e.reply));
            e.note += " [fault " + std::string(fault_name(f.kind)) + "]";
            return;
        }
    }
}

}  // namespace sim
