// Entry of the microbenchmarks: Google Benchmark's flags, plus --iterations=N for a fixed
// iteration count (used for instruction counts under callgrind).
#include "bench_util.h"

#include "tqLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Trace log path; make_scratch points it into the scratch directory before any benchmark is
// registered, and TraceTarget saves and restores it around each configuration benchmark.
char filename[TRACE_PATH_MAX] = "vz_bench_trace.log";

namespace {

// 0 means no fixed count; vz_register reads it while registering, so take_iterations must run
// first.
long g_iterations = 0;
std::string g_scratch;

void remove_scratch() {
    if (!g_scratch.empty()) {
        const std::string cmd = "rm -rf '" + g_scratch + "'";
        (void)system(cmd.c_str());
    }
}

// Takes --iterations=N out of argv; returns false when its value is not a positive number.
bool take_iterations(int& argc, char** argv) {
    // Kept arguments are shifted down in place, so benchmark::Initialize never sees the flag.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--iterations=";
        if (strncmp(argv[i], flag, strlen(flag)) == 0) {
            char* end = nullptr;
            g_iterations = strtol(argv[i] + strlen(flag), &end, 10);
            // Rejects an empty value ("--iterations="), trailing text ("12x"), and zero or
            // negative counts.
            if (end == argv[i] + strlen(flag) || *end != '\0' || g_iterations <= 0) {
                return false;
            }
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    // Restores the null entry after argv[argc] that argv always carries.
    argv[argc] = nullptr;
    return true;
}

bool make_scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vz_bench.XXXXXX";
    // mkdtemp rewrites the XXXXXX inside the string's own buffer; the removal at exit is
    // registered only once the directory exists.
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    g_scratch = pattern;
    atexit(remove_scratch);
    snprintf(filename, sizeof filename, "%s/trace.log", g_scratch.c_str());
    return true;
}

}  // namespace

benchmark::internal::Benchmark* vz_register(const char* name, BenchFn fn) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, fn);
    if (g_iterations > 0) {
        b->Iterations(g_iterations);
    }
    return b;
}

void vz_set_bytes(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
    // The counter holds the per-iteration count, not a rate: 261 bytes over 1000 iterations gives
    // 261000 bytes processed and B = 261.
    state.counters["B"] = static_cast<double>(bytes);
}

const std::string& vz_scratch_dir() {
    return g_scratch;
}

std::vector<unsigned char> vz_pattern(size_t n) {
    std::vector<unsigned char> v(n);
    uint32_t x = 0x12345678u;
    for (unsigned char& b : v) {
        // The top byte is taken because the low bits of a power-of-two-modulus LCG repeat with
        // short periods.
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

int main(int argc, char** argv) {
    if (!take_iterations(argc, argv)) {
        fprintf(stderr, "vz_bench: --iterations needs a positive number\n");
        return 2;
    }
    if (!make_scratch()) {
        perror("vz_bench: scratch directory");
        return 1;
    }
    // Comes after take_iterations and make_scratch, so every registration sees the iteration count
    // and the scratch path.
    register_checksum_benches();
    register_frame_benches();
    register_hex_benches();
    register_config_benches();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
