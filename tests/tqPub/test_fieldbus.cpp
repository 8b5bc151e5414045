// Field-bus frame helpers: CRCs, Modbus RTU/ASCII, YD/T 1363.3 frames, charset conversion.
#include "BufHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two hex digits at each step of three, so "01 03" gives {0x01, 0x03}: i=0 reads "01", i=3
// reads "03", and i=6 stops the loop. Whatever character sits between the pairs is skipped
// unchecked. A lone final digit is ignored because the loop needs i + 1 < size.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A text in a heap block of exactly its own size (no terminating NUL), so that any read
// beyond it is caught by the address sanitizer.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// --- CRCs -----------------------------------------------------------------------------------

TEST(FieldBusCrc, CheckValuesAndEmptyInput) {
    // Each case holds one input and the expected result of the three CRC routines. The empty input
    // fixes the value each routine returns when it processes no byte: 0xFFFF, 0x0000 and
    // 0xFFFFFFFF.
    struct Case {
        std::string data;
        uint16_t crc16, crc16x;
        uint32_t crc32;
    } cases[] = {
        {"123456789", 0x4B37, 0x31C3, 0x0376E6E7u},
        {"", 0xFFFF, 0x0000, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Bytes b = bytes_of(c.data);
        unsigned char none = 0;
        // For the empty case, data() of an empty vector may be null, so the address of a local
        // byte is passed instead and the length stays 0.
        unsigned char* p = b.empty() ? &none : b.data();
        // The length is cast to unsigned char for crc16 and crc16x. The longest input here is 9
        // bytes, so the cast loses nothing.
        EXPECT_EQ(c.crc16, CBufHelper::crc16(p, static_cast<unsigned char>(b.size()))) << c.data;
        EXPECT_EQ(c.crc16x, CBufHelper::crc16x(p, static_cast<unsigned char>(b.size()))) << c.data;
        EXPECT_EQ(c.crc32, CBufHelper::crc32_mpeg_2(p, b.size())) << c.data;
    }
}

// The two 0xFF bytes after the six counted bytes would change the result if either routine read
// past len.
TEST(FieldBusCrc, Crc16CoversExactlyLenBytes) {
    // Only the first 6 bytes count: the trailing bytes must not change the result.
    Bytes frame = hex("11 03 00 6B 00 03 FF FF");
    // 0x8776 is the CRC that ModBusCmd appends, low byte first, as "76 87" to the request 11 03 00
    // 6B 00 03 in the next test.
    EXPECT_EQ(0x8776, CBufHelper::crc16(frame.data(), 6));
    EXPECT_EQ(0xEA0F, CBufHelper::crc16x(frame.data(), 6));
}

// --- Modbus RTU and ASCII requests ----------------------------------------------------------

TEST(ModBus, CmdBuildsRtuAndAsciiRequests) {
    struct Case {
        unsigned char addr, func;
        uint16_t reg, count;
        std::string rtu, ascii;
    } cases[] = {
        {1, 3, 0, 10, "01 03 00 00 00 0A C5 CD", ":01030000000AF2\r\n"},
        {0x11, 3, 0x006B, 3, "11 03 00 6B 00 03 76 87", ":1103006B00037E\r\n"},
    };
    for (const Case& c : cases) {
        // The RTU request is exactly 8 bytes: address, function, register high/low, count
        // high/low, then the CRC low byte first.
        unsigned char rtu[8];
        EXPECT_EQ(8, CBufHelper::ModBusCmd(rtu, c.addr, c.func, c.reg, c.count));
        EXPECT_EQ(hex(c.rtu), Bytes(rtu, rtu + 8));

        // The 19 bytes are marked 0x7F so the checks below show where writing stopped. The 17
        // counted characters are ':', 12 digits for the six header bytes, 2 LRC digits and CR LF.
        unsigned char ascii[19];
        std::memset(ascii, 0x7F, sizeof(ascii));
        EXPECT_EQ(17, CBufHelper::ModBusCmdAscii(ascii, c.addr, c.func, c.reg, c.count));
        EXPECT_EQ(c.ascii, std::string(reinterpret_cast<char*>(ascii), 17));
        // ModBusCmdAscii writes a NUL after the text that its return value does not count. The
        // byte after that NUL must stay untouched.
        EXPECT_EQ(0, ascii[17]);
        EXPECT_EQ(0x7F, ascii[18]);
    }
}

// The byte-count field is (coils + 7) / 8 for function 15: 10 coils give 2, 8 give 1, 9 give 2 and
// 0 give 0. For function 16 it is 2 per register. A null data pointer writes 0 in both the
// quantity and byte-count fields. Function 3 gets only the 6-byte header and CRC, and its data is
// ignored.
TEST(ModBus, CmdNBuildsWriteRequests) {
    unsigned char coils[] = {0xCD, 0x01};
    unsigned char ff[] = {0xFF, 0x01};
    unsigned char regs[] = {0x00, 0x0A, 0x01, 0x02};
    struct Case {
        const char* legend;
        unsigned char func;
        uint16_t reg, count;
        unsigned char* data;
        std::string expect;
    } cases[] = {
        {"10 coils", 15, 0x0013, 10, coils, "01 0F 00 13 00 0A 02 CD 01 72 CB"},
        {"8 coils: one byte", 15, 0x0013, 8, ff, "01 0F 00 13 00 08 01 FF 3B 16"},
        {"9 coils: two bytes", 15, 0x0013, 9, ff, "01 0F 00 13 00 09 02 FF 01 67 EF"},
        {"0 coils", 15, 0x0013, 0, ff, "01 0F 00 13 00 00 00 0F BB"},
        {"no coil data: count 0", 15, 0x0013, 10, nullptr, "01 0F 00 13 00 00 00 0F BB"},
        {"2 registers", 16, 0x0001, 2, regs, "01 10 00 01 00 02 04 00 0A 01 02 92 30"},
        {"no register data: count 0", 16, 0x0001, 2, nullptr, "01 10 00 01 00 00 00 08 AC"},
        {"read: header only", 3, 0x0000, 10, regs, "01 03 00 00 00 0A C5 CD"},
    };
    for (const Case& c : cases) {
        // The output is pre-filled with 0xEE so a write past the returned length shows up in
        // out[n].
        Bytes out(64, 0xEE);
        const int n = CBufHelper::ModBusCmdN(out.data(), 1, c.func, c.reg, c.count, c.data);
        const Bytes want = hex(c.expect);
        ASSERT_EQ(static_cast<int>(want.size()), n) << c.legend;
        EXPECT_EQ(want, Bytes(out.begin(), out.begin() + n)) << c.legend;
        EXPECT_EQ(0xEE, out[n]) << c.legend;
    }
    // A null output buffer yields 0, and nothing is written.
    EXPECT_EQ(0, CBufHelper::ModBusCmdN(nullptr, 1, 3, 0, 10, nullptr));
}

TEST(ModBus, CmdNCrcCoversLongRequests) {
    // 123 registers: 7 + 246 = 253 bytes before the CRC, the largest request Modbus allows.
    Bytes data(246);
    // i * 7 wraps modulo 256, so neighbouring bytes differ and a CRC taken over the wrong span
    // would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    Bytes out(260);
    // The expected 255 bytes are 7 header bytes, 246 data bytes and 2 CRC bytes.
    const int n = CBufHelper::ModBusCmdN(out.data(), 9, 16, 0x0100, 123, data.data());
    ASSERT_EQ(255, n);
    EXPECT_EQ(246, out[6]);
    // 253 still fits the one-byte length that crc16 is called with here. The CRC must follow the
    // data, low byte at 253 and high byte at 254.
    const uint16_t crc = CBufHelper::crc16(out.data(), 253);
    EXPECT_EQ(crc & 0xFF, out[253]);
    EXPECT_EQ(crc >> 8, out[254]);
}

// Converting 8 RTU bytes drops the 2 CRC bytes. The 6 remaining bytes give ':' + 12 digits + LRC
// "F2" + CR LF = 17 characters, the same text that ModBusCmdAscii builds for this request.
TEST(ModBus, RtuToAscii) {
    const Bytes rtu = hex("01 03 00 00 00 0A C5 CD");
    char out[32];
    std::memset(out, 0x7F, sizeof(out));
    EXPECT_EQ(17, CBufHelper::ModBusRtu2Ascii(rtu.data(), out, 8));
    EXPECT_EQ(":01030000000AF2\r\n", std::string(out, 17));
    EXPECT_EQ(0x7F, out[17]);  // no NUL written

    // Two bytes: the CRC alone, no data.
    EXPECT_EQ(5, CBufHelper::ModBusRtu2Ascii(rtu.data(), out, 2));
    // With len 2 only the CRC is present: no data digits, and the LRC of nothing is 00.
    EXPECT_EQ(":00\r\n", std::string(out, 5));
}

// Lengths 0 and 1 cannot hold the 2-byte CRC. The result is -1, and the sentinel-filled output
// must be left exactly as it was.
TEST(ModBus, RtuToAsciiRefusesFramesWithoutCrc) {
    const Bytes rtu = hex("01 03");
    for (unsigned len : {0u, 1u}) {
        char out[8];
        std::memset(out, 0x7F, sizeof(out));
        EXPECT_EQ(-1, CBufHelper::ModBusRtu2Ascii(rtu.data(), out, len)) << len;
        EXPECT_EQ(std::string(8, '\x7F'), std::string(out, 8)) << len;
    }
}

// The result is the RTU length, meaning data bytes plus a recomputed 2-byte CRC. ":01FF" holds
// data 01 and LRC FF, which is 0x100 − 0x01, so it gives 3 bytes: 01 and its CRC. Lower-case
// digits are accepted, and a wrong LRC digit gives -1.
TEST(ModBus, AsciiToRtu) {
    struct Case {
        const char* legend;
        std::string text;
        int result;
        std::string rtu;
    } cases[] = {
        {"read request", ":01030000000AF2\r\n", 8, "01 03 00 00 00 0A C5 CD"},
        {"lower-case digits", ":1103006b00037e\r\n", 8, "11 03 00 6B 00 03 76 87"},
        {"one data byte", ":01FF\r\n", 3, "01 7E 80"},
        {"LRC digit altered", ":01030000000AF3\r\n", -1, ""},
    };
    for (const Case& c : cases) {
        // bytes_of holds the text without a NUL, so the conversion must rely on the length it is
        // given.
        Bytes text = bytes_of(c.text);
        Bytes out(16, 0xEE);
        const int n = CBufHelper::ModBusAscii2Rtu(reinterpret_cast<char*>(text.data()), out.data(),
                                                  static_cast<unsigned>(text.size()));
        EXPECT_EQ(c.result, n) << c.legend;
        if (n > 0) {
            EXPECT_EQ(hex(c.rtu), Bytes(out.begin(), out.begin() + n)) << c.legend;
            EXPECT_EQ(0xEE, out[n]) << c.legend;
        }
    }
}

// Every case must yield -1 and leave all 16 output bytes at 0xEE. ":01\r\n" shows that one byte
// with no LRC is too short, and an odd number of digits is refused at any length. The NUL case has
// the same 17-byte length as a good frame.
TEST(ModBus, AsciiToRtuRefusesShortOrBrokenText) {
    struct Case {
        const char* legend;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"colon and CR LF", ":\r\n"},
        {"one byte, no LRC", ":01\r\n"},
        {"six characters", ":01F\r\n"},
        {"odd digit count", ":01030\r\n"},
        {"odd digit count, long", ":01030000000AF2F\r\n"},
        {"NUL inside", std::string(":0103\0" "000000AF2\r\n", 17)},
    };
    for (const Case& c : cases) {
        Bytes text = bytes_of(c.text);
        unsigned char none = 0;
        // As in the CRC test, an empty text still gets a non-null pointer.
        const char* p = text.empty() ? reinterpret_cast<char*>(&none) : reinterpret_cast<char*>(text.data());
        Bytes out(16, 0xEE);
        EXPECT_EQ(-1, CBufHelper::ModBusAscii2Rtu(p, out.data(), static_cast<unsigned>(text.size()))) << c.legend;
        EXPECT_EQ(Bytes(16, 0xEE), out) << c.legend;
    }
}

// For 10 coils ModBusCmdN gives n = 11 bytes. The ASCII form drops the CRC, leaving 9 bytes, so it
// holds 18 digits + 2 LRC digits + ':' + CR LF = 23 = 2n + 1. Converting back must recompute the
// same CRC.
TEST(ModBus, AsciiRoundTripOfWriteRequest) {
    unsigned char coils[] = {0xCD, 0x01};
    unsigned char rtu[16];
    const int n = CBufHelper::ModBusCmdN(rtu, 1, 15, 0x0013, 10, coils);
    char ascii[40];
    const int m = CBufHelper::ModBusRtu2Ascii(rtu, ascii, static_cast<unsigned>(n));
    ASSERT_EQ(2 * n + 1, m);
    unsigned char back[16];
    ASSERT_EQ(n, CBufHelper::ModBusAscii2Rtu(ascii, back, static_cast<unsigned>(m)));
    EXPECT_EQ(Bytes(rtu, rtu + n), Bytes(back, back + n));
}

// The LRC is 0x100 minus the low byte of the sum. 01+03+00+00+00+0A = 0x0E gives 0xF2, and an
// empty span gives 0x00.
TEST(ModBus, AsciiLrc) {
    const Bytes b = hex("01 03 00 00 00 0A");
    EXPECT_EQ(0xF2, CBufHelper::ModBusAsciiLRC(b.data(), 6));
    EXPECT_EQ(0x00, CBufHelper::ModBusAsciiLRC(b.data(), 0));
    const Bytes wrap = hex("FF FF 03");  // 0x201 -> low byte 01 -> LRC FF
    EXPECT_EQ(0xFF, CBufHelper::ModBusAsciiLRC(wrap.data(), 3));
}

// --- YD/T 1363.3 frames ---------------------------------------------------------------------

std::string yd_cmd(unsigned char adr, unsigned char cid1, unsigned char cid2, unsigned char ver, Bytes info,
                   int infoLen, int* result = nullptr) {
    // The buffer holds the 18-character empty frame, its NUL and 2048 INFO bytes as 4096 digits,
    // plus 8 spare bytes. All of it is marked 0x7F to reveal overruns.
    std::vector<char> out(19 + 2 * 2048 + 8, '\x7F');
    // An empty info vector is passed as a null pointer, so a positive infoLen with no data reaches
    // the refusal path.
    const int n = CBufHelper::YdCmd(reinterpret_cast<unsigned char*>(out.data()), adr, cid1, cid2, ver,
                                    info.empty() ? nullptr : info.data(), infoLen);
    if (result != nullptr) *result = n;
    if (n < 0) return std::string();
    // YdCmd ends the frame with a NUL that n does not count, and nothing past that NUL may be
    // written.
    EXPECT_EQ('\0', out[n]);
    EXPECT_EQ('\x7F', out[n + 1]);
    return std::string(out.data(), static_cast<size_t>(n));
}

TEST(YdFrame, CmdExamples) {
    EXPECT_EQ("~2001404F0000FD9F\r", yd_cmd(0x01, 0x40, 0x4F, 0x20, {}, 0));
    EXPECT_EQ("~20014A42E00201FD2A\r", yd_cmd(0x01, 0x4A, 0x42, 0x20, {0x01}, 1));
    EXPECT_EQ("~20014A42D012050000803F00000040FA01\r",
              yd_cmd(0x01, 0x4A, 0x42, 0x20, {0x05, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40}, 9));
}

// LENID is twice the byte count, kept to its low 12 bits, and the frame is 18 characters plus
// LENID. For example, 9 bytes give 0x012 = 18 digits and a 36-character frame. 2048 bytes give
// 4096 = 0x1000, kept as 000, and 2049 give 0x002 and a 20-character frame. The first digit of the
// field is the LCHKSUM, which the check test alters.
TEST(YdFrame, CmdLengthField) {
    struct Case {
        int infoLen;
        std::string length;
        size_t frameLen;
    } cases[] = {
        {9, "D012", 36},
        {2047, "4FFE", 18 + 4094},
        {2048, "0000", 18},  // only the low 11 bits count
        {2049, "E002", 20},
    };
    for (const Case& c : cases) {
        // The 4096-byte info buffer covers every case, and only infoLen decides how much of it is
        // used.
        const std::string frame = yd_cmd(1, 0x40, 0x4F, 0x20, Bytes(4096, 0xA5), c.infoLen);
        ASSERT_EQ(c.frameLen, frame.size()) << c.infoLen;
        EXPECT_EQ(c.length, frame.substr(9, 4)) << c.infoLen;
        Bytes b = bytes_of(frame);
        // Every frame YdCmd builds, including the truncated-length ones, must pass YdChk.
        EXPECT_EQ(0, CBufHelper::YdChk(b.data(), static_cast<int>(b.size()))) << c.infoLen;
    }
}

// A negative infoLen, or a missing INFO with infoLen > 0, gives -1. yd_cmd then returns an empty
// string without checking the buffer.
TEST(YdFrame, CmdRefusesNegativeLengthOrMissingInfo) {
    int result = 0;
    yd_cmd(1, 0x40, 0x4F, 0x20, Bytes(8, 1), -1, &result);
    EXPECT_EQ(-1, result);
    yd_cmd(1, 0x40, 0x4F, 0x20, {}, 3, &result);
    EXPECT_EQ(-1, result);
}

// The codes are: 0 sound, 1 shorter than 18 characters or null, 2 no '~', 3 a non-hex digit, 4 a
// CR too early, 5 LENID not matching the length, 6 bad LCHKSUM, 7 bad CHKSUM. Only the first 18 +
// LENID characters are judged, so bytes after them, or a non-CR in the last place, do not matter.
// A space is caught as a non-hex digit (3) before any CR test.
TEST(YdFrame, Check) {
    struct Case {
        const char* legend;
        std::string frame;
        int result;
    } cases[] = {
        {"sound, no INFO", "~2001404F0000FD9F\r", 0},
        {"sound, one INFO byte", "~20014A42E00201FD2A\r", 0},
        {"lower-case digits", "~20014a42c004abcdfbc1\r", 0},
        {"characters after the CR", "~2001404F0000FD9F\rXYZ~", 0},
        {"no CR: the frame is all of len", "~2001404F0000FD9F0", 0},
        {"17 characters", "~2001404F0000FD9F", 1},
        {"no SOI", "#2001404F0000FD9F\r", 2},
        {"not a hex digit", "~2001404G0000FD9F\r", 3},
        {"space before the CR", "~2001404F0000FD9 \r", 3},
        {"CR at position 16", "~2001404F0000FD9\rFFFF", 4},
        {"LENID does not match", "~2001404F000001FD9F\r", 5},
        {"LCHKSUM wrong", "~20014A42F00201FD2A\r", 6},
        {"CHKSUM wrong", "~20014A42E00201FD2B\r", 7},
    };
    for (const Case& c : cases) {
        Bytes b = bytes_of(c.frame);
        EXPECT_EQ(c.result, CBufHelper::YdChk(b.data(), static_cast<int>(b.size()))) << c.legend;
    }
    EXPECT_EQ(1, CBufHelper::YdChk(nullptr, 100));
}

// 200 INFO bytes give 400 digits and an 18 + 400 = 418 character frame. YdDatLen reports digits,
// not bytes.
TEST(YdFrame, CheckAcceptsLongInfo) {
    const std::string frame = yd_cmd(2, 0x42, 0x00, 0x21, Bytes(200, 0x3C), 200);
    ASSERT_EQ(418u, frame.size());
    Bytes b = bytes_of(frame);
    EXPECT_EQ(0, CBufHelper::YdChk(b.data(), static_cast<int>(b.size())));
    EXPECT_EQ(400, CBufHelper::YdDatLen(b.data(), static_cast<int>(b.size())));
}

// YdDatLen returns the LENID value: 0x12 = 18 digits for 9 INFO bytes, and 0 for an empty INFO. It
// gives -1 for fewer than 18 characters or a null pointer.
TEST(YdFrame, DatLen) {
    Bytes frame = bytes_of("~20014A42D012050000803F00000040FA01\r");
    EXPECT_EQ(0x12, CBufHelper::YdDatLen(frame.data(), static_cast<int>(frame.size())));
    Bytes plain = bytes_of("~2001404F0000FD9F\r");
    EXPECT_EQ(0, CBufHelper::YdDatLen(plain.data(), 18));
    EXPECT_EQ(-1, CBufHelper::YdDatLen(plain.data(), 17));
    EXPECT_EQ(-1, CBufHelper::YdDatLen(nullptr, 18));
}

// INFO starts at position 13, right after the length field at 9..12. The cases fit 13 + 2·leadByte
// + 2·byteItems + 8 for each of the (item − 1 − byteItems) earlier floats, with items 0 and 1 both
// having none. For example, (3,1,1) gives 13 + 2 + 2 + 8 = 25 and (255,255,1) gives 13 + 2 + 510 =
// 525.
TEST(YdFrame, FloatPositions) {
    struct Case {
        unsigned char item, byteItems, leadByte;
        int pos;
    } cases[] = {
        {1, 0, 1, 15}, {3, 1, 1, 25}, {1, 2, 0, 17}, {0, 0, 0, 13}, {1, 0, 0, 13}, {2, 0, 0, 21}, {255, 255, 1, 525},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pos, CBufHelper::YdIdxF(c.item, c.byteItems, c.leadByte))
            << int(c.item) << "," << int(c.byteItems) << "," << int(c.leadByte);
}

// Item 1 with one lead byte starts at 15, on "0000803F", and item 2 starts at 23, on "00000040".
// The four bytes are read low byte first as an IEEE single, giving 1.0 and 2.0.
TEST(YdFrame, FloatValues) {
    const std::string frame = "~20014A42D012050000803F00000040FA01\r";
    EXPECT_FLOAT_EQ(1.0f, CBufHelper::YdDatF(frame.c_str(), 1, 0, 1));
    EXPECT_FLOAT_EQ(2.0f, CBufHelper::YdDatF(frame.c_str(), 2, 0, 1));
}

TEST(YdFrame, FloatReadStopsAtTextEnd) {
    // Texts in exact-size heap blocks: nothing past the NUL may be read.
    struct Case {
        std::string text;
        float value;
    } cases[] = {
        {"~20014A42D012050000803F", 1.0f},  // the value is the last text
        {"~20014A42D01205000080", std::numeric_limits<float>::min()},  // cut inside: missing digits read as 0
        {"~20014A42D01205", 0.0f},          // ends before the value
        {"~2001", 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        const float v = CBufHelper::YdDatF(text.data(), 1, 0, 1);
        EXPECT_FLOAT_EQ(c.value, v) << c.text;
    }
    // A null text gives 0.0 rather than a read.
    EXPECT_FLOAT_EQ(0.0f, CBufHelper::YdDatF(nullptr, 1, 0, 1));
}

// --- character-set conversion ---------------------------------------------------------------

TEST(ConvCode, ConvertsBetweenCharacterSets) {
    struct Case {
        const char* legend;
        const char* to;
        const char* from;
        std::string in;
        std::string out;
    } cases[] = {
        {"UTF-8 to UTF-16LE", "UTF-16LE", "UTF-8", "AB", std::string("A\0B\0", 4)},
        {"two-byte character", "UTF-16LE", "UTF-8", "\xC3\xA9", std::string("\xE9\0", 2)},
        {"four times the input", "UTF-32LE", "UTF-8", "A", std::string("A\0\0\0", 4)},
        {"invalid input: the part before it", "UTF-16LE", "UTF-8", "A\xFF" "B", std::string("A\0", 2)},
        {"unknown character set: plain copy", "NO-SUCH-CHARSET", "UTF-8", "A\xC3\xA9", "A\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::vector<char> in(c.in.begin(), c.in.end());
        in.push_back('\0');
        // Every case expects exactly c.out.size() bytes, so any extra write lands in the 0x7F fill
        // beyond them.
        std::vector<char> out(4 * c.in.size(), '\x7F');  // exactly the room conv_code may use
        // The input is read as a NUL-terminated string, and the result is the number of output
        // bytes. A decoding error yields the part converted before the bad byte. An unknown
        // character set yields an unchanged copy.
        const int n = CBufHelper::conv_code(c.to, c.from, out.data(), in.data());
        ASSERT_EQ(static_cast<int>(c.out.size()), n) << c.legend;
        EXPECT_EQ(c.out, std::string(out.data(), static_cast<size_t>(n))) << c.legend;
    }
}

TEST(ConvCode, InvalidDescriptorCopiesLenBytes) {
    char in[] = "ab\0cd";
    char out[8];
    std::memset(out, 0x7F, sizeof(out));
    // (void*)-1 is the failure value of iconv_open. With it, conv_code copies len bytes as they
    // are, the embedded NUL included, and leaves the next byte untouched.
    EXPECT_EQ(5, CBufHelper::conv_code(reinterpret_cast<void*>(-1), out, in, 5));
    EXPECT_EQ(std::string("ab\0cd\x7F", 6), std::string(out, 6));
}

}  // namespace
