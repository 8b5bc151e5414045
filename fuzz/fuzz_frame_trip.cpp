// Frames there and back: each request and reply built by the frame builders (protocol/frame)
// from any field values is accepted by the other side's check with the fields it was built
// from; the same frame with one byte changed, cut short or with a byte more is refused.
//
// Input: a kind byte (modulo 6: size query, block request, end request, size reply, end
// reply, block reply), the address, then the fields: offset (4 bytes) and length (2) of a
// block request, the size (4) of a size or end reply, the count (2, up to 1023) of a block
// reply followed by its data (what the input holds, zeros past it); then one byte that is
// added to the changed byte, and the positions changed in a frame longer than 64 bytes (all
// of them in a shorter one).
#include <cstring>
#include <vector>

#include "frame.h"
#include "fuzz_util.h"

namespace {

const size_t kEveryPositionUpTo = 64;
const size_t kPositionsPicked = 8;

// The input read field by field; past its end every byte is 0.
struct Fields {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    uint32_t dword() { return static_cast<uint32_t>(word()) << 16 | word(); }
};

enum Kind { SIZE_QUERY, BLOCK_REQUEST, END_REQUEST, SIZE_REPLY, END_REPLY, BLOCK_REPLY, KINDS };

struct Built {
    bool request = false;
    unsigned char cmd = 0;
    std::vector<unsigned char> frame;  // exactly the frame's bytes
};

// A buffer of exactly `len` bytes, so that a builder that writes past its frame is caught.
std::vector<unsigned char> exact(int len) {
    FUZZ_CHECK(len >= FRAME_OVERHEAD && len <= FRAME_MAX_LEN);
    return std::vector<unsigned char>(static_cast<size_t>(len), 0xA5);
}

void build_request(Kind kind, unsigned char addr, Fields& in, Built& b) {
    b.request = true;
    if (kind == BLOCK_REQUEST) {
        const uint32_t offset = in.dword();
        const uint16_t datLen = in.word();
        b.frame = exact(FRAME_OVERHEAD + BLOCK_REQUEST_PAYLOAD);
        FUZZ_CHECK(frame_block_request(b.frame.data(), addr, offset, datLen) == static_cast<int>(b.frame.size()));
        FUZZ_CHECK(frame_block_offset(b.frame.data()) == offset && frame_block_datlen(b.frame.data()) == datLen);
        b.cmd = CMD_DATA_BLOCK;
        return;
    }
    b.frame = exact(FRAME_OVERHEAD);
    const int n = kind == SIZE_QUERY ? frame_size_query(b.frame.data(), addr) : frame_end_request(b.frame.data(), addr);
    FUZZ_CHECK(n == FRAME_OVERHEAD);
    b.cmd = kind == SIZE_QUERY ? CMD_START_QUEST : CMD_END_QUEST;
}

void build_block_reply(unsigned char addr, Fields& in, Built& b) {
    const uint16_t n = static_cast<uint16_t>(in.word() % (FRAME_MAX_LEN + 1));
    std::vector<unsigned char> data(n);
    for (unsigned char& d : data) {
        d = in.byte();
    }
    if (n > FRAME_MAX_BLOCK) {
        std::vector<unsigned char> out = exact(FRAME_MAX_LEN);
        const std::vector<unsigned char> before = out;
        FUZZ_CHECK(frame_block_reply_seal(out.data(), addr, n) == -1 && out == before);
        return;
    }
    b.frame = exact(FRAME_OVERHEAD + n);
    if (n > 0) {
        memcpy(b.frame.data() + FRAME_HEAD_LEN, data.data(), n);
    }
    FUZZ_CHECK(frame_block_reply_seal(b.frame.data(), addr, n) == FRAME_OVERHEAD + n);
    FUZZ_CHECK(n == 0 || memcmp(b.frame.data() + FRAME_HEAD_LEN, data.data(), n) == 0);
    b.cmd = CMD_DATA_BLOCK;
}

void build_reply(Kind kind, unsigned char addr, Fields& in, Built& b) {
    if (kind == BLOCK_REPLY) {
        build_block_reply(addr, in, b);
        return;
    }
    const uint32_t size = in.dword();
    b.frame = exact(FRAME_OVERHEAD + SIZE_REPLY_PAYLOAD);
    const int n = kind == SIZE_REPLY ? frame_size_reply(b.frame.data(), addr, size)
                                     : frame_end_reply(b.frame.data(), addr, size);
    FUZZ_CHECK(n == static_cast<int>(b.frame.size()) && frame_size_value(b.frame.data()) == size);
    b.cmd = kind == SIZE_REPLY ? CMD_START_QUEST : CMD_END_QUEST;
}

FrameCheck check(const Built& b, const std::vector<unsigned char>& bytes) {
    const int n = static_cast<int>(bytes.size());
    return b.request ? frame_check_request(bytes.data(), n) : frame_check_reply(bytes.data(), n);
}

void check_changed(const Built& b, size_t at, uint8_t delta) {
    std::vector<unsigned char> bad = b.frame;
    bad[at] = static_cast<unsigned char>(bad[at] + delta);
    FUZZ_CHECK(check(b, bad).status != FRAME_OK);
}

void check_refusals(const Built& b, Fields& in) {
    const uint8_t delta = static_cast<uint8_t>(in.byte() | 1);  // never 0: the byte changes
    const size_t len = b.frame.size();
    if (len <= kEveryPositionUpTo) {
        for (size_t at = 0; at < len; ++at) {
            check_changed(b, at, delta);
        }
    } else {
        for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, len - 1}) {
            check_changed(b, at, delta);
        }
        for (size_t i = 0; i < kPositionsPicked; ++i) {
            check_changed(b, in.word() % len, delta);
        }
    }
    std::vector<unsigned char> cut(b.frame.begin(), b.frame.end() - 1 - in.byte() % len);
    FUZZ_CHECK(check(b, cut).status != FRAME_OK);
    std::vector<unsigned char> longer = b.frame;
    longer.push_back(in.byte());
    FUZZ_CHECK(check(b, longer).status != FRAME_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fields in{data, size};
    const Kind kind = static_cast<Kind>(in.byte() % KINDS);
    const unsigned char addr = in.byte();
    Built b;
    if (kind <= END_REQUEST) {
        build_request(kind, addr, in, b);
    } else {
        build_reply(kind, addr, in, b);
    }
    if (b.frame.empty()) {
        return 0;  // a block reply too long to build
    }
    const FrameCheck c = check(b, b.frame);
    FUZZ_CHECK(c.status == FRAME_OK && c.cmd == b.cmd && c.len + FRAME_OVERHEAD == static_cast<int>(b.frame.size()));
    FUZZ_CHECK(b.frame[0] == addr);
    check_refusals(b, in);
    return 0;
}
