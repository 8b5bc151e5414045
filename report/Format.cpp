// Text of the report's figures.
#include "Format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vzreport {

// Formats once into a 256-byte stack buffer. When vsnprintf reports a length that does not fit, it
// formats again into a heap buffer of exactly n + 1 bytes. A result of n <= 0 (empty text or a
// formatting error) gives an empty string.
std::string Printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf may use up `args`, so the second pass needs its own copy of the argument
    // list.
    va_copy(again, args);
    char small[256];  // most texts fit: formatted once
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0 && static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, again);
        text.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

std::string FormatNumber(double value, int decimals) { return Printf("%.*f", decimals, value); }

std::string FormatSpeed(double bps) { return FormatNumber(bps, 3); }

std::string FormatShare(double pct) { return FormatNumber(pct, 2); }

std::string FormatPercent(double pct) { return FormatShare(pct) + " %"; }

std::string FormatSeconds(long long ms) { return FormatNumber(static_cast<double>(ms) / 1000.0, 3); }

}  // namespace vzreport
