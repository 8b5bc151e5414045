// Buffer helpers: byte order, checksums and hex text.
#include "BufHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Plain names are big-endian, the LH forms little-endian: the bytes 12 34 read as 0x1234 one way
// and 0x3412 the other.
TEST(BufHelperByteOrder, WritersAndReaders) {
    unsigned char b[8] = {};
    CBufHelper::wdToBuf(b, 0x1234);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(CBufHelper::wdFromBuf(b), 0x1234);
    EXPECT_EQ(CBufHelper::wdFromBufLH(b), 0x3412);
    CBufHelper::wdToBufLH(b, 0x1234);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x34, 0x12}));

    // 00 00 01 00 is 256 read big-endian and 0x00010000 = 65536 read little-endian.
    const unsigned char word[4] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(CBufHelper::dwFromBuf(word), 256u);
    EXPECT_EQ(CBufHelper::dwFromBufLH(word), 65536u);

    CBufHelper::dwToBuf(b, 0xFEDCBA98u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFE, 0xDC, 0xBA, 0x98}));
    EXPECT_EQ(CBufHelper::dwFromBuf(b), 0xFEDCBA98u);
    CBufHelper::dwToBufLH(b, 0xFEDCBA98u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x98, 0xBA, 0xDC, 0xFE}));
    EXPECT_EQ(CBufHelper::dwFromBufLH(b), 0xFEDCBA98u);
}

// The table writes 1.0f, whose bits the expectations show as 3F 80 00 00: fvToBuf writes them
// big-endian, fvToBuf_L reversed, and fvToBuf_LF the low 16-bit half first, each half big-endian.
TEST(BufHelperByteOrder, FloatLayouts) {
    struct Case {
        const char* legend;
        void (*write)(unsigned char*, float);
        Bytes expected;
    };
    const Case cases[] = {
        {"fvToBuf", CBufHelper::fvToBuf, {0x3F, 0x80, 0x00, 0x00}},
        {"fvToBuf_L", CBufHelper::fvToBuf_L, {0x00, 0x00, 0x80, 0x3F}},
        {"fvToBuf_LF", CBufHelper::fvToBuf_LF, {0x00, 0x00, 0x3F, 0x80}},
    };
    for (const Case& c : cases) {
        unsigned char b[4] = {};
        c.write(b, 1.0f);
        EXPECT_EQ(Bytes(b, b + 4), c.expected) << c.legend;
    }
    unsigned char b[4];
    CBufHelper::fvToBuf_LF(b, -2.5f);  // C0 20 00 00
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x00, 0xC0, 0x20}));

    // A pattern whose four bytes all differ shows each layout byte by byte.
    const uint32_t bits = 0x12345678u;
    float odd;
    memcpy(&odd, &bits, sizeof odd);
    CBufHelper::fvToBuf(b, odd);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    CBufHelper::fvToBuf_L(b, odd);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    CBufHelper::fvToBuf_LF(b, odd);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x56, 0x78, 0x12, 0x34}));

    // The readers pair the other way round: fvFromBuf takes little-endian bytes and fvFromBufL
    // big-endian ones, so fvToBuf round-trips through fvFromBufL and fvToBuf_L through fvFromBuf,
    // as checked next.
    const unsigned char le[4] = {0x00, 0x00, 0x80, 0x3F};
    const unsigned char be[4] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(CBufHelper::fvFromBuf(le), 1.0f);
    EXPECT_EQ(CBufHelper::fvFromBufL(be), 1.0f);

    CBufHelper::fvToBuf(b, 123.25f);
    EXPECT_EQ(CBufHelper::fvFromBufL(b), 123.25f);
    CBufHelper::fvToBuf_L(b, -0.5f);
    EXPECT_EQ(CBufHelper::fvFromBuf(b), -0.5f);

    // doubleFromBuf reads eight bytes little-endian; EXPECT_DOUBLE_EQ allows a few units in the
    // last place.
    const unsigned char d[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0
    EXPECT_EQ(CBufHelper::doubleFromBuf(d), 1.0);
    const unsigned char d2[8] = {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0xC0};  // -pi
    EXPECT_DOUBLE_EQ(CBufHelper::doubleFromBuf(d2), -3.141592653589793);
}

TEST(BufHelperChecksums, SumLrcXor) {
    const unsigned char abc[] = {0x01, 0x02, 0x03};
    // lrc is the two's complement of the byte sum: 1 + 2 + 3 = 6 and 256 - 6 = 250 = 0xFA. Zero or
    // negative lengths give 0 for all three functions.
    EXPECT_EQ(CBufHelper::lrc(abc, 3), 0xFA);
    EXPECT_EQ(CBufHelper::lrc(abc, 0), 0);
    EXPECT_EQ(CBufHelper::lrc(abc, -5), 0);
    EXPECT_EQ(CBufHelper::sum(abc, -1), 0);
    EXPECT_EQ(CBufHelper::Xor(abc, 0), 0);

    const std::vector<unsigned char> ff(300, 0xFF);
    // 300 × 255 = 76500 and 76500 - 65536 = 10964, so sum keeps 16 bits; lrc uses its low byte
    // 0xD4, giving 256 - 212 = 44.
    EXPECT_EQ(CBufHelper::sum(ff.data(), 300), 10964);
    EXPECT_EQ(CBufHelper::lrc(ff.data(), 300), static_cast<unsigned char>(256 - (10964 & 0xFF)));

    const unsigned char x[] = {0x0F, 0xF0, 0xFF};
    // 0x0F ^ 0xF0 = 0xFF, and with the third byte 0xFF ^ 0xFF = 0.
    EXPECT_EQ(CBufHelper::Xor(x, 3), 0x00);
    EXPECT_EQ(CBufHelper::Xor(x, 2), 0xFF);

    // A frame followed by its lrc sums to 0 modulo 256.
    unsigned char frame[] = {0x01, 0x0B, 0x00, 0x00, 0x00};
    frame[4] = CBufHelper::lrc(frame, 4);
    EXPECT_EQ(CBufHelper::sum(frame, 5) & 0xFF, 0);
}

TEST(BufHelperChars, HexDigits) {
    // _hexchar gives the upper-case digit of the low four bits; hex2asciiHigh and hex2asciiLow
    // give the digit of each half.
    EXPECT_EQ(_hexchar(0x3C), 'C');
    EXPECT_EQ(CBufHelper::hex2asciiHigh(0xA5), 'A');
    EXPECT_EQ(CBufHelper::hex2asciiLow(0xA5), '5');
    EXPECT_EQ(CBufHelper::hex2asciiHigh(0x0F), '0');
    struct Case {
        char c;
        int value;
    };
    // Both cases of a to f are read; any other character, the neighbours '/' and ':' and a byte
    // above 0x7F included, gives 0 rather than an error.
    for (const Case k : {Case{'0', 0}, Case{'9', 9}, Case{'A', 10}, Case{'F', 15}, Case{'a', 10}, Case{'f', 15},
                         Case{'G', 0}, Case{'g', 0}, Case{' ', 0}, Case{'\xC1', 0}, Case{'/', 0}, Case{':', 0}}) {
        EXPECT_EQ(CBufHelper::ascii2hex(k.c), k.value) << k.c;
    }
}

TEST(BufHelperText, HexVal) {
    struct Case {
        const char* text;
        int n;
        int value;
    };
    // HexVal reads up to n characters: a non-hex one counts as 0 ('1G' is 0x10 = 16), the text's
    // end stops it early ('F' with n 2 is 15, not 0xF0), n ≤ 0 gives 0, and eight F digits wrap
    // the int to -1.
    const Case cases[] = {
        {"1A", 2, 26},       {"1G", 2, 16},       {"F", 2, 15},
        {"D012", 4, 53266},  {"7fFF", 4, 32767},  {"12", 0, 0},
        {"12", -3, 0},       {"123", 2, 0x12},    {"", 4, 0},
        {"123456789", 9, 0x23456789},  // the earliest digit is pushed out
        {"FFFFFFFF", 8, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBufHelper::HexVal(c.text, c.n), c.value) << c.text << " n=" << c.n;
    }
    // HexValF takes the digits as the float's bytes, little-endian: "0000803F" is 00 00 80 3F,
    // 1.0f.
    EXPECT_EQ(CBufHelper::HexValF("0000803F"), 1.0f);
    EXPECT_EQ(CBufHelper::HexValF("000020c0"), -2.5f);
}

TEST(BufHelperText, BufFromStr) {
    struct Case {
        const char* text;
        int n;
        Bytes expected;
    };
    // n counts characters, 0 meaning the whole text; a lone last digit becomes a byte of its own
    // ('C' gives 0x0C), and an odd n still reads its last pair whole.
    const Case cases[] = {
        {"ABC", 3, {0xAB, 0x0C}},
        {"ABC", 0, {0xAB, 0x0C}},
        {"01ff7E", 0, {0x01, 0xFF, 0x7E}},
        {"ABCD", 3, {0xAB, 0xCD}},  // the second pair is read whole
        {"ABCD", 2, {0xAB}},
        {"ABCD", -1, {}},
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        // The 0xEE fill lets the check below see whether anything was written past `count` bytes.
        memset(out, 0xEE, sizeof out);
        const int count = CBufHelper::BufFromStr(out, c.text, c.n);
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << c.text << " n=" << c.n;
        EXPECT_EQ(Bytes(out, out + count), c.expected) << c.text;
        EXPECT_EQ(out[count], 0xEE) << "wrote past its bytes: " << c.text;
    }
    unsigned char out[2] = {0x11, 0x22};
    // A null text gives 0 and leaves the buffer as it was.
    EXPECT_EQ(CBufHelper::BufFromStr(out, nullptr, 2), 0);
    EXPECT_EQ(out[0], 0x11);
}

TEST(BufHelperText, BufToStr) {
    const unsigned char two[] = {0x01, 0xAB};
    const unsigned char one[] = {0x5A};
    // The separator goes between bytes only, never after the last; '\0' means none.
    EXPECT_EQ(CBufHelper::BufToStr(two, 2, ' '), "01 AB");
    EXPECT_EQ(CBufHelper::BufToStr(two, 2, '\0'), "01AB");
    EXPECT_EQ(CBufHelper::BufToStr(one, 1, ','), "5A");
    EXPECT_EQ(CBufHelper::BufToStr(two, 0, ' '), "");
    EXPECT_EQ(CBufHelper::BufToStr(two, -2, ' '), "");
}

TEST(BufHelperText, AsciiStr2HexStr) {
    struct Case {
        const char* text;
        int result;
        Bytes expected;  // out[0 .. result], the NUL included
    };
    // Blanks separate groups; each digit is shifted into the current byte, so only a group's last
    // two digits stay, and each further blank moves on a byte, leaving it as it was. The result
    // counts bytes; a NUL follows them.
    const Case cases[] = {
        {"01 A2 3", 3, {0x01, 0xA2, 0x03, 0x00}},
        {"", 1, {0x00, 0x00}},           // out[0] untouched (cleared), out[1] NUL
        {"1234 ff", 2, {0x34, 0xFF, 0x00}},  // only the last two digits of a group stay
        {" 5", 2, {0x00, 0x05, 0x00}},   // a leading blank leaves a byte untouched
        {"a  b", 3, {0x0A, 0x00, 0x0B, 0x00}},
    };
    for (const Case& c : cases) {
        char out[8] = {};
        EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, c.text, static_cast<int>(strlen(c.text))), c.result) << c.text;
        EXPECT_EQ(Bytes(out, out + c.result + 1), c.expected) << c.text;
    }
    // Output bytes are not cleared: a one-digit group keeps the old low digit in its high half.
    char dirty[4] = {0x07, 0x07, 0x07, 0x07};
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(dirty, "5", 1), 1);
    // The old 0x07 shifted up four bits, plus the digit 5, gives 0x75.
    EXPECT_EQ(static_cast<unsigned char>(dirty[0]), 0x75);
    EXPECT_EQ(dirty[1], '\0');

    char out[4];
    // A null output or input gives -1.
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(nullptr, "01", 2), -1);
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, nullptr, 2), -1);
}

TEST(BufHelperText, HexStr2AsciiStr) {
    struct Case {
        Bytes data;
        int sep;
        int result;
        std::string text;
    };
    // Separators 0 and -1 mean none; with ' ' each byte after the first takes three characters, so
    // three bytes give 2 + 3 + 3 = 8.
    const Case cases[] = {
        {{0x01, 0xAB}, 0, 4, "01AB"},
        {{0x01, 0xAB}, -1, 4, "01AB"},
        {{0x01, 0xAB}, ' ', 5, "01 AB"},
        {{0x01, 0xAB, 0xFF}, ' ', 8, "01 AB FF"},
        {{0x10}, 255, 2, "10"},
        {{0x10}, 0x141, 3, "10A"},  // above 255 the separator (low 8 bits) stays
        {{}, ' ', 0, ""},
        {{}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        memset(out, 'z', sizeof out);
        const int n = static_cast<int>(c.data.size());
        const char* data = reinterpret_cast<const char*>(c.data.data());
        const char empty = 0;
        // An empty case still passes a non-null pointer, because a null input gives -1.
        EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, n ? data : &empty, n, c.sep), c.result) << c.text;
        // The output ends in a NUL right after `result` characters; the 'z' fill would show
        // anything written beyond.
        EXPECT_EQ(out[c.result], '\0') << c.text;
        EXPECT_EQ(std::string(out, c.result), c.text);
    }
    char out[4];
    const char one = 1;
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(nullptr, &one, 1, 0), -1);
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, nullptr, 1, 0), -1);
}

TEST(BufHelperBits, GetBitStateAndBcd) {
    const unsigned char data[] = {0x01, 0x02};
    // Bit k is bit k % 8 of byte k / 8, counted from the least significant: bit 9 is bit 1 of
    // 0x02. A bit at or past len × 8 reads as 0.
    EXPECT_EQ(CBufHelper::GetBitState(data, 2, 0), 1);
    EXPECT_EQ(CBufHelper::GetBitState(data, 2, 1), 0);
    EXPECT_EQ(CBufHelper::GetBitState(data, 2, 9), 1);
    EXPECT_EQ(CBufHelper::GetBitState(data, 2, 8), 0);
    EXPECT_EQ(CBufHelper::GetBitState(data, 2, 16), 0);  // past the buffer: not read
    EXPECT_EQ(CBufHelper::GetBitState(data, 1, 9), 0);

    struct Bcd {
        unsigned char in;
        int out;
    };
    // BCD2HEX computes high nibble × 10 + low nibble without checking the digits: 0xFF gives 15 ×
    // 10 + 15 = 165.
    for (const Bcd c : {Bcd{0x45, 45}, Bcd{0x99, 99}, Bcd{0xFF, 165}, Bcd{0x00, 0}}) {
        EXPECT_EQ(CBufHelper::BCD2HEX(c.in), c.out) << int(c.in);
    }
    // HEX2BCD puts each decimal digit in a nibble, hundreds in a third one: 255 becomes 0x255 and
    // 100 becomes 0x100.
    for (const Bcd c : {Bcd{0, 0}, Bcd{99, 0x99}, Bcd{255, 0x255}, Bcd{100, 0x100}, Bcd{7, 0x07}}) {
        EXPECT_EQ(CBufHelper::HEX2BCD(c.in), c.out) << int(c.in);
    }
}

}  // namespace
