#pragma once
// The process-wide state that the operations share. Everything here is touched only by the
// one user-interface thread.

#include <cstddef>

#include "app/catalogue.h"

inline constexpr std::size_t kTextBufferSize = 1000;
inline constexpr std::size_t kReplyBufferSize = 200;
inline constexpr double kDefaultComTimeout = 2.0;  // seconds

extern int com_port;
extern int last_status;
extern int skip_address_line;
extern double com_timeout;
extern int parity_none;
extern char text_buffer[kTextBufferSize];
extern char reply_buffer[kReplyBufferSize];

// Puts the shared state and the panel handles back to their start values (tests, and the
// command line before each run).
void reset_shared_state();

// The three ways the message box is written: clear, replace, append.
void message_box_clear();
void message_box_replace(const char* text);
void message_box_append(const char* text);
