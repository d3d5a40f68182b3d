// One function-3 exchange of the tool's Modbus layer, in-process, against the simulator on
// loopback: as a raw-TCP device server (the RTU frame in the stream) and as a Modbus TCP
// gateway (the MBAP frame). The figure is the exchange alone, connection included, without
// the start-up of a program; the goal is that the gateway costs no more than the raw server.

#include <benchmark/benchmark.h>

#include <string>

#include "modbus/master.h"
#include "tests/sim/running_sim.h"
#include "tests/support/temp_env.h"

namespace {

void read_through(benchmark::State& state, const char* option) {
    test_support::PortFolder ports;
    sim_test::RunningSim sim({option, "127.0.0.1:0", "--set", "1:0=12100"});
    ports.server(1, sim.device());
    const modbus::LineSettings line{.port = 1};
    for (auto _ : state) {
        const modbus::Result r = modbus::read_register(line, 1, 0);
        if (!r.ok() || r.values.at(0) != 12100) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
}

void raw_tcp_read(benchmark::State& state) {
    read_through(state, "--tcp");
}
void modbus_tcp_read(benchmark::State& state) {
    read_through(state, "--modbus-tcp");
}
BENCHMARK(raw_tcp_read)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseRealTime();
BENCHMARK(modbus_tcp_read)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
