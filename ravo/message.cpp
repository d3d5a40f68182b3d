#include "ravo/message.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/state.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "ravo/frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kQueueSize = 100000;

// The hunt for the start byte gives up after this many time-outs of the port in all, or this
// many skipped bytes and failed reads, whichever comes first. A line that chatters without a
// gap, or a device that fails every read at once, would otherwise keep the window frozen for
// good. 4096 bytes is over four seconds of traffic at 9600 baud, far more than any sensor
// sends ahead of its reply.
constexpr int kHuntTimeouts = 5;
constexpr int kHuntSkipLimit = 4096;

// While the frame drains from the output queue, look again at this interval rather than
// spinning: a frame takes about 1 ms per byte at 9600 baud.
constexpr double kDrainPollSeconds = 0.001;

// The port number used when comport_field holds no number: no COM port has it, so the open
// fails and the exchange reports kRavoCannotOpen instead of talking to some other port.
constexpr int kNoPort = 0;
// comport_field's at most four characters and the terminating zero.
constexpr std::size_t kPortFieldSize = 5;

constexpr int kHeaderByte = 0;
constexpr int kHeaderValue = 0;

// Time the line needs for `bytes` bytes: start bit, 8 data bits, stop bit.
Seconds transmit_time(std::size_t bytes, long baud_rate) {
    return Seconds(static_cast<double>(bytes) * 10.0 / static_cast<double>(baud_rate));
}

// The queue is given the frame's own line time plus one time-out to drain; a line that stops
// moving (flow control, a stuck adapter) must not hold the exchange for ever. The bytes still
// queued then simply go out late, and a missing reply shows up in the receiver.
void wait_until_sent(int port, std::size_t bytes, long baud_rate) {
    const auto allowed = transmit_time(bytes, baud_rate) + Seconds(com_timeout);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(allowed);
    while (GetOutQLen(port) > 0 && Clock::now() < deadline) {
        Delay(kDrainPollSeconds);
    }
}

// The caller's buffer, written only inside its size and kept terminated on every path, so a
// careless reader after a failure finds a short text rather than stale bytes without an end.
class ReplyBuffer {
public:
    ReplyBuffer(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { terminate(); }

    void put(uint8_t byte) {
        if (length_ + 1 < size_) {
            buffer_[length_++] = static_cast<char>(byte);
            terminate();
        }
    }
    bool holds(std::size_t payload_length) const { return payload_length < size_; }

private:
    void terminate() {
        if (size_ > 0) {
            buffer_[length_] = '\0';
        }
    }

    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The hunt: bytes ahead of a 0x81 are skipped; the read right after a 0x81 ends it whatever it
// returned. Returns that read's result (the header byte, or a failed read), or kRavoNoStartByte.
int hunt_for_start_byte(int port) {
    const double timeout = std::max(serial::port_timeout(port), 0.0);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             Seconds(kHuntTimeouts * timeout));
    int previous = -1;
    int skipped = 0;
    for (;;) {
        const int result = ComRdByte(port);
        if (previous == ravo::kStartByte) {
            return result;
        }
        if (result == kSerialTimeout) {
            return kRavoNoStartByte;
        }
        if (result != ravo::kStartByte &&
            (++skipped >= kHuntSkipLimit || Clock::now() >= deadline)) {
            return kRavoNoStartByte;
        }
        previous = result;
    }
}

int receive_frame(int port, ReplyBuffer& reply) {
    const int header_byte = hunt_for_start_byte(port);
    if (header_byte == kRavoNoStartByte) {
        return kRavoNoStartByte;
    }
    if (header_byte < 0) {
        return kRavoBadFrame;
    }
    uint16_t crc = ravo::crc_update(0, ravo::kStartByte);
    crc = ravo::crc_update(crc, static_cast<uint8_t>(header_byte));
    // Offsets 2 to 10: header value, zero bytes and length enter the CRC as they come; only the
    // length is used.
    uint8_t header[ravo::kHeaderSize] = {ravo::kStartByte, static_cast<uint8_t>(header_byte)};
    for (std::size_t i = 2; i < ravo::kHeaderSize; ++i) {
        const int b = ComRdByte(port);
        if (b < 0) {
            return kRavoBadFrame;
        }
        header[i] = static_cast<uint8_t>(b);
        crc = ravo::crc_update(crc, header[i]);
    }
    const std::size_t length = (static_cast<std::size_t>(header[9]) << 8) | header[10];
    for (std::size_t i = 0; i < length; ++i) {
        const int b = ComRdByte(port);
        if (b < 0) {
            return kRavoBadFrame;
        }
        reply.put(static_cast<uint8_t>(b));
        crc = ravo::crc_update(crc, static_cast<uint8_t>(b));
    }
    const int high = ComRdByte(port);
    if (high < 0) {
        return kRavoBadFrame;
    }
    const int low = ComRdByte(port);
    if (low < 0) {
        return kRavoBadFrame;
    }
    if (crc != ((high << 8) | low)) {
        return kRavoBadFrame;
    }
    return reply.holds(length) ? static_cast<int>(length) : kRavoReplyTooLong;
}

}  // namespace

int send_ravo_message(int port, long baud_rate, int header_byte, int header_value,
                      const char* text) {
    // Checked before the port is touched: a text that does not fit the frame buffer is the
    // caller's mistake, and half a command on the line would only confuse the sensor.
    const std::size_t length = ::strnlen(text, kRavoMaxTextLength + 1);
    if (length > kRavoMaxTextLength) {
        return kRavoTextTooLong;
    }
    if (OpenComConfig(port, "", baud_rate, kParityNone, 8, 1, kQueueSize, kQueueSize) != 0) {
        return kRavoCannotOpen;
    }
    SetComTime(port, com_timeout);
    // Stale bytes of an earlier exchange (an unread Modbus reply, say) must not be taken for
    // the answer to this frame.
    FlushInQ(port);
    FlushOutQ(port);
    const auto frame = ravo::build_frame(
        static_cast<unsigned>(header_byte), static_cast<unsigned>(header_value),
        std::span(reinterpret_cast<const uint8_t*>(text), length));
    // Stop at the first byte that does not go out: the rest of the frame is useless to the
    // sensor, a stalled line would make every further write wait out its time-out, and
    // waiting for a reply to a frame that never left would pass a failure off as silence.
    for (uint8_t byte : frame) {
        if (ComWrtByte(port, byte) != 1) {
            CloseCom(port);
            return kRavoWriteFailed;
        }
    }
    wait_until_sent(port, frame.size(), baud_rate);
    return kRavoOk;
}

int receive_ravo_message(int port, char* buffer, std::size_t size) {
    ReplyBuffer reply(buffer, size);
    const int result = receive_frame(port, reply);
    CloseCom(port);
    return result;
}

int SendRavoMessage(const char* text, char* reply, std::size_t reply_size) {
    char field[kPortFieldSize] = {};
    GetCtrlValAnsi(main_panel, res::MAIN_COMPORT_FIELD, field, sizeof field);
    int port = kNoPort;
    if (std::sscanf(field, "%d", &port) != 1) {
        port = kNoPort;
    }
    const int sent = send_ravo_message(port, kRavoBaudRate, kHeaderByte, kHeaderValue, text);
    if (sent < 0) {
        return sent;
    }
    const int received = receive_ravo_message(port, reply, reply_size);
    return received < 0 ? received : kRavoOk;
}
