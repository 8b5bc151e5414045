// Hex text into bytes: CBufHelper::HexVal, BufFromStr and AsciiStr2HexStr on any text.
//
// Input: one byte that picks the count handed to the functions, then the text. Each function
// gets a buffer of exactly the size it may read and an output of exactly the size it may
// write, so that a byte read or written beyond them is caught.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BufHelper.h"
#include "fuzz_util.h"

namespace {

bool all_hex(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        if (!isxdigit(static_cast<unsigned char>(p[i]))) {
            return false;
        }
    }
    return true;
}

void check_hexval(const std::string& text, int n) {
    std::unique_ptr<char[]> buf(new char[text.size()]);
    memcpy(buf.get(), text.data(), text.size());
    const int value = CBufHelper::HexVal(buf.get(), n);
    // A run of up to 8 hex digits reads as the number it writes.
    if (n > 0 && n <= 8 && all_hex(buf.get(), n)) {
        const std::string digits(buf.get(), static_cast<size_t>(n));
        FUZZ_CHECK(static_cast<uint32_t>(value) == static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16)));
    }
}

// With an odd count the last pair is read whole: the character after the `n` (or the NUL
// that ends the text) is part of what the caller hands over, and no more than that is read.
void check_buf_from_count(const std::string& text, int n) {
    const size_t avail = static_cast<size_t>(n % 2 == 0 ? n : n + 1);
    std::unique_ptr<char[]> buf(new char[avail]);
    memcpy(buf.get(), text.data(), static_cast<size_t>(n));
    if (avail > static_cast<size_t>(n)) {
        buf[n] = static_cast<size_t>(n) < text.size() ? text[static_cast<size_t>(n)] : '\0';
    }
    const int want = (n + 1) / 2;
    std::unique_ptr<unsigned char[]> out(new unsigned char[want]);
    const int got = CBufHelper::BufFromStr(out.get(), buf.get(), n);
    FUZZ_CHECK(got == want);
}

// BufFromStr with an explicit count, and with a count of 0 (a terminated text).
void check_buf_from_str(const std::string& text, int n) {
    if (n > 0) {
        check_buf_from_count(text, n);
    }
    // With the count taken from a terminated text.
    const std::string cstr = text.substr(0, strnlen(text.c_str(), text.size()));
    const int len = static_cast<int>(cstr.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[len / 2 + 1]);
    FUZZ_CHECK(CBufHelper::BufFromStr(out.get(), cstr.c_str(), 0) == (len + 1) / 2);
}

// AsciiStr2HexStr writes one byte per space plus one, and a NUL after them.
void check_ascii_str(const std::string& text, int n) {
    std::unique_ptr<char[]> buf(new char[n > 0 ? n : 1]);
    memcpy(buf.get(), text.data(), static_cast<size_t>(n));
    int spaces = 0;
    for (int i = 0; i < n; ++i) {
        spaces += buf[i] == ' ' ? 1 : 0;
    }
    std::unique_ptr<char[]> out(new char[spaces + 2]());
    FUZZ_CHECK(CBufHelper::AsciiStr2HexStr(out.get(), buf.get(), n) == spaces + 1);
    FUZZ_CHECK(out[spaces + 1] == '\0');
}

// Bytes written as hex text by BufToStr come back unchanged through BufFromStr.
void check_round_trip(const std::string& text) {
    const int n = static_cast<int>(text.size());
    const std::string hex = CBufHelper::BufToStr(reinterpret_cast<const unsigned char*>(text.data()), n, '\0');
    FUZZ_CHECK(hex.size() == 2 * text.size());
    std::unique_ptr<unsigned char[]> back(new unsigned char[n > 0 ? n : 1]);
    FUZZ_CHECK(CBufHelper::BufFromStr(back.get(), hex.c_str(), 0) == n);
    FUZZ_CHECK(memcmp(back.get(), text.data(), text.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int textLen = static_cast<int>(text.size());
    // The count: the whole text, or any shorter part of it.
    const int n = data[0] == 0xFF || textLen == 0 ? textLen : data[0] % (textLen + 1);
    check_hexval(text.empty() ? std::string(1, '\0') : text, text.empty() ? 1 : n);
    check_buf_from_str(text, n);
    check_ascii_str(text, n);
    check_round_trip(text);
    return 0;
}
