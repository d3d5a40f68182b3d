// One function-3 exchange of the tool's Modbus layer against the simulator paced like a
// 9600-baud line, in-process, so the figure is the exchange alone without the start-up of a
// program. Back to back, the line's minimum is 25.2 ms (15 bytes of 11 bits, the 3.5-character
// silent interval before the reply and the one after it, before the next request); the counter
// "over_line_ms" is what we add to it.

#include <benchmark/benchmark.h>

#include <chrono>

#include "modbus/master.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"

namespace {

constexpr double kLineMinimumMs = (15 + 2 * 3.5) * 11 * 1000.0 / 9600;

void paced_read(benchmark::State& state) {
    test_support::PortFolder ports;
    sim_test::RunningSim sim({"--set", "1:0=12100", "--pace", "9600"});
    ports.link(1, sim.device());
    const modbus::LineSettings line{.port = 1};
    double total_ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const modbus::Result r = modbus::read_register(line, 1, 0);
        if (!r.ok() || r.values.at(0) != 12100) {
            state.SkipWithError("exchange failed");
            return;
        }
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
    }
    state.counters["over_line_ms"] =
        total_ms / static_cast<double>(state.iterations()) - kLineMinimumMs;
}
BENCHMARK(paced_read)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
