// The programs' command-line overrides: vz_apply_link_argument (port, addr, delay), as both
// mains apply each argument in turn, and vz_arg_value with vz_strtol0 for the root's packet.
//
// Input: the arguments, separated by zero bytes. They are applied in order to settings that
// start from the defaults, as the mains apply them after the settings file. Checked for every
// argument: a key is taken exactly when "key=" or "key:" is in the argument, and its value is
// the text after the argument's first ':' (or, without one, its first '='); a port is that
// text; addr and delay are the low 8 bits of the number the text begins with, read in its
// base (0x hexadecimal, 0 octal, else decimal, with blanks and a sign before it, held at the
// limits of long), here by a reading of its own; settings whose key is absent keep their
// value; the same argument applied twice changes nothing more.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "tqStartup.h"

namespace {

int digit_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    return 99;
}

// The number `text` begins with, in the base its prefix gives, held at the limits of long.
long read_number(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && digit_value(text[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        base = 8;
    }
    const unsigned long long cap = static_cast<unsigned long long>(LONG_MAX) + 1;
    unsigned long long magnitude = 0;
    for (; i < text.size() && digit_value(text[i]) < base; ++i) {
        unsigned long long next = 0;
        if (__builtin_mul_overflow(magnitude, static_cast<unsigned long long>(base), &next) ||
            __builtin_add_overflow(next, static_cast<unsigned long long>(digit_value(text[i])), &next)) {
            next = cap;
        }
        magnitude = std::min(cap, next);
    }
    if (negative) return magnitude > static_cast<unsigned long long>(LONG_MAX) ? LONG_MIN : -static_cast<long>(magnitude);
    return magnitude > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(magnitude);
}

// What the override of `key` in `arg` should be: false when it has none.
bool expected_value(const std::string& arg, const std::string& key, std::string& value) {
    if (arg.find(key + "=") == std::string::npos && arg.find(key + ":") == std::string::npos) return false;
    const size_t colon = arg.find(':');
    value = arg.substr((colon != std::string::npos ? colon : arg.find('=')) + 1);
    return true;
}

void check_number(const std::string& arg, const char* key, int before, int after) {
    std::string value;
    std::string got;
    const bool has = expected_value(arg, key, value);
    FUZZ_CHECK(vz_arg_value(arg.c_str(), key, got) == has);
    if (!has) {
        FUZZ_CHECK(after == before);
        return;
    }
    FUZZ_CHECK(got == value);
    FUZZ_CHECK(vz_strtol0(value) == read_number(value));
    FUZZ_CHECK(after == static_cast<int>(read_number(value) & 0xFF));
}

void check_argument(const std::string& arg, _tag_LinkSettings_& s) {
    const _tag_LinkSettings_ before = s;
    vz_apply_link_argument(arg.c_str(), s);
    std::string port;
    if (expected_value(arg, "port", port)) {
        FUZZ_CHECK(s.strPort == port);
    } else {
        FUZZ_CHECK(s.strPort == before.strPort);
    }
    check_number(arg, "addr", before.addr, s.addr);
    check_number(arg, "delay", before.delay, s.delay);
    std::string packet;
    std::string got;
    const bool hasPacket = expected_value(arg, "packet", packet);
    FUZZ_CHECK(vz_arg_value(arg.c_str(), "packet", got) == hasPacket);
    FUZZ_CHECK(!hasPacket || (got == packet && vz_strtol0(got) == read_number(got)));
    const _tag_LinkSettings_ once = s;
    vz_apply_link_argument(arg.c_str(), s);
    FUZZ_CHECK(s.strPort == once.strPort && s.addr == once.addr && s.delay == once.delay);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _tag_LinkSettings_ s;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* zero = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(end - p)));
        const char* stop = zero != nullptr ? zero : end;
        check_argument(std::string(p, stop), s);  // an argument ends at its zero byte
        p = stop + 1;
    }
    return 0;
}
