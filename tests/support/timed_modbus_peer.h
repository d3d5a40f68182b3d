#pragma once
// A Modbus slave on the master of a PtyPair that times the line, for the silence the master
// must keep between frames. It answers each whole request as `answer` says, the reply written
// at once, and notes when the reply went out; a request whose first byte comes less than
// `least_silence` after the end of the reply before it is written down as too soon. A sensor
// may take the two for one frame and ignore the request. Both notes lean towards a longer
// silence (the reply's end is taken before its write, a request's start after its read), so
// a busy machine never makes a kept silence look short; one not kept at all still shows.
//
//   TimedModbusPeer peer(pty, [](const modbus::Request& r) { return reply_to(r); });
//   ... our side runs exchanges on the slave ...
//   EXPECT_EQ(peer.requests(), 4u);
//   EXPECT_EQ(peer.too_soon(), std::vector<std::string>{});

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"

namespace test_support {

class TimedModbusPeer {
  public:
    using Micros = std::chrono::microseconds;
    // 3.5 characters of 11 bits at 9600 baud.
    static const Micros kSilenceAt9600;

    // Starts serving at once, until stopped or destroyed.
    TimedModbusPeer(PtyPair& pty, ModbusAnswer answer, Micros least_silence = kSilenceAt9600);
    ~TimedModbusPeer();
    TimedModbusPeer(const TimedModbusPeer&) = delete;
    TimedModbusPeer& operator=(const TimedModbusPeer&) = delete;

    // Ends the thread; the records stay readable. Idempotent.
    void stop();

    // Whole requests received so far.
    std::size_t requests() const;
    // One line per request that began too soon after a reply: which request, and how soon.
    std::vector<std::string> too_soon() const;

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    // A request is complete in `pending`: answers it, and notes when the reply ended.
    void answer_request(Bytes& pending);

    PtyPair& pty_;
    ModbusAnswer answer_;
    Micros least_silence_;
    int wake_fd_ = -1;  // an eventfd that stop() signals
    std::atomic<bool> stopping_{false};

    // The peer's thread alone uses these.
    Clock::time_point reply_end_{};
    bool replied_ = false;

    mutable std::mutex mutex_;
    std::size_t requests_ = 0;
    std::vector<std::string> too_soon_;

    std::thread thread_;
};

}  // namespace test_support
