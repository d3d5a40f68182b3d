#include "ravo/link.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/serial/serial.h"
#include "ravo/frame.h"

namespace ravo {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
// Room for many frames either way; a reply is at most a few hundred bytes.
constexpr int kQueueSize = 100000;

// Bytes ahead of a start byte are skipped, but not for ever: a device that fails every read
// at once would otherwise spin. 4096 is over four seconds of traffic at 9600 baud, far more
// than any sensor sends ahead of its reply; the deadline below ends a chattering line sooner.
constexpr int kHuntSkipLimit = 4096;

// While the frame drains from the output queue, look again at this interval rather than
// spinning: a frame takes about 1 ms per byte at 9600 baud.
constexpr double kDrainPollSeconds = 0.001;

// Time the line needs for `bytes` bytes: start bit, 8 data bits, stop bit.
Seconds transmit_time(std::size_t bytes, long baud_rate) {
    return Seconds(static_cast<double>(bytes) * 10.0 / static_cast<double>(baud_rate));
}

// The queue is given the frame's own line time plus one time-out to drain; a line that stops
// moving (flow control, a stuck adapter) must not hold the exchange for ever. The bytes still
// queued then simply go out late, and a missing reply shows up in the receiver. False when the
// user cancelled the wait.
bool wait_until_sent(const LinkSettings& link, std::size_t bytes) {
    const auto allowed = transmit_time(bytes, link.baud_rate) + Seconds(link.timeout);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(allowed);
    while (GetOutQLen(link.port) > 0 && Clock::now() < deadline) {
        if (serial::sleep_for(kDrainPollSeconds) == kSerialCancelled) {
            return false;
        }
    }
    return true;
}

// Reads one byte within the port's time-out, but never past the receive's deadline: a peer
// that trickles one byte just inside every time-out cannot stretch the receive without end.
class DeadlineReader {
  public:
    DeadlineReader(const LinkSettings& link, Clock::time_point deadline)
        : link_(link), deadline_(deadline) {}

    int read() {
        if (cancelled_) {
            return kSerialCancelled;
        }
        const double left = Seconds(deadline_ - Clock::now()).count();
        if (left <= 0) {
            return kSerialTimeout;
        }
        SetComTime(link_.port, std::min(link_.timeout, left));
        const int b = ComRdByte(link_.port);
        cancelled_ = b == kSerialCancelled;
        return b;
    }
    // A cancel ends the receive as the deadline would.
    bool expired() const { return cancelled_ || Clock::now() >= deadline_; }
    bool cancelled() const { return cancelled_; }

  private:
    const LinkSettings& link_;
    Clock::time_point deadline_;
    bool cancelled_ = false;
};

// The hunt: bytes ahead of a 0x81 are skipped; the read right after a 0x81 ends it whatever it
// returned. Returns that read's result (the header byte, or a failed read), or -1 with
// `found` false when no start byte came.
int hunt_for_start_byte(DeadlineReader& reader, bool& found) {
    int previous = -1;
    int skipped = 0;
    found = false;
    for (;;) {
        const int result = reader.read();
        if (previous == kStartByte) {
            found = true;
            return result;
        }
        if (result == kSerialTimeout || reader.cancelled()) {
            return -1;
        }
        if (result != kStartByte && (++skipped >= kHuntSkipLimit || reader.expired())) {
            return -1;
        }
        previous = result;
    }
}

Outcome read_frame_after_start(DeadlineReader& reader, const LinkSettings& link,
                               std::size_t max_reply_length, bool found, int header_byte,
                               std::string& text);

// The whole receive; a cancel wins over whatever the cut-short frame would have been called.
Outcome receive_frame(const LinkSettings& link, std::size_t max_reply_length, std::string& text) {
    const auto allowed = Seconds(2 * link.timeout) +
                         transmit_time(kHeaderSize + max_reply_length + kCrcSize, link.baud_rate);
    DeadlineReader reader(link,
                          Clock::now() + std::chrono::duration_cast<Clock::duration>(allowed));
    bool found = false;
    const int header_byte = hunt_for_start_byte(reader, found);
    const Outcome outcome =
        read_frame_after_start(reader, link, max_reply_length, found, header_byte, text);
    return reader.cancelled() ? Outcome::kCancelled : outcome;
}

Outcome read_frame_after_start(DeadlineReader& reader, const LinkSettings& link,
                               std::size_t max_reply_length, bool found, int header_byte,
                               std::string& text) {
    if (!found) {
        return Outcome::kNoReply;
    }
    if (header_byte < 0) {
        return Outcome::kBadFrame;
    }
    uint16_t crc = crc_update(0, kStartByte);
    crc = crc_update(crc, static_cast<uint8_t>(header_byte));
    // Offsets 2 to 10: header value, zero bytes and length enter the CRC as they come; only the
    // length is used.
    uint8_t header[kHeaderSize] = {kStartByte, static_cast<uint8_t>(header_byte)};
    for (std::size_t i = 2; i < kHeaderSize; ++i) {
        const int b = reader.read();
        if (b < 0) {
            return Outcome::kBadFrame;
        }
        header[i] = static_cast<uint8_t>(b);
        crc = crc_update(crc, header[i]);
    }
    const std::size_t length = (static_cast<std::size_t>(header[9]) << 8) | header[10];
    if (length > max_reply_length) {
        // Reading a frame we would drop anyway costs up to 68 s at 9600 baud for the largest
        // length; what is left of it on the line is thrown away so the next exchange starts
        // clean.
        FlushInQ(link.port);
        return Outcome::kReplyTooLong;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const int b = reader.read();
        if (b < 0) {
            return Outcome::kBadFrame;
        }
        text.push_back(static_cast<char>(b));
        crc = crc_update(crc, static_cast<uint8_t>(b));
    }
    const int high = reader.read();
    if (high < 0) {
        return Outcome::kBadFrame;
    }
    const int low = reader.read();
    if (low < 0) {
        return Outcome::kBadFrame;
    }
    return crc == ((high << 8) | low) ? Outcome::kOk : Outcome::kBadFrame;
}

}  // namespace

const char* to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kCannotOpen:
            return "cannot open";
        case Outcome::kTextTooLong:
            return "text too long";
        case Outcome::kWriteFailed:
            return "write failed";
        case Outcome::kNoReply:
            return "no reply";
        case Outcome::kBadFrame:
            return "bad frame";
        case Outcome::kReplyTooLong:
            return "reply too long";
        case Outcome::kCancelled:
            return "cancelled";
    }
    return "unknown";
}

Result send(const LinkSettings& link, std::string_view text, unsigned header_byte,
            unsigned header_value) {
    Result r;
    // Checked before the port is touched: a text that does not fit the frame buffer is the
    // caller's mistake, and half a command on the line would only confuse the sensor.
    if (text.size() > kMaxTextLength) {
        r.outcome = Outcome::kTextTooLong;
        return r;
    }
    r.request = build_frame(header_byte, header_value,
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // A gateway that takes Modbus TCP frames would drop a Ravo frame, or worse, read it as a
    // request of its own: nothing goes out, and the caller hears why.
    if (serial::speaks_modbus_tcp(link.port)) {
        r.outcome = Outcome::kCannotOpen;
        r.open_error = kSerialModbusOnly;
        r.open_reason = "COM" + std::to_string(link.port) + " is the Modbus TCP gateway " +
                        serial::server_of(link.port) +
                        ", which passes Modbus requests only: Ravo frames cannot reach a sensor "
                        "behind it.";
        return r;
    }
    // A device server's name and connect get the exchange's time-out, not the layer's default.
    serial::set_connect_timeout(link.port, link.timeout);
    const int opened = OpenComConfig(link.port, "", link.baud_rate, kParityNone, kDataBits,
                                     kStopBits, kQueueSize, kQueueSize);
    if (opened != 0) {
        r.outcome = Outcome::kCannotOpen;
        r.open_error = opened;
        r.open_reason = serial::last_open_error_text();
        return r;
    }
    SetComTime(link.port, link.timeout);
    // Stale bytes of an earlier exchange (an unread Modbus reply, say) must not be taken for
    // the answer to this frame.
    FlushInQ(link.port);
    FlushOutQ(link.port);
    // Stop at the first byte that does not go out: the rest of the frame is useless to the
    // sensor, a stalled line would make every further write wait out its time-out, and
    // waiting for a reply to a frame that never left would pass a failure off as silence.
    // One frame, one write: a gap inside it would end it early for the sensor.
    int error = 0;
    if (serial::write_frame(link.port, r.request, error) != r.request.size()) {
        CloseCom(link.port);
        r.outcome = error == kSerialCancelled ? Outcome::kCancelled : Outcome::kWriteFailed;
        return r;
    }
    if (!wait_until_sent(link, r.request.size())) {
        CloseCom(link.port);
        r.outcome = Outcome::kCancelled;
        return r;
    }
    r.outcome = Outcome::kOk;
    return r;
}

Result receive(const LinkSettings& link, std::size_t max_reply_length) {
    Result r;
    r.outcome = receive_frame(link, max_reply_length, r.text);
    CloseCom(link.port);
    return r;
}

Result exchange(const LinkSettings& link, std::string_view text, std::size_t max_reply_length) {
    Result sent = send(link, text);
    if (!sent.ok()) {
        return sent;
    }
    Result received = receive(link, max_reply_length);
    received.request = std::move(sent.request);
    return received;
}

}  // namespace ravo
