#pragma once
// One Ravo exchange over a COM port: a frame carrying a command text goes out, one reply frame
// comes back and its text is handed to the caller. The sender opens the port and leaves it
// open; the receiver closes it on every path. Nothing here writes to the message box: the
// callers narrate.

#include <cstddef>

// Status codes. Callers test only zero versus negative; the distinct values are for tests and
// for a person reading last_status.
inline constexpr int kRavoOk = 0;
inline constexpr int kRavoCannotOpen = -1;
inline constexpr int kRavoNoStartByte = -2;   // the hunt for 0x81 ended without one
inline constexpr int kRavoBadFrame = -3;      // a read failed after the start byte, or bad CRC
inline constexpr int kRavoTextTooLong = -4;   // refused before the port was touched
inline constexpr int kRavoReplyTooLong = -5;  // whole frame read, its payload did not fit
inline constexpr int kRavoWriteFailed = -6;   // a byte of the frame was not written; port closed

// The frame is built in a buffer of this size, which leaves room for a text of
// kRavoMaxTextLength bytes next to the 11 header and 2 CRC bytes.
inline constexpr std::size_t kRavoFrameBufferSize = 100;
inline constexpr std::size_t kRavoMaxTextLength = 87;

inline constexpr long kRavoBaudRate = 9600;

// Opens the port with the Ravo line settings (no parity whatever the parity switch says,
// com_timeout per byte), empties both queues, writes one frame and waits (bounded) for it to
// leave the output queue. kRavoOk (port left open), kRavoCannotOpen, kRavoTextTooLong, or
// kRavoWriteFailed (port closed again).
int send_ravo_message(int port, long baud_rate, int header_byte, int header_value,
                      const char* text);

// Reads one frame and closes the port: N >= 0 (the payload length), kRavoNoStartByte,
// kRavoBadFrame or kRavoReplyTooLong. On N >= 0 the buffer holds the N payload bytes and a
// zero byte; on a failure whatever part of the payload fits, also terminated (when size > 0).
// The buffer is never written past `size`: a payload of `size` bytes or more is read to the
// end of its frame and dropped (kRavoReplyTooLong, or kRavoBadFrame when its CRC does not
// match), so that the line stays in step.
int receive_ravo_message(int port, char* buffer, std::size_t size);

// The whole exchange on the port named by the main panel's comport_field, with header byte
// and value 0. kRavoOk when a reply arrived whole with a matching CRC; its text is then in
// `reply`, terminated. Otherwise the negative code of the step that failed.
int SendRavoMessage(const char* text, char* reply, std::size_t reply_size);
