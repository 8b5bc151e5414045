// One module's configuration exchange: replies byte for byte, chunking, the
// block stored, bad commands and the faults that exercise the driver's failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimConfig.h"

namespace {

// Decodes a read reply the way the driver does: "ATCB", 4 characters, fields
// "HH HH ..." and 2 trailing characters. Returns the bytes carried.
std::vector<int> decodeRead(const std::string& reply) {
    // A reply must be longer than 10 characters: 8 for "ATCB" and the count, at least one hex
    // digit, and the 2 trailing characters.
    EXPECT_GT(reply.size(), 10u);
    EXPECT_EQ(reply.compare(0, 4, "ATCB"), 0);
    // The data starts after the 8-character header and stops before the 2 trailing characters,
    // leaving only the space-separated two-digit fields.
    const std::string data = reply.substr(8, reply.size() - 10);
    std::vector<int> bytes;
    size_t pos = 0;
    // The test is `<=`, so the last field, which has no space after it, is still read. For "0A 0B"
    // (size 5): the first field is 0..2, then pos is 3, find fails so sp becomes 5 and "0B" is
    // read, and pos 6 ends the loop.
    while (pos <= data.size()) {
        size_t sp = data.find(' ', pos);
        if (sp == std::string::npos) {
            sp = data.size();
        }
        bytes.push_back(std::stoi(data.substr(pos, sp - pos), nullptr, 16));
        pos = sp + 1;
    }
    return bytes;
}

// Builds "ATCM", the offset as two upper-case hex digits, then two digits per byte, with no
// carriage return. Only the high and low nibbles are used, so the offset and each byte must be
// 0..255. For example, offset 0x28 gives "ATCM28".
std::string writeRequest(int offset, const std::vector<int>& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "ATCM";
    s += hex[offset >> 4];
    s += hex[offset & 15];
    for (int b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The step of 7 is odd, so up to 256 consecutive values are all distinct and a byte stored at the
// wrong offset shows up. For example, pattern(3, 3) is 3, 10, 17.
std::vector<int> pattern(int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        v.push_back((from + i * 7) & 0xFF);
    }
    return v;
}

// Writes the whole block in the driver's three chunks; returns the replies.
std::vector<std::string> writeBlock(CSimConfigModule& mod, const std::vector<int>& block) {
    std::vector<std::string> replies;
    // The chunks are 0..39, 40..79 and 80..117. Together they cover the 118 bytes that the read
    // header "ATCB0076" reports.
    const int offsets[] = {0x00, 0x28, 0x50};
    const int sizes[] = {40, 40, 38};
    for (int i = 0; i < 3; ++i) {
        const std::vector<int> chunk(block.begin() + offsets[i], block.begin() + offsets[i] + sizes[i]);
        const CfgAnswer a = mod.Handle(writeRequest(offsets[i], chunk));
        EXPECT_EQ(a.kind, CfgAnswer::Write);
        // Only the third chunk, which ends at the block's end, is expected to be flagged as the
        // last one.
        EXPECT_EQ(a.lastChunk, i == 2);
        replies.push_back(a.reply ? a.text : std::string("<none>"));
    }
    return replies;
}

TEST(SimConfig, ReadReplyCarriesTheWholeBlockInOneReply) {
    CSimConfigModule mod;
    const std::vector<int> block = pattern(3, SIM_CFG_BLOCK_LEN);
    writeBlock(mod, block);
    const CfgAnswer a = mod.Handle("ATCB00FF");
    ASSERT_EQ(a.kind, CfgAnswer::Read);
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.text.compare(0, 8, "ATCB0076"), 0);
    EXPECT_EQ(a.text.substr(a.text.size() - 2), "\r\n");
    // The reply is 8 header characters, then 118 two-digit fields joined by 117 spaces (118*3-1),
    // then "\r\n": 363 characters in all.
    EXPECT_EQ(a.text.size(), 8u + 118 * 3 - 1 + 2);
    EXPECT_LE(a.text.size(), 1024u);
    EXPECT_EQ(decodeRead(a.text), block);
}

TEST(SimConfig, ChunkedReadsCoverTheBlockFromTheOffsetAsked) {
    // The second argument caps a read reply at 59 bytes, so two reads of 59 cover all 118.
    CSimConfigModule mod(CfgFault::None, 59);
    const std::vector<int> block = pattern(100, SIM_CFG_BLOCK_LEN);
    writeBlock(mod, block);
    const std::vector<int> first = decodeRead(mod.Handle("ATCB00FF").text);
    ASSERT_EQ(first.size(), 59u);
    // 0x3B is 59, so this read starts where the first one stopped.
    const std::vector<int> second = decodeRead(mod.Handle("ATCB3BFF").text);
    ASSERT_EQ(second.size(), 59u);
    std::vector<int> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(all, block);
    // Near the end a reply carries only what remains; "NN" in place of "FF" caps it.
    EXPECT_EQ(decodeRead(mod.Handle("ATCB75FF").text), std::vector<int>(block.end() - 1, block.end()));
    // A count of 04 in place of FF limits the reply to 4 bytes from offset 0.
    EXPECT_EQ(decodeRead(mod.Handle("ATCB0004").text), std::vector<int>(block.begin(), block.begin() + 4));
}

TEST(SimConfig, WriteStoresTheBytesAndAnswersAtokOnce) {
    CSimConfigModule mod;
    const std::vector<int> block = pattern(0x41, SIM_CFG_BLOCK_LEN);
    for (const std::string& r : writeBlock(mod, block)) {
        EXPECT_EQ(r, "ATOK\r");
    }
    for (int i = 0; i < SIM_CFG_BLOCK_LEN; ++i) {
        ASSERT_EQ(mod.Block()[i], block[static_cast<size_t>(i)]) << "offset " << i;
    }
    // Lower-case digits are taken too; a write in the middle is not the last chunk.
    const CfgAnswer a = mod.Handle("ATCM10abCD");
    EXPECT_TRUE(a.stored);
    EXPECT_FALSE(a.lastChunk);
    EXPECT_EQ(mod.Block()[0x10], 0xAB);
    EXPECT_EQ(mod.Block()[0x11], 0xCD);
    // BlockHex gives 3 characters per byte ("HH "), so offset 0x10 starts at character 48.
    EXPECT_EQ(mod.BlockHex().substr(0x10 * 3, 5), "AB CD");
}

TEST(SimConfig, MalformedCommandsGetTheErrorReplyAndChangeNothing) {
    // Each line is rejected for a different reason: it is too short or too long, the read offset
    // 0x76 is at or past the end, the count is zero, there is an odd number of digits or a non-hex
    // digit, a write of 4 bytes from 0x75 runs past the end, the offset is FF, the line is a bare
    // reply, or the prefix is lower case (lower-case digits after the prefix are accepted).
    const char* bad[] = {
        "AT",           "ATXX",           "ATCB",         "ATCB00",        "ATCB00FF00", "ATCB76FF",
        "ATCBG0FF",     "ATCB0000",       "ATCM",         "ATCM00",        "ATCM001",    "ATCM00ZZ",
        "ATCM7501020304", "ATCMFF00",     "ATOK",         "atcb00ff",
    };
    CSimConfigModule mod;
    for (const char* line : bad) {
        const CfgAnswer a = mod.Handle(line);
        EXPECT_EQ(a.kind, CfgAnswer::Bad) << line;
        EXPECT_EQ(a.text, "ATERR\r") << line;
        EXPECT_FALSE(a.stored) << line;
    }
    // A request cut short of its carriage return is not carried out.
    const CfgAnswer cut = mod.Handle("ATCM0011", false);
    EXPECT_EQ(cut.kind, CfgAnswer::Bad);
    // Comparing with a new module's block shows that none of the commands above changed a byte.
    EXPECT_EQ(mod.BlockHex(), CSimConfigModule().BlockHex());
}

// Each fault has the expected start of a read reply, the expected reply to each write chunk, and
// whether the written bytes end up in the block.
struct FaultCase {
    CfgFault fault;
    std::string readReplyStart;  // "" for no reply
    std::string writeReply;      // "<none>" for no reply
    bool stores;
};

TEST(SimConfig, FaultsGiveTheWrongAnswerAsked) {
    const FaultCase cases[] = {
        {CfgFault::None, "ATCB0076", "ATOK\r", true},
        {CfgFault::Silent, "", "<none>", true},
        {CfgFault::ReadShort, "ATCB\r\n", "ATOK\r", true},
        {CfgFault::ReadPrefix, "ATCX0076", "ATOK\r", true},
        {CfgFault::WriteSilent, "ATCB0076", "<none>", true},
        {CfgFault::WriteShort, "ATCB0076", "OK\r", true},
        {CfgFault::WriteLf, "ATCB0076", "ATOK\r\n", true},
        {CfgFault::WriteErr, "ATCB0076", "ATERR\r", false},
        {CfgFault::NoStore, "ATCB0076", "ATOK\r", false},
    };
    const std::vector<int> block = pattern(9, SIM_CFG_BLOCK_LEN);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(cfgFaultName(c.fault));
        CSimConfigModule mod(c.fault);
        // The read comes before any write, so only the shape of its reply is checked here.
        const CfgAnswer r = mod.Handle("ATCB00FF");
        if (c.readReplyStart.empty()) {
            EXPECT_FALSE(r.reply);
        } else {
            ASSERT_TRUE(r.reply);
            EXPECT_EQ(r.text.compare(0, c.readReplyStart.size(), c.readReplyStart), 0) << r.text;
        }
        // A short read reply must be too short to hold the 8-character header, which is what the
        // driver checks.
        if (c.fault == CfgFault::ReadShort) {
            EXPECT_LE(r.text.size(), 7u);
        }
        for (const std::string& w : writeBlock(mod, block)) {
            EXPECT_EQ(w, c.writeReply);
        }
        // One byte, at offset 5, stands for the whole write: it matches the pattern only if the
        // chunks were stored.
        EXPECT_EQ(mod.Block()[5] == block[5], c.stores);
    }
    // The Late fault does not change the reply text; it only sets the answer's late flag.
    CSimConfigModule late(CfgFault::Late);
    EXPECT_TRUE(late.Handle("ATCB00FF").late);
    EXPECT_FALSE(CSimConfigModule().Handle("ATCB00FF").late);
}

}  // namespace
