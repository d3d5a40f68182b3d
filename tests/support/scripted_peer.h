#pragma once
// The far end of a serial line, played by a thread on the master of a PtyPair. A Script says
// what the peer waits for and what it does then; the peer records every byte it receives, so
// a test can check the exact request bytes as well as what our side made of the answer.
//
//   ScriptedPeer peer(pty, Script().read_modbus_request().send(reply));
//   ... our side talks on the slave ...
//   EXPECT_EQ(peer.reads().at(0), expected_request);
//
// After its last step the peer keeps reading (and recording) whatever arrives, so our side
// never blocks on a full line, until it is stopped or destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modbus/frame.h"
#include "tests/support/pty_pair.h"

namespace test_support {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

// What a serving peer answers to one request; nothing: it stays silent.
using ModbusAnswer = std::function<std::optional<Bytes>(const modbus::Request&)>;

class Script {
  public:
    struct Step {
        enum class Kind {
            kReadBytes,          // exactly `count` bytes
            kReadModbusRequest,  // one whole RTU request (modbus::parse_request decides)
            kReadUntilGap,       // up to `count` bytes, ended early by `gap` of silence
            kSend,               // `bytes`, with `gap` between bytes (zero: all at once)
            kPause,              // `gap`
            kWaitTaken,          // until the slave side has read everything sent
            kHangUp,             // close the master
            kServeModbus,        // answer every request with `answer` until stopped
        };
        Kind kind = Kind::kPause;
        std::size_t count = 0;
        Millis gap{0};
        Bytes bytes{};
        ModbusAnswer answer{};
    };

    // Waiting. Each read gives up after the peer's step limit; the peer then records an error
    // and leaves the rest of the script undone.
    Script& read_bytes(std::size_t count);
    Script& read_modbus_request();
    // For framings without a length field (Ravo): the first byte may take up to the step
    // limit to come, the frame ends at `max_bytes` or after `gap` with no byte.
    Script& read_until_gap(std::size_t max_bytes, Millis gap);

    // Acting. Staying silent needs no step: the script simply ends after its read.
    Script& send(Bytes bytes);
    Script& send_slowly(Bytes bytes, Millis between_bytes);
    Script& reply_after_garbage(Bytes garbage, Bytes reply);
    Script& reply_cut_short(const Bytes& reply, std::size_t keep);
    // Sends, waits until our side has read it all, then hangs up.
    Script& reply_then_hang_up(Bytes reply);
    Script& pause(Millis duration);
    Script& wait_until_taken();
    Script& hang_up();
    // A slave that answers every request until the peer is stopped; a bad CRC goes unanswered
    // as on a real bus. The peer is never done with this step.
    Script& serve_modbus(ModbusAnswer answer);

    const std::vector<Step>& steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

class ScriptedPeer {
  public:
    // Starts the peer's thread at once. `step_limit` bounds every wait of a step.
    ScriptedPeer(PtyPair& pty, Script script, Millis step_limit = Millis(5000));
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Blocks until the script has run to its end (or failed a step); false when it was still
    // running after `limit`.
    bool wait_done(Millis limit = Millis(5000));
    // Ends the thread; the peer's records stay readable. Idempotent.
    void stop();

    // Every byte received, in order.
    Bytes received() const;
    // The bytes each read step took, one entry per read step done.
    std::vector<Bytes> reads() const;
    // One line per step that could not be done; empty when the script ran as written.
    std::vector<std::string> errors() const;

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    // False when the step could not be done; `why` says what went wrong.
    bool run_step(const Script::Step& step, std::string& why);
    // Reads up to `max` bytes, waiting until `deadline` (nullopt: until stopped). Returns the
    // count, 0 when the deadline passed, -1 when stopped or the line is gone.
    long read_some(uint8_t* buffer, std::size_t max, std::optional<Clock::time_point> deadline);
    bool read_exactly(std::size_t count, Bytes& out, std::string& why);
    bool read_until_gap(std::size_t max_bytes, Millis gap, Bytes& out, std::string& why);
    // One request, whatever its CRC; false when none came complete before the deadline.
    bool read_request(Bytes& out, std::optional<Clock::time_point> deadline, std::string& why);
    bool send(const Bytes& bytes, Millis between_bytes, std::string& why);
    bool wait_taken(std::string& why);
    void serve(const ModbusAnswer& answer);
    bool sleep_unless_stopped(Millis duration);
    void drain_until_stopped();
    void record_read(Bytes bytes);

    PtyPair& pty_;
    Script script_;
    Millis step_limit_;
    int wake_fd_ = -1;  // an eventfd that stop() signals, so no wait outlives the peer
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    Bytes received_;
    std::vector<Bytes> reads_;
    std::vector<std::string> errors_;

    std::thread thread_;
};

}  // namespace test_support
