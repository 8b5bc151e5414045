// Building and checking the test frames: the work of one request or one reply in the
// root tester and the node responder, apart from the serial line.
#include "bench_util.h"

#include "frame.h"

#include <cstring>

namespace {

// Block length of a reply: the default packet size or the largest block.
void block_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(256)->Arg(FRAME_MAX_BLOCK);
}

void per_frame(benchmark::State& state, int64_t frameBytes) {
    state.SetItemsProcessed(state.iterations());
    vz_set_bytes(state, frameBytes);
}

void bm_build_size_query(benchmark::State& state) {
    unsigned char out[ROOT_TX_BUF];
    int len = 0;
    for (auto _ : state) {
        len = frame_size_query(out, 1);
        benchmark::DoNotOptimize(out);
    }
    per_frame(state, len);
}

// The root's request per block: clear the buffer, put the offset and length, seal.
void bm_build_block_request(benchmark::State& state) {
    unsigned char out[ROOT_TX_BUF];
    uint32_t offset = 0;
    int len = 0;
    for (auto _ : state) {
        memset(out, 0, sizeof out);
        len = frame_block_request(out, 1, offset, 256);
        offset += 256;
        benchmark::DoNotOptimize(out);
    }
    per_frame(state, len);
}

// The node's reply per block: clear the reply buffer, the data is copied in (as the file
// read does), seal with head and LRC.
void bm_build_block_reply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> data = vz_pattern(static_cast<size_t>(n));
    unsigned char out[NODE_TX_BUF];
    int len = 0;
    for (auto _ : state) {
        memset(out, 0, sizeof out);
        memcpy(out + FRAME_HEAD_LEN, data.data(), data.size());
        len = frame_block_reply_seal(out, 2, static_cast<uint16_t>(n));
        benchmark::DoNotOptimize(out);
    }
    per_frame(state, len);
}

// The node's check of a received block request.
void bm_check_request(benchmark::State& state) {
    unsigned char req[ROOT_TX_BUF];
    const int len = frame_block_request(req, 1, 4096, 256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(req);
        FrameCheck c = frame_check_request(req, len);
        benchmark::DoNotOptimize(c);
    }
    per_frame(state, len);
}

// The root's check of a received block reply, then reading its fields.
void bm_check_reply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> data = vz_pattern(static_cast<size_t>(n));
    unsigned char reply[ROOT_RX_BUF] = {};
    memcpy(reply + FRAME_HEAD_LEN, data.data(), data.size());
    const int len = frame_block_reply_seal(reply, 2, static_cast<uint16_t>(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply);
        FrameCheck c = frame_check_reply(reply, len);
        benchmark::DoNotOptimize(c);
    }
    if (frame_check_reply(reply, len).status != FRAME_OK) {
        state.SkipWithError("the block reply does not pass its check");
    }
    per_frame(state, len);
}

}  // namespace

void register_frame_benches() {
    vz_register("frame_size_query", bm_build_size_query);
    vz_register("frame_block_request", bm_build_block_request);
    block_sizes(vz_register("frame_block_reply", bm_build_block_reply));
    vz_register("frame_check_request", bm_check_request);
    block_sizes(vz_register("frame_check_reply", bm_check_reply));
}
