// Building and checking test frames, as tables of cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "frame.h"

namespace {

using vzt::Bytes;
using vzt::hex;
using vzt::to_hex;

// Fill byte for the build buffers: any byte still equal to it after a build was never written.
const unsigned char kStale = 0xEE;

// Test names from the legends: "size query from address 1" -> "size_query_from_address_1".
template <class Case>
std::string legend_name(const ::testing::TestParamInfo<Case>& info) {
    // Every character that is not a letter or digit becomes '_', so "block request, 256 bytes at
    // 256" gives "block_request__256_bytes_at_256", with the comma and the space each turned into
    // one underscore.
    std::string name;
    for (const char* p = info.param.legend; *p; ++p) {
        // The cast keeps std::isalnum away from negative char values, which it does not accept.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// Each PrintTo below forwards here, so gtest shows a failing parameter by its legend instead of
// dumping its raw fields.
template <class Case>
void PrintLegend(const Case& c, std::ostream* os) {
    *os << c.legend;
}

// ---- building -------------------------------------------------------------------------

struct BuildCase {
    const char* legend;
    // Writes one frame at out and returns its length in bytes; a refused build returns -1, as
    // BlockReplyRefusesMoreThanTheLimit shows.
    int (*build)(unsigned char* out);
    const char* expected;
    // Chooses whether PassesItsOwnCheck runs frame_check_request or frame_check_reply.
    bool isRequest;
};

// In the expected frames the last byte brings the sum of all bytes to 0 mod 256: for "01 0B 00 00
// F4", 01+0B = 0C and 0C+F4 = 100. A block request carries its 4-byte offset and then its 2-byte
// length, both big-endian.
const BuildCase kBuildCases[] = {
    {"size query from address 1", [](unsigned char* o) { return frame_size_query(o, 1); }, "01 0B 00 00 F4", true},
    {"block request, 256 bytes at 256",
     [](unsigned char* o) { return frame_block_request(o, 1, 256, 256); },
     "01 0C 00 06 00 00 01 00 01 00 EB", true},
    {"block request, largest offset and length",
     [](unsigned char* o) { return frame_block_request(o, 0x7F, 0xFFFFFFFFu, 0xFFFF); },
     "7F 0C 00 06 FF FF FF FF FF FF 75", true},
    {"end request from address 1", [](unsigned char* o) { return frame_end_request(o, 1); }, "01 0D 00 00 F2", true},
    {"size reply, 3000 bytes, address 2",
     [](unsigned char* o) { return frame_size_reply(o, 2, 3000); },
     "02 0B 00 04 00 00 0B B8 2C", false},
    {"size reply, empty file", [](unsigned char* o) { return frame_size_reply(o, 1, 0); }, "01 0B 00 04 00 00 00 00 F0",
     false},
    {"end reply after a failed measurement",
     [](unsigned char* o) { return frame_end_reply(o, 0xFF, 0xFFFFFFFFu); },
     "FF 0D 00 04 FF FF FF FF F4", false},
    {"block reply of three bytes",
     [](unsigned char* o) {
         // The seal fills only the 4 header bytes and the LRC around a payload that is already in
         // place from offset 4, so the payload is written first.
         o[4] = 0xAA;
         o[5] = 0xBB;
         o[6] = 0xCC;
         return frame_block_reply_seal(o, 1, 3);
     },
     "01 0C 00 03 AA BB CC BF", false},
    {"block reply of no bytes", [](unsigned char* o) { return frame_block_reply_seal(o, 1, 0); }, "01 0C 00 00 F3",
     false},
};

void PrintTo(const BuildCase& c, std::ostream* os) { PrintLegend(c, os); }

class FrameBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(FrameBuild, BytesExactAndNothingBeyond) {
    const BuildCase& c = GetParam();
    const Bytes want = hex(c.expected);
    // One byte more than FRAME_MAX_LEN, so buf[n] can still be read after the longest frame.
    std::vector<unsigned char> buf(FRAME_MAX_LEN + 1, kStale);
    const int n = c.build(buf.data());
    ASSERT_EQ(n, static_cast<int>(want.size())) << c.legend;
    EXPECT_EQ(to_hex(buf.data(), n), c.expected) << c.legend;
    EXPECT_EQ(buf[n], kStale) << c.legend << ": wrote past the frame";
}

TEST_P(FrameBuild, PassesItsOwnCheck) {
    const BuildCase& c = GetParam();
    std::vector<unsigned char> buf(FRAME_MAX_LEN + 1, 0);
    const int n = c.build(buf.data());
    // The length field plus FRAME_OVERHEAD must equal the bytes built: a size query is 0 + 5 = 5
    // bytes.
    const FrameCheck k = c.isRequest ? frame_check_request(buf.data(), n) : frame_check_reply(buf.data(), n);
    EXPECT_EQ(k.status, FRAME_OK) << c.legend;
    EXPECT_EQ(k.cmd, buf[1]);
    EXPECT_EQ(k.len + FRAME_OVERHEAD, n);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameBuild, ::testing::ValuesIn(kBuildCases), legend_name<BuildCase>);

// Only the first 5 or 9 bytes are compared. The zero bytes of the length and size fields must have
// been written over the stale fill.
TEST(FrameBuild, SizeFramesClearStaleBytes) {
    // A sender clears its frame before filling it: nothing of an earlier frame survives.
    std::vector<unsigned char> buf(16, kStale);
    ASSERT_EQ(frame_size_query(buf.data(), 1), 5);
    EXPECT_EQ(to_hex(buf.data(), 5), "01 0B 00 00 F4");
    std::fill(buf.begin(), buf.end(), kStale);
    ASSERT_EQ(frame_size_reply(buf.data(), 1, 0), 9);
    EXPECT_EQ(to_hex(buf.data(), 9), "01 0B 00 04 00 00 00 00 F0");
}

// One byte over the limit returns -1 and leaves even buf[0] untouched; exactly the limit fills
// FRAME_MAX_LEN bytes, which then pass the reply check.
TEST(FrameBuild, BlockReplyRefusesMoreThanTheLimit) {
    std::vector<unsigned char> buf(FRAME_MAX_LEN + 8, kStale);
    EXPECT_EQ(frame_block_reply_seal(buf.data(), 1, FRAME_MAX_BLOCK + 1), -1);
    EXPECT_EQ(buf[0], kStale);
    EXPECT_EQ(frame_block_reply_seal(buf.data(), 1, FRAME_MAX_BLOCK), FRAME_MAX_LEN);
    EXPECT_EQ(frame_check_reply(buf.data(), FRAME_MAX_LEN).status, FRAME_OK);
}

// The fields are read from fixed offsets without checking the frame, so the 00 LRC byte here does
// not matter: offset = bytes 4 to 7, length = bytes 8 and 9.
TEST(FrameFields, ReadBigEndian) {
    const Bytes req = hex("01 0C 00 06 12 34 56 78 03 FA 00");
    EXPECT_EQ(frame_block_offset(req.data()), 0x12345678u);
    EXPECT_EQ(frame_block_datlen(req.data()), 0x03FA);
    const Bytes rep = hex("01 0B 00 04 FF FF FF FE 00");
    EXPECT_EQ(frame_size_value(rep.data()), 0xFFFFFFFEu);
}

// ---- checking -------------------------------------------------------------------------

struct CheckCase {
    const char* legend;
    const char* bytes;
    // A value of -1 is replaced by the byte count of the hex string before the check.
    int iread;  // -1: all the bytes
    FrameStatus status;
    int cmd;  // -1: not looked at
    int len;  // -1: not looked at
};

void PrintTo(const CheckCase& c, std::ostream* os) { PrintLegend(c, os); }

void run_check(const CheckCase& c, FrameCheck (*check)(const unsigned char*, int)) {
    Bytes b = hex(c.bytes);
    const int iread = c.iread < 0 ? static_cast<int>(b.size()) : c.iread;
    // The added zero byte lies outside iread, so it also tests that the checker ignores bytes
    // beyond what was read.
    b.resize(b.size() + 1);  // never empty, so data() is valid for iread 0
    const FrameCheck k = check(b.data(), iread);
    EXPECT_EQ(k.status, c.status) << c.legend;
    if (c.cmd >= 0) {
        EXPECT_EQ(k.cmd, c.cmd) << c.legend;
    }
    if (c.len >= 0) {
        EXPECT_EQ(k.len, c.len) << c.legend;
    }
}

// The stray 07 fails the LRC because the first five bytes already sum to 0, giving an expected LRC
// of 00. A stray 00 or a whole second frame keeps the sum at 0, so only the length check catches
// them. "0B 00 00 F5" passes its LRC (0B+F5 = 100) but reads command 00. A block request needs a
// length field of exactly 6, while a size query accepts a length field that matches its bytes.
const CheckCase kRequestCases[] = {
    {"nothing read", "", 0, FRAME_EMPTY, -1, -1},
    {"read failed", "", -1, FRAME_EMPTY, -1, -1},
    {"a single byte is compared with the LRC of no bytes", "05", -1, FRAME_BAD_LRC, 0, 0},
    {"size query", "01 0B 00 00 F4", -1, FRAME_OK, 0x0B, 0},
    {"block request", "01 0C 00 06 00 00 01 00 01 00 EB", -1, FRAME_OK, 0x0C, 6},
    {"end request", "01 0D 00 00 F2", -1, FRAME_OK, 0x0D, 0},
    {"any address byte is accepted", "FF 0B 00 00 F6", -1, FRAME_OK, 0x0B, 0},
    {"wrong LRC", "01 0B 00 00 F5", -1, FRAME_BAD_LRC, 0x0B, 0},
    {"wrong LRC although the length field is right", "01 0C 00 06 00 00 01 00 01 00 EC", -1, FRAME_BAD_LRC, 0x0C,
     6},
    {"unknown command 14", "01 0E 00 00 F1", -1, FRAME_UNKNOWN_CMD, 0x0E, 0},
    {"unknown command 0", "01 00 00 00 FF", -1, FRAME_UNKNOWN_CMD, 0x00, 0},
    {"size query with a length field beyond the bytes read", "01 0B 00 01 F3", -1, FRAME_BAD_LEN, 0x0B, 1},
    {"length field 0xFFFB would wrap in 16 bits", "01 0B FF FB FA", -1, FRAME_BAD_LEN, 0x0B, 0xFFFB},
    {"length field 0xFFFF", "01 0D FF FF F4", -1, FRAME_BAD_LEN, 0x0D, 0xFFFF},
    {"truncated block request whose last byte happens to match", "01 0C 00 06 00 00 01 00 EC", -1, FRAME_BAD_LEN,
     0x0C, 6},
    {"block request with length field 0", "01 0C 00 00 F3", -1, FRAME_BAD_LEN, 0x0C, 0},
    {"block request with length field 5", "01 0C 00 05 00 00 00 00 00 EE", -1, FRAME_BAD_LEN, 0x0C, 5},
    {"size query carrying a payload byte", "01 0B 00 01 55 9E", -1, FRAME_OK, 0x0B, 1},
    {"two requests in one read are refused", "01 0B 00 00 F4 01 0D 00 00 F2", -1, FRAME_BAD_LEN, 0x0B, 0},
    {"request followed by a stray byte", "01 0B 00 00 F4 07", -1, FRAME_BAD_LRC, 0x0B, 0},
    {"request followed by a stray zero byte", "01 0B 00 00 F4 00", -1, FRAME_BAD_LEN, 0x0B, 0},
    {"a frame shifted by a lost leading 0x00", "0B 00 00 F5", -1, FRAME_UNKNOWN_CMD, 0x00, -1},
};

class RequestCheck : public ::testing::TestWithParam<CheckCase> {};
TEST_P(RequestCheck, Status) { run_check(GetParam(), frame_check_request); }
INSTANTIATE_TEST_SUITE_P(Frames, RequestCheck, ::testing::ValuesIn(kRequestCases), legend_name<CheckCase>);

// Unlike requests, fewer than 5 bytes count as nothing read. A size reply needs a length of 4,
// while an end reply accepts 0 or 4.
const CheckCase kReplyCases[] = {
    {"nothing read", "", 0, FRAME_EMPTY, -1, -1},
    {"four bytes are no reply", "01 0C 00 00", -1, FRAME_EMPTY, -1, -1},
    {"four bytes of a longer frame are no reply", "01 0B 00 04 00 00 00 00 F0", 4, FRAME_EMPTY, -1, -1},
    {"size reply", "02 0B 00 04 00 00 0B B8 2C", -1, FRAME_OK, 0x0B, 4},
    {"block reply", "01 0C 00 03 AA BB CC BF", -1, FRAME_OK, 0x0C, 3},
    {"empty block reply", "01 0C 00 00 F3", -1, FRAME_OK, 0x0C, 0},
    {"end reply", "01 0D 00 04 00 00 0B B8 2B", -1, FRAME_OK, 0x0D, 4},
    {"end reply whose length field does not fit its bytes", "01 0D 01 00 F1", -1, FRAME_BAD_LEN, 0x0D, 0x100},
    {"end reply without payload", "01 0D 00 00 F2", -1, FRAME_OK, 0x0D, 0},
    {"two block replies in one read are refused", "01 0C 00 01 AA 48 01 0C 00 01 BB 37", -1, FRAME_BAD_LEN, 0x0C, 1},
    {"block reply and size reply in one read", "01 0C 00 01 AA 48 02 0B 00 04 00 00 0B B8 2C", -1, FRAME_BAD_LEN,
     0x0C, 1},
    {"reply followed by a stray zero byte", "01 0C 00 03 AA BB CC BF 00", -1, FRAME_BAD_LEN, 0x0C, 3},
    {"wrong LRC", "02 0B 00 04 00 00 0B B8 2D", -1, FRAME_BAD_LRC, 0x0B, 4},
    {"bytes after a correct reply", "01 0C 00 03 AA BB CC BF 05", -1, FRAME_BAD_LRC, 0x0C, 3},
    {"unknown command", "01 0A 00 00 F5", -1, FRAME_UNKNOWN_CMD, 0x0A, 0},
    {"block reply longer than the bytes read", "01 0C 00 03 AA BB 8B", -1, FRAME_BAD_LEN, 0x0C, 3},
    {"block reply length field would wrap in 16 bits", "01 0C FF FB F9", -1, FRAME_BAD_LEN, 0x0C, 0xFFFB},
    {"size reply without a size", "01 0B 00 00 F4", -1, FRAME_BAD_LEN, 0x0B, 0},
    {"size reply with a three-byte size", "01 0B 00 03 00 00 01 F0", -1, FRAME_BAD_LEN, 0x0B, 3},
};

class ReplyCheck : public ::testing::TestWithParam<CheckCase> {};
TEST_P(ReplyCheck, Status) { run_check(GetParam(), frame_check_reply); }
INSTANTIATE_TEST_SUITE_P(Frames, ReplyCheck, ::testing::ValuesIn(kReplyCases), legend_name<CheckCase>);

// lrc is the value computed from the bytes before the last one, and last is the byte actually
// received.
TEST(FrameCheck, LrcMismatchReportsBothBytes) {
    const Bytes b = hex("01 0B 00 00 F5");
    const FrameCheck k = frame_check_request(b.data(), 5);
    EXPECT_EQ(k.status, FRAME_BAD_LRC);
    EXPECT_EQ(k.lrc, 0xF4);
    EXPECT_EQ(k.last, 0xF5);
}

// With iread 1 only the 00 byte counts. The LRC of no bytes is 00, so the LRC matches, and the
// command and length report 0 rather than the old 0B and 0004; the status then comes from command
// 0.
TEST(FrameCheck, ReadsNothingPastTheBytesRead) {
    // Only one byte was read into a buffer that still holds an old frame: the old bytes
    // must not be taken for the command or the length field.
    const Bytes b = hex("00 0B 00 04");
    const FrameCheck k = frame_check_request(b.data(), 1);
    EXPECT_EQ(k.status, FRAME_UNKNOWN_CMD);
    EXPECT_EQ(k.cmd, 0);
    EXPECT_EQ(k.len, 0);
}

}  // namespace
