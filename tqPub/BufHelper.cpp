// Byte-buffer helpers: byte order, checksums and hex text.
#include "BufHelper.h"

#include <cstring>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

uint32_t float_bits(float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

float float_from_bits(uint32_t bits) {
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

char _hexchar(unsigned char b) {
    return kHexDigits[b & 0x0F];
}

// ---- Byte order ----

uint32_t CBufHelper::dwFromBuf(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void CBufHelper::dwToBuf(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t CBufHelper::dwFromBufLH(const unsigned char* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

void CBufHelper::dwToBufLH(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint16_t CBufHelper::wdFromBuf(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void CBufHelper::wdToBuf(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

uint16_t CBufHelper::wdFromBufLH(const unsigned char* p) {
    return static_cast<uint16_t>((p[1] << 8) | p[0]);
}

void CBufHelper::wdToBufLH(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

float CBufHelper::fvFromBuf(const unsigned char* p) {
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
    wdToBuf(p, static_cast<uint16_t>(bits));
    wdToBuf(p + 2, static_cast<uint16_t>(bits >> 16));
}

double CBufHelper::doubleFromBuf(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | p[i];
    }
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// ---- Checksums ----

uint16_t CBufHelper::sum(const unsigned char* p, int len) {
    uint16_t s = 0;
    for (int i = 0; i < len; ++i) {
        s = static_cast<uint16_t>(s + p[i]);
    }
    return s;
}

unsigned char CBufHelper::lrc(const unsigned char* p, int len) {
    return static_cast<unsigned char>(0u - sum(p, len));
}

unsigned char CBufHelper::Xor(const unsigned char* p, int len) {
    unsigned char x = 0;
    for (int i = 0; i < len; ++i) {
        x = static_cast<unsigned char>(x ^ p[i]);
    }
    return x;
}

// ---- Single characters ----

char CBufHelper::hex2asciiHigh(unsigned char b) {
    return kHexDigits[b >> 4];
}

char CBufHelper::hex2asciiLow(unsigned char b) {
    return kHexDigits[b & 0x0F];
}

unsigned char CBufHelper::ascii2hex(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') {
        return static_cast<unsigned char>(u - '0');
    }
    if (u >= 'A' && u <= 'F') {
        return static_cast<unsigned char>(u - 'A' + 10);
    }
    if (u >= 'a' && u <= 'f') {
        return static_cast<unsigned char>(u - 'a' + 10);
    }
    return 0;
}

// ---- Texts and buffers ----

int CBufHelper::HexVal(const char* text, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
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
        bytes[k] = static_cast<unsigned char>(HexVal(text + 2 * k, 2));
    }
    return fvFromBuf(bytes);
}

int CBufHelper::BufFromStr(unsigned char* out, const char* text, int n) {
    if (text == nullptr) {
        return 0;
    }
    if (n == 0) {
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
        if (sep != '\0' && k != 0) {
            text += sep;
        }
        text += hex2asciiHigh(data[k]);
        text += hex2asciiLow(data[k]);
    }
    return text;
}

int CBufHelper::AsciiStr2HexStr(char* out, const char* text, int n) {
    if (out == nullptr || text == nullptr) {
        return -1;
    }
    int index = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] == ' ') {
            ++index;
            continue;
        }
        const unsigned byte = static_cast<unsigned char>(out[index]);
        out[index] = static_cast<char>((byte * 16u + ascii2hex(text[i])) & 0xFFu);
    }
    out[index + 1] = '\0';
    return index + 1;
}

int CBufHelper::HexStr2AsciiStr(char* out, const char* data, int n, int sep) {
    if (out == nullptr || data == nullptr) {
        return -1;
    }
    int pos = 0;
    for (int k = 0; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(data[k]);
        out[pos++] = hex2asciiHigh(b);
        out[pos++] = hex2asciiLow(b);
        if (sep > 0) {
            out[pos++] = static_cast<char>(sep & 0xFF);
        }
    }
    if (sep > 0 && pos > 0 && static_cast<unsigned char>(out[pos - 1]) == static_cast<unsigned>(sep)) {
        out[pos - 1] = '\0';
        return pos - 1;
    }
    out[pos] = '\0';
    return pos;
}

int CBufHelper::GetBitState(const unsigned char* data, unsigned n, unsigned bit) {
    if (bit / 8 >= n) {
        return 0;
    }
    return (data[bit / 8] >> (bit % 8)) & 1;
}

unsigned char CBufHelper::BCD2HEX(unsigned char b) {
    return static_cast<unsigned char>((b >> 4) * 10 + (b & 0x0F));
}

int CBufHelper::HEX2BCD(unsigned char b) {
    return ((b / 100) << 8) | (((b / 10) % 10) << 4) | (b % 10);
}
