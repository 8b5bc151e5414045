// Module configuration file: single-value lines, packet-template lines and their limits.
#include "lora_corvex2_x.h"
#include "trace.h"
#include "tqLog.h"

#include <cstring>
#include <map>

namespace {

using vzt::TraceDirTest;

// The fixture copies a driver's configuration block into a vector so whole blocks can be compared
// with EXPECT_EQ.
class CfgFileTest : public TraceDirTest {
protected:
    std::vector<unsigned char> block(const Clora_corvex2_x& lora) const {
        return std::vector<unsigned char>(lora.cfgBlock(), lora.cfgBlock() + LORA_CFG_BLOCK_SIZE);
    }
    // Builds the expected block: all LORA_CFG_BLOCK_SIZE bytes are zero except the listed offsets.
    static std::vector<unsigned char> zeroBlockWith(const std::map<int, unsigned char>& bytes) {
        std::vector<unsigned char> b(LORA_CFG_BLOCK_SIZE, 0);
        for (const auto& kv : bytes) {
            b[static_cast<size_t>(kv.first)] = kv.second;
        }
        return b;
    }
};

// Builds a brace list of count consecutive values from first, so hex_list(3, 0x10) gives
// "{0x10,0x11,0x12}".
std::string hex_list(int count, int first) {
    std::string s = "{";
    for (int i = 0; i < count; ++i) {
        char num[16];
        snprintf(num, sizeof num, "%s0x%02X", i > 0 ? "," : "", first + i);
        s += num;
    }
    return s + "}";
}

struct CfgCase {
    const char* name;
    std::string content;
    std::map<int, unsigned char> expected;  // every other byte stays 0
    std::vector<std::string> logged;        // messages that must be in the trace
    std::vector<std::string> notLogged;     // messages that must not be
};

TEST_F(CfgFileTest, LinesOfTheFile) {
    // For the overlong lists, only the template's own bytes are expected: 15 bytes from 31 and 23
    // bytes from 95.
    std::map<int, unsigned char> ack20, probe30;
    for (int i = 0; i < 15; ++i) {
        ack20[31 + i] = static_cast<unsigned char>(0x10 + i);
    }
    for (int i = 0; i < 23; ++i) {
        probe30[95 + i] = static_cast<unsigned char>(0x40 + i);
    }
    const std::string longKey(300, 'K');
    const std::string longFirst(200, 'f');
    // Each case loads one file into a fresh driver. In the trailing-comma case the first line
    // stores 5 at 63 to 66 and the second stores 1, 2 and 0 at 63 to 65, leaving 66 at 5. For the
    // overlong lists the trace must hold the number just past the template (0x1F or 0x57) but not
    // the one after it.
    const CfgCase cases[] = {
        {"values are hexadecimal",
         "cfg CFG_POWERON_DELAY 10\n",
         {{24, 0x10}},
         {"cfg CFG_POWERON_DELAY 10\n\n", "szparam2:CFG_POWERON_DELAY szparam3:10\n"},
         {}},
        {"value cut to 8 bits", "cfg CFG_FLAG0 0x1FF\n", {{0, 0xFF}}, {"szparam2:CFG_FLAG0 szparam3:1FF\n"}, {}},
        {"packet template leaves its length byte alone",
         "cfg CFG_PKT_SENT {0x01,0x02,0x03}\n",
         {{79, 1}, {80, 2}, {81, 3}},
         {"szparam2:CFG_PKT_SENT\n", "1 \n", "2 \n", "3 \n"},
         {}},
        {"20 numbers for a 15-byte template", "cfg CFG_PKT_ACK " + hex_list(20, 0x10) + "\n", ack20, {"1F \n"}, {"20 \n"}},
        {"30 numbers for the 23-byte probe template", "cfg CFG_PKT_PROBE " + hex_list(30, 0x40) + "\n", probe30,
         {"57 \n"}, {"58 \n"}},
        {"trailing comma stores one extra 0",
         "cfg CFG_PKT_WAKE {5,5,5,5}\ncfg CFG_PKT_WAKE {1,2,}\n",
         {{63, 1}, {64, 2}, {65, 0}, {66, 5}},
         {},
         {}},
        {"packet key in a remark makes a packet line without a list",
         "cfg CFG_FLAG1 7 see CFG_PKT_ACK\n",
         {},
         {"szparam2:CFG_FLAG1\n"},
         {"szparam2:CFG_FLAG1 szparam3:7\n"}},
        {"remark", "# remark 42\n", {}, {"szparam2:remark szparam3:42\n", "unKnow:remark szparam3:42\n"}, {}},
        {"unknown key", "cfg CFG_BOGUS 5\n", {}, {"unKnow:CFG_BOGUS szparam3:5\n"}, {}},
        {"packet line under an unknown key", "CFG_PKT_ACK {1,2}\n", {}, {"unKnow:{1,2} szparam3:1\n", "unKnow:{1,2} szparam3:2\n"}, {}},
        {"key given twice takes its last value", "a CFG_MAC3 11\nb CFG_MAC3 22\n", {{15, 0x22}}, {}, {}},
        {"lines with fewer than three words set nothing",
         "cfg CFG_FLAG2 33\n\ncfg CFG_FLAG3\n   \ncfg\nCFG_PKT_EMPTY\n",
         {{2, 0x33}},
         {"szparam2:CFG_FLAG2 szparam3:33\n"},
         {"szparam2:CFG_FLAG3 szparam3:33\n", "szparam2:CFG_PKT_EMPTY\n", "unKnow:CFG_FLAG2 szparam3:33\n"}},
        {"known key without a hex value sets nothing", "cfg CFG_FLAG0 zz\n", {}, {"szparam2:CFG_FLAG0 szparam3:0\n"}, {}},
        {"overlong first word is cut, the key still counts",
         longFirst + " CFG_NET_ID1 0x5A\n",
         {{19, 0x5A}},
         {"szparam2:CFG_NET_ID1 szparam3:5A\n"},
         {}},
        {"overlong key is cut to 127 characters and is unknown",
         "cfg CFG_FLAG0" + longKey + " 1\n",
         {},
         {"unKnow:" + ("CFG_FLAG0" + longKey).substr(0, 127) + " szparam3:1\n"},
         {}},
        {"overlong packet key is cut and stores nothing",
         "cfg CFG_PKT_ACK" + longKey + " {7}\n",
         {},
         {"szparam2:" + ("CFG_PKT_ACK" + longKey).substr(0, 127) + "\n"},
         {}},
        {"no recognised lines", "hello\n\nthis is not a configuration\n", {}, {}, {}},
    };
    for (const CfgCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace is emptied before each case so count sees only that case's messages. ENOENT is
        // accepted when no log has been written yet.
        ASSERT_TRUE(::truncate(filename, 0) == 0 || errno == ENOENT);
        // A new driver per case starts from an all-zero block, which zeroBlockWith relies on.
        Clora_corvex2_x lora;
        // Every case writes the same file name, replacing the previous case's content.
        EXPECT_EQ(lora.loadCfgini(writeFile("Cfg_lora_r.ini", c.content)), 0);
        EXPECT_EQ(block(lora), zeroBlockWith(c.expected));
        for (const std::string& m : c.logged) {
            EXPECT_GE(count(m), 1) << testing::PrintToString(m);
        }
        for (const std::string& m : c.notLogged) {
            EXPECT_EQ(count(m), 0) << testing::PrintToString(m);
        }
    }
}

// Every key lands at its own offset; the file overwrites only what it names.
TEST_F(CfgFileTest, EveryKeyHasItsOffset) {
    // These are the single-value keys with their offsets. The length bytes at 30, 46, 62, 78 and
    // 94 each sit just before a packet template.
    const std::pair<const char*, int> single[] = {
        {"CFG_FLAG0", 0},          {"CFG_FLAG1", 1},         {"CFG_FLAG2", 2},         {"CFG_FLAG3", 3},
        {"CFG_CHN_BAUD", 4},       {"CFG_UART_LEN", 5},      {"CFG_UART_START", 6},    {"CFG_UART_END", 7},
        {"CFG_ADD_OFF_DES", 8},    {"CFG_ADD_OFF_SRC", 9},   {"CFG_LEN_OFF", 10},      {"CFG_LEN_AMEND", 11},
        {"CFG_MAC0", 12},          {"CFG_MAC1", 13},         {"CFG_MAC2", 14},         {"CFG_MAC3", 15},
        {"CFG_MAC4", 16},          {"CFG_MAC5", 17},         {"CFG_NET_ID0", 18},      {"CFG_NET_ID1", 19},
        {"CFG_NET_ID2", 20},       {"CFG_AFFIX_START", 21},  {"CFG_WILD_BC", 22},      {"CFG_WILD_MC", 23},
        {"CFG_POWERON_DELAY", 24}, {"CFG_RESP_TIMEOUT", 25}, {"CFG_SLEEP_ASYNC", 26},  {"CFG_SLEEP_SYNC", 27},
        {"CFG_SLEEP_AUTO", 28},    {"CFG_INFO_OFF", 29},     {"CFG_LEN_ACK", 30},      {"CFG_LEN_EMPTY", 46},
        {"CFG_LEN_WAKE", 62},      {"CFG_LEN_SENT", 78},     {"CFG_LEN_PROBE", 94},
    };
    // The templates fill 31 to 117 with no gap: four of 15 bytes and the 23-byte probe, which ends
    // at byte 117.
    const struct {
        const char* key;
        int offset;
        int size;
    } packets[] = {{"CFG_PKT_ACK", 31, 15},
                   {"CFG_PKT_EMPTY", 47, 15},
                   {"CFG_PKT_WAKE", 63, 15},
                   {"CFG_PKT_SENT", 79, 15},
                   {"CFG_PKT_PROBE", 95, 23}};
    std::string text;
    std::vector<unsigned char> expected(LORA_CFG_BLOCK_SIZE, 0);
    for (const auto& k : single) {
        char line[64];
        // A tab separator, a double space, lowercase hex without 0x and a CRLF ending must all be
        // accepted. CFG_MAC0 gives "set\tCFG_MAC0  8c\r\n" and byte 12 = 0x8C.
        snprintf(line, sizeof line, "set\t%s  %x\r\n", k.first, 0x80 + k.second);
        text += line;
        expected[static_cast<size_t>(k.second)] = static_cast<unsigned char>(0x80 + k.second);
    }
    for (const auto& p : packets) {
        // Each template byte holds its own offset, so CFG_PKT_ACK's list starts at 0x1F (31).
        text += std::string("pkt ") + p.key + " " + hex_list(p.size, p.offset) + "\n";
        for (int i = 0; i < p.size; ++i) {
            expected[static_cast<size_t>(p.offset + i)] = static_cast<unsigned char>(p.offset + i);
        }
    }
    Clora_corvex2_x lora;
    ASSERT_EQ(lora.loadCfgini(writeFile("all.ini", text)), 0);
    EXPECT_EQ(block(lora), expected);

    // A second file changes only what it names.
    ASSERT_EQ(lora.loadCfgini(writeFile("some.ini", "x CFG_MAC0 1\nx CFG_PKT_PROBE {0xAA}\n")), 0);
    // The one-number probe list changes only byte 95, and the other 22 probe bytes keep their
    // values.
    expected[12] = 0x01;
    expected[95] = 0xAA;
    EXPECT_EQ(block(lora), expected);
}

TEST_F(CfgFileTest, MissingFileFailsAndLeavesBlock) {
    Clora_corvex2_x lora;
    ASSERT_EQ(lora.loadCfgini(writeFile("a.ini", "x CFG_FLAG0 5\n")), 0);
    const std::string missing = dir / "nosuch.ini";
    // A failed open must return -1, log once and keep the block from the earlier load.
    EXPECT_EQ(lora.loadCfgini(missing), -1);
    EXPECT_EQ(count("fopen " + missing + " error!\n"), 1);
    EXPECT_EQ(block(lora), zeroBlockWith({{0, 5}}));
}

// A line longer than the reading buffer is read in pieces, each taken as a line of its own.
TEST_F(CfgFileTest, OverlongLineIsReadInPieces) {
    // 1020 spaces make "x y" plus the pad 1023 characters, so the first piece holds only two words
    // and sets nothing. The second piece, "z CFG_FLAG1 7", sets byte 1.
    const std::string pad(1023 - 3, ' ');
    const std::string text = "x y" + pad + "z CFG_FLAG1 7\n";  // the piece break falls before "z"
    Clora_corvex2_x lora;
    ASSERT_EQ(lora.loadCfgini(writeFile("long.ini", text)), 0);
    EXPECT_EQ(block(lora), zeroBlockWith({{1, 7}}));
}

}  // namespace
