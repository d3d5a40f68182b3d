#pragma once
// One Ravo exchange on a serial port: a frame carrying a command text goes out, one reply
// frame comes back and its text is handed to the caller as a typed result. The line settings
// are given explicitly; nothing here knows of a window, and nothing writes a transcript:
// callers narrate from the result.
//
//   const ravo::Result r = ravo::exchange({.port = 1, .timeout = 0.1}, "GetFirmwareVersion!");
//   if (r.ok()) show(r.text);
//
// send() and receive() are the two halves, for callers that must do something between them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravo {

// The one command every sensor in Ravo mode answers, whatever its type: the mode switches
// and the scan use it to tell a sensor in Ravo mode from a silent line.
inline constexpr const char* kFirmwareVersionCommand = "GetFirmwareVersion!";

enum class Outcome {
    kOk,            // a whole reply frame with a matching CRC
    kCannotOpen,    // the port did not open; nothing was sent
    kTextTooLong,   // refused before the port was touched
    kWriteFailed,   // a byte of the frame did not go out; the port is closed again
    kNoReply,       // no start byte: the line fell silent (or only chattered) while we hunted
    kBadFrame,      // a read failed after the start byte, or the CRC did not match
    kReplyTooLong,  // the reply's length field asks for more than the caller takes
    kCancelled,     // the user stopped the wait (the serial layer's hook); the port is closed
};

const char* to_string(Outcome outcome);

inline constexpr long kBaudRate = 9600;

// The frame is built in a buffer of 100 bytes, which leaves room for a text of 87 bytes next
// to the 11 header and 2 CRC bytes. The commands of this system have 15 and 19.
inline constexpr std::size_t kFrameBufferSize = 100;
inline constexpr std::size_t kMaxTextLength = 87;
// The longest reply text taken by default: the sensors answer a firmware version or "Modbus
// on", under 40 characters; 199 is what the callers' 200-byte reply buffer holds.
inline constexpr std::size_t kDefaultMaxReplyLength = 199;

struct LinkSettings {
    int port = 0;          // COM number
    double timeout = 2.0;  // seconds, for every byte read or written
    long baud_rate = kBaudRate;
};

struct [[nodiscard]] Result {
    Outcome outcome = Outcome::kNoReply;
    // kOk: the reply's text. On a failure after the start byte, whatever part of it came.
    std::string text;
    // kCannotOpen: the serial layer's code and a sentence on why.
    int open_error = 0;
    std::string open_reason;
    std::vector<uint8_t> request;  // the frame as built (empty when refused)

    [[nodiscard]] bool ok() const { return outcome == Outcome::kOk; }
};

// Opens the port with the Ravo line settings (no parity, whatever Modbus uses), empties both
// queues, writes one frame with header byte and value 0 and waits (bounded) for it to leave.
// On kOk the port stays open for receive().
[[nodiscard]] Result send(const LinkSettings& link, std::string_view text, unsigned header_byte = 0,
                          unsigned header_value = 0);

// Reads one frame and closes the port on every path. The whole receive ends within twice the
// time-out plus the line time of the longest frame taken; a length field above
// `max_reply_length` ends it at once (kReplyTooLong) and empties the input.
[[nodiscard]] Result receive(const LinkSettings& link,
                             std::size_t max_reply_length = kDefaultMaxReplyLength);

// send(), then receive() when the frame went out.
[[nodiscard]] Result exchange(const LinkSettings& link, std::string_view text,
                              std::size_t max_reply_length = kDefaultMaxReplyLength);

}  // namespace ravo
