// Byte-buffer helpers no program calls (library tqPubExtra): little-endian and float fields,
// XOR, hex values and texts, bits and BCD.
#include "BufHelper.h"

#include <cstring>

namespace {

uint32_t float_bits(float v) {
    uint32_t bits;
    // memcpy copies the float's bits without breaking aliasing rules.
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

float float_from_bits(uint32_t bits) {
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// Only the low 4 bits count: 0xAB gives 'B'.
char _hexchar(unsigned char b) {
    return CBufHelper::hex2asciiLow(b);
}

// ---- Byte order ----

uint32_t CBufHelper::dwFromBufLH(const unsigned char* p) {
    // Little-endian: p[0] is the least significant byte.
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

void CBufHelper::dwToBufLH(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint16_t CBufHelper::wdFromBufLH(const unsigned char* p) {
    return static_cast<uint16_t>((p[1] << 8) | p[0]);
}

void CBufHelper::wdToBufLH(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

float CBufHelper::fvFromBuf(const unsigned char* p) {
    // Little-endian despite the name; fvFromBufL below is the big-endian one.
    return float_from_bits(dwFromBufLH(p));
}

float CBufHelper::fvFromBufL(const unsigned char* p) {
    return float_from_bits(dwFromBuf(p));
}

void CBufHelper::fvToBuf(unsigned char* p, float v) {
    dwToBuf(p, float_bits(v));
}

void CBufHelper::fvToBuf_L(unsigned char* p, float v) {
    dwToBufLH(p, float_bits(v));
}

void CBufHelper::fvToBuf_LF(unsigned char* p, float v) {
    const uint32_t bits = float_bits(v);
    // Low 16-bit word first, each word big-endian: bits 0x11223344 are written 33 44 11 22.
    wdToBuf(p, static_cast<uint16_t>(bits));
    wdToBuf(p + 2, static_cast<uint16_t>(bits >> 16));
}

double CBufHelper::doubleFromBuf(const unsigned char* p) {
    uint64_t bits = 0;
    // Little-endian: p[7] goes in first and ends as the most significant byte.
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | p[i];
    }
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// ---- Checksums ----

unsigned char CBufHelper::Xor(const unsigned char* p, int len) {
    unsigned char x = 0;
    for (int i = 0; i < len; ++i) {
        x = static_cast<unsigned char>(x ^ p[i]);
    }
    return x;
}

// ---- Texts and buffers ----

int CBufHelper::HexVal(const char* text, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        // Stops at a NUL; a character that is not a hex digit counts as 0.
        if (text[i] == '\0') {
            break;
        }
        if (i != 0) {
            value <<= 4;
        }
        value |= ascii2hex(text[i]);
    }
    return static_cast<int>(value);
}

float CBufHelper::HexValF(const char* text) {
    unsigned char bytes[4];
    for (int k = 0; k < 4; ++k) {
        // Digit pairs become bytes in text order, read little-endian, so the first pair is the
        // float's low byte.
        bytes[k] = static_cast<unsigned char>(HexVal(text + 2 * k, 2));
    }
    return fvFromBuf(bytes);
}

int CBufHelper::BufFromStr(unsigned char* out, const char* text, int n) {
    if (text == nullptr) {
        return 0;
    }
    if (n == 0) {
        // An n of 0 means the whole text; a digit left over at its end reads alone, so "ABC" gives
        // 0xAB, 0x0C.
        n = static_cast<int>(strlen(text));
    }
    int count = 0;
    for (int i = 0; i < n; i += 2) {
        out[count++] = static_cast<unsigned char>(HexVal(text + i, 2));
    }
    return count;
}

std::string CBufHelper::BufToStr(const unsigned char* data, int n, char sep) {
    std::string text;
    if (n <= 0) {
        return text;
    }
    text.reserve(3 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // A NUL sep means no separator; 3 characters per byte is enough either way.
        if (sep != '\0' && k != 0) {
            text += sep;
        }
        text += hex2asciiHigh(data[k]);
        text += hex2asciiLow(data[k]);
    }
    return text;
}

int CBufHelper::GetBitState(const unsigned char* data, unsigned n, unsigned bit) {
    if (bit / 8 >= n) {
        return 0;
    }
    // Bit 0 is the lowest bit of data[0] and bit 9 is bit 1 of data[1]; a bit beyond the n bytes
    // reads as 0.
    return (data[bit / 8] >> (bit % 8)) & 1;
}

unsigned char CBufHelper::BCD2HEX(unsigned char b) {
    // Two BCD digits to their value: 0x42 gives 42.
    return static_cast<unsigned char>((b >> 4) * 10 + (b & 0x0F));
}

int CBufHelper::HEX2BCD(unsigned char b) {
    // Three digits need 12 bits, hence the int result: 255 gives 0x255.
    return ((b / 100) << 8) | (((b / 10) % 10) << 4) | (b % 10);
}
