// A pair of the Shell and a Linux peer doing the same work, timed in turns within each
// repetition, so that load on the machine falls on both alike.  Each repetition is one
// iteration; the report gives the min, median and max over the repetitions of the Shell's
// time (the manual time), of the peer's ("peer_s") and of their ratio ("shell_over_peer").
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

// Records one turn of the pair: Shell and Peer in seconds.
inline void RecordPair(benchmark::State &State, double Shell, double Peer) {
  State.SetIterationTime(Shell);
  State.counters["shell_s"] = Shell;
  State.counters["peer_s"] = Peer;
  State.counters["shell_over_peer"] = Peer > 0 ? Shell / Peer : 0;
}

// Repetitions of one iteration each, reported as min, median and max:
// BENCHMARK(Pair)->Apply(Spread<5>).
template <int REPETITIONS> void Spread(benchmark::internal::Benchmark *Bench) {
  Bench->UseManualTime()
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double> &V) { return *std::min_element(V.begin(), V.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &V) { return *std::max_element(V.begin(), V.end()); })
    ->Unit(benchmark::kMillisecond);
}
