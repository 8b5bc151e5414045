// Byte-buffer helpers the programs call: big-endian fields, the frames' checksum and hex text.
// The rest of CBufHelper is in BufHelperExtra.cpp and BufHelperBus.cpp (library tqPubExtra).
#include "BufHelper.h"

namespace {

// Uppercase digits, so hex text built from this table uses 'A' to 'F'.
const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// ---- Byte order ----

uint32_t CBufHelper::dwFromBuf(const unsigned char* p) {
    // Big-endian: p[0] is the most significant byte, so 12 34 56 78 reads 0x12345678; p must hold
    // 4 bytes.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void CBufHelper::dwToBuf(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint16_t CBufHelper::wdFromBuf(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void CBufHelper::wdToBuf(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// ---- Checksums ----

uint16_t CBufHelper::sum(const unsigned char* p, int len) {
    // The sum wraps modulo 65536.
    uint16_t s = 0;
    for (int i = 0; i < len; ++i) {
        s = static_cast<uint16_t>(s + p[i]);
    }
    return s;
}

unsigned char CBufHelper::lrc(const unsigned char* p, int len) {
    // The two's complement of the sum's low byte, so the bytes plus the LRC add to 0 modulo 256:
    // 01 03 sums to 4 and gives 0xFC.
    return static_cast<unsigned char>(0u - sum(p, len));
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
    // Any other character reads as 0, the same as '0'.
    return 0;
}

// ---- Texts and buffers ----

int CBufHelper::AsciiStr2HexStr(char* out, const char* text, int n) {
    if (out == nullptr || text == nullptr) {
        return -1;
    }
    int index = 0;
    // A space moves on to the next output byte; each other character shifts the current byte left
    // four bits onto whatever it already holds, keeping the low 8 bits. With out zeroed, "12 AB"
    // gives 0x12, 0xAB and returns 2.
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
    // The separator after the last byte is replaced by the NUL, so {0x12, 0xAB} with ' ' gives "12
    // AB" and returns 5; with sep 0 it gives "12AB" and 4.
    if (sep > 0 && pos > 0 && static_cast<unsigned char>(out[pos - 1]) == static_cast<unsigned>(sep)) {
        out[pos - 1] = '\0';
        return pos - 1;
    }
    out[pos] = '\0';
    return pos;
}
