// Bytes as the tests write them: hex text, test frames, data patterns.
#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <string>
#include <vector>

namespace vzt {

using Bytes = std::vector<unsigned char>;

// "01 0B 00 00 F4" -> bytes, and back.
Bytes hex(const std::string& text);
std::string to_hex(const unsigned char* p, size_t n);
std::string to_hex(const Bytes& b);

// LRC as the frames carry it: the negated sum of the bytes, low 8 bits.
unsigned char lrc(const Bytes& b);
// The frame a well-behaved peer would send: head, payload, LRC.
Bytes frame(unsigned char addr, unsigned char cmd, const Bytes& payload);

// Bytes of a test data file: byte i is (i * 7 + 3) & 0xFF.
Bytes pattern(int size);

}  // namespace vzt

#endif
