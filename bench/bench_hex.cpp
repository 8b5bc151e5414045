// Hex text conversions: bytes to hex text, hex text with blanks to bytes, hex text to a
// buffer. Sizes: a request and a default block, as a trace line would show them.
#include "bench_util.h"

#include "BufHelper.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

void hex_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(BENCH_REQUEST)->Arg(256);
}

// Bytes to "AA BB CC" text.
void bm_hex_to_ascii(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> data = vz_pattern(static_cast<size_t>(n));
    std::vector<char> out(3 * static_cast<size_t>(n) + 1);
    for (auto _ : state) {
        int len = CBufHelper::HexStr2AsciiStr(out.data(), reinterpret_cast<const char*>(data.data()), n, ' ');
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    vz_set_bytes(state, n);
}

// "AA BB CC" text to bytes; the output is cleared first, as the conversion adds into it.
void bm_ascii_to_hex(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> data = vz_pattern(static_cast<size_t>(n));
    std::string text = CBufHelper::BufToStr(data.data(), n, ' ');
    std::vector<char> out(static_cast<size_t>(n) + 2);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0);
        int len = CBufHelper::AsciiStr2HexStr(out.data(), text.c_str(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    if (memcmp(out.data(), data.data(), data.size()) != 0) {
        state.SkipWithError("AsciiStr2HexStr does not give the bytes back");
    }
    vz_set_bytes(state, n);
}

// "AABBCC" text to bytes.
void bm_buf_from_str(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> data = vz_pattern(static_cast<size_t>(n));
    std::string text = CBufHelper::BufToStr(data.data(), n, '\0');
    std::vector<unsigned char> out(static_cast<size_t>(n));
    for (auto _ : state) {
        int len = CBufHelper::BufFromStr(out.data(), text.c_str(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != data) {
        state.SkipWithError("BufFromStr does not give the bytes back");
    }
    vz_set_bytes(state, n);
}

}  // namespace

void register_hex_benches() {
    hex_sizes(vz_register("HexStr2AsciiStr", bm_hex_to_ascii));
    hex_sizes(vz_register("AsciiStr2HexStr", bm_ascii_to_hex));
    hex_sizes(vz_register("BufFromStr", bm_buf_from_str));
}
