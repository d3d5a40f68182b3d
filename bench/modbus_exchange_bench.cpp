// One function-3 exchange (modbus::read_register) against a sensor on a pseudo-terminal: the
// master alone, with no window to narrate into. The iteration time is wall time from the
// request to the decoded value, port open and close included; the counters give the CPU the
// whole process (our thread and the sensor's) spent per exchange, from getrusage.
//
// Goal: under 1 ms of our own overhead per exchange, and no CPU burnt while waiting: the
// delayed-reply runs must cost about as much CPU as the immediate one, not the delay.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "modbus/frame.h"
#include "modbus/master.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::Millis;

constexpr int kPort = 1;
constexpr uint16_t kValue = 100;

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void read_register(benchmark::State& state) {
    const Millis reply_delay(state.range(0));
    const modbus::LineSettings line{.port = kPort, .timeout = 1.0};
    test_support::PtyPair pty;
    test_support::PortFolder ports;
    ports.link(kPort, pty.slave_path());
    test_support::ScriptedPeer sensor(
        pty, test_support::Script().serve_modbus([reply_delay](const modbus::Request& request) {
            if (reply_delay.count() > 0) {
                std::this_thread::sleep_for(reply_delay);
            }
            return modbus::build_read_reply(request.address, std::span(&kValue, 1));
        }));

    const double process_cpu_start = cpu_seconds(RUSAGE_SELF);
    for (auto _ : state) {
        const modbus::Result r = modbus::read_register(line, 1, 0);
        if (!r.ok() || r.values.at(0) != kValue) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    const double process_cpu = cpu_seconds(RUSAGE_SELF) - process_cpu_start;
    state.counters["process_cpu_us"] =
        benchmark::Counter(process_cpu * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["reply_delay_ms"] = static_cast<double>(reply_delay.count());
}

BENCHMARK(read_register)->Arg(0)->Arg(5)->Arg(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
