/*
 * Converts between bytes and spaced upper-case hex text and builds test frames: address, command,
 * a big-endian two-byte payload length, the payload, then an LRC over everything before it.
 */
#include "bytes.h"

#include <cstdio>
#include <sstream>

namespace vzt {

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    // Each whitespace-separated word is read as hex; a word with no leading hex digit makes stoul
    // throw.
    while (in >> word) {
        out.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

std::string to_hex(const unsigned char* p, size_t n) {
    std::string s;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%s%02X", i ? " " : "", p[i]);
        s += two;
    }
    return s;
}

std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), b.size());
}

unsigned char lrc(const Bytes& b) {
    unsigned sum = 0;
    for (unsigned char c : b) {
        sum += c;
    }
    // For 01 0B 00 00 the sum is 0x0C, so the LRC is 0x100 - 0x0C = 0xF4; a sum with low byte 0
    // gives 0x100, which the cast turns into 0.
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

Bytes frame(unsigned char addr, unsigned char cmd, const Bytes& payload) {
    Bytes f{addr, cmd, static_cast<unsigned char>(payload.size() >> 8), static_cast<unsigned char>(payload.size())};
    for (unsigned char c : payload) {
        f.push_back(c);
    }
    f.push_back(lrc(f));
    return f;
}

Bytes pattern(int size) {
    Bytes b(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        b[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    }
    return b;
}

}  // namespace vzt
