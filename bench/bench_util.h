// Registration of the microbenchmarks, so that a run can ask for a fixed number of
// iterations (instruction counts under callgrind are then per iteration by difference).
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using BenchFn = void (*)(benchmark::State&);

// Registers `fn` under `name`; with --iterations=N given it runs exactly N iterations.
benchmark::internal::Benchmark* vz_register(const char* name, BenchFn fn);

// Bytes handled per iteration: bytes/s in the report, and the plain count as the counter
// "B" (read by the instruction count script).
void vz_set_bytes(benchmark::State& state, int64_t bytes);

// Scratch directory of this run (created by main, removed at exit).
const std::string& vz_scratch_dir();

// `n` bytes of a fixed pseudo-random pattern (the same in every run).
std::vector<unsigned char> vz_pattern(size_t n);

// Sizes of the test frames: the envelope alone, a block request, a block of the default
// packet size, and the longest frame.
enum { BENCH_MIN_FRAME = 5, BENCH_REQUEST = 11, BENCH_DEFAULT_REPLY = 261, BENCH_MAX_FRAME = 1023 };

void register_checksum_benches();
void register_frame_benches();
void register_hex_benches();
void register_config_benches();

#endif
