// Checksums over frame-sized buffers: the LRC every frame carries, the 16-bit sum under
// it, and the CRCs of the field-bus helpers.
#include "bench_util.h"

#include "BufHelper.h"

namespace {

// Sizes for the byte-at-a-time sums: the shortest frame, a request, a default block
// reply, the longest frame.
void frame_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(BENCH_MIN_FRAME)->Arg(BENCH_REQUEST)->Arg(BENCH_DEFAULT_REPLY)->Arg(BENCH_MAX_FRAME);
}

void bm_lrc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> buf = vz_pattern(static_cast<size_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.data());
        unsigned char v = CBufHelper::lrc(buf.data(), n);
        benchmark::DoNotOptimize(v);
    }
    vz_set_bytes(state, n);
}

void bm_sum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> buf = vz_pattern(static_cast<size_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.data());
        uint16_t v = CBufHelper::sum(buf.data(), n);
        benchmark::DoNotOptimize(v);
    }
    vz_set_bytes(state, n);
}

// crc16 and crc16x take an 8-bit length: at most 255 bytes.
void bm_crc16(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> buf = vz_pattern(static_cast<size_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.data());
        uint16_t v = CBufHelper::crc16(buf.data(), static_cast<unsigned char>(n));
        benchmark::DoNotOptimize(v);
    }
    vz_set_bytes(state, n);
}

void bm_crc16x(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> buf = vz_pattern(static_cast<size_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.data());
        uint16_t v = CBufHelper::crc16x(buf.data(), static_cast<unsigned char>(n));
        benchmark::DoNotOptimize(v);
    }
    vz_set_bytes(state, n);
}

void bm_crc32_mpeg_2(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> buf = vz_pattern(static_cast<size_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.data());
        uint32_t v = CBufHelper::crc32_mpeg_2(buf.data(), static_cast<unsigned long>(n));
        benchmark::DoNotOptimize(v);
    }
    vz_set_bytes(state, n);
}

}  // namespace

void register_checksum_benches() {
    frame_sizes(vz_register("lrc", bm_lrc));
    frame_sizes(vz_register("sum", bm_sum));
    vz_register("crc16", bm_crc16)->Arg(8)->Arg(255);
    vz_register("crc16x", bm_crc16x)->Arg(8)->Arg(255);
    frame_sizes(vz_register("crc32_mpeg_2", bm_crc32_mpeg_2));
}
