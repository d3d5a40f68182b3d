#pragma once
// Rows going out to a pipe, a FIFO or a terminal whose reader takes nothing (a reader that
// sleeps, a terminal stopped with Ctrl-S). A plain write() waits there for as long as the
// reader does, and no signal ends that wait: the stop's handlers restart the call, as they must
// for every other call in the program. Only SIGKILL would end the run then, and that leaves the
// serial port in exclusive mode, barred to every later open. So a row goes out in non-blocking
// writes, and an outlet with no room is waited on in slices that ask the run's stop and its
// end, as the serial layer's waits do. What did not go out is the caller's to say.
//
//   RowWriter out(STDOUT_FILENO);  // a descriptor of its own when stdout is a pipe or a tty
//   const Written w = out.write(row, {stop.get_token(), end});
//   if (w.stopped) say_not_written("standard output", w, row.size());
//
// On Windows the writes wait as they always did: its pipes have no non-blocking writes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace cli {

// What ends a wait for room: a stop request, or the end of the run (a watch's --duration).
// Neither: the wait lasts as long as the reader takes nothing.
struct WriteLimit {
    std::stop_token stop;
    std::optional<std::chrono::steady_clock::time_point> until;
};

struct Written {
    std::size_t bytes = 0;  // of the text, the ones that went out
    int error = 0;          // errno of a write that failed; 0 when none did
    bool stopped = false;   // the limit came while the outlet had no room
};

// Writes `text` whole to `fd`. A descriptor opened non-blocking is waited on for room until
// the limit comes; a blocking one waits in write().
Written write_within(int fd, std::string_view text, const WriteLimit& limit);

// Says on stderr that a stop left the last line of `size` bytes not (or not all) written to
// `where`, since the outlet had no room.
void say_not_written(const std::string& where, const Written& written, std::size_t size);

// A descriptor the caller was given (stdout) written non-blocking. A pipe, a FIFO or a
// terminal is opened once more, with non-blocking writes of its own: the flag set on the
// descriptor given would reach everyone who shares it (the shell's terminal), and would stay
// there if this program were killed. Anything else (a regular file, whose writes wait for no
// reader; a socket; a system without /proc) is written as it is.
class RowWriter {
  public:
    explicit RowWriter(int fd);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    Written write(std::string_view text, const WriteLimit& limit) const {
        return write_within(own_ >= 0 ? own_ : fd_, text, limit);
    }

  private:
    int fd_;
    int own_ = -1;  // the descriptor of its own, or -1
};

}  // namespace cli
