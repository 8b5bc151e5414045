// LoRa time on air (SX127x/SX126x formula) and serial line time.
#include "SimAirtime.h"

#include <algorithm>
#include <cmath>

// Computed as 2^SF milliseconds per kilohertz of bandwidth: SF7 at 125000 Hz gives 128 * 1000 /
// 125000 = 1.024 ms.
double loraSymbolMs(const SimLoraParams& p) {
    return std::ldexp(1.0, p.sf) * 1000.0 / p.bwHz;
}

bool loraLowDataRate(const SimLoraParams& p) {
    switch (p.ldro) {
        case LdroMode::On:
            return true;
        case LdroMode::Off:
            return false;
        // Auto falls through to the symbol-time test below: SF11 at 125 kHz gives 16.384 ms and
        // turns it on, while SF10 gives 8.192 ms and leaves it off.
        case LdroMode::Auto:
            break;
    }
    return loraSymbolMs(p) > 16.0;
}

int loraPayloadSymbols(const SimLoraParams& p, int payloadBytes) {
    const int de = loraLowDataRate(p) ? 1 : 0;
    const int crc = p.crc ? 1 : 0;
    const int ih = p.implicitHeader ? 1 : 0;
    // Worked case: SF7, 10 bytes, CRC on, explicit header, no low data rate gives num = 80 - 28 +
    // 28 + 16 = 96 and den = 28, so 4 blocks and 8 + 4 * 5 = 28 symbols.
    const int num = 8 * payloadBytes - 4 * p.sf + 28 + 16 * crc - 20 * ih;
    const int den = 4 * (p.sf - 2 * de);
    int blocks = 0;
    if (num > 0) {
        blocks = (num + den - 1) / den;  // ceiling of a positive quotient
    }
    return 8 + std::max(blocks * (p.cr + 4), 0);
}

double loraAirtimeMs(const SimLoraParams& p, int payloadBytes) {
    const double tsym = loraSymbolMs(p);
    // The preamble symbols plus 4.25 symbols of sync.
    const double preamble = (p.preamble + 4.25) * tsym;
    return preamble + loraPayloadSymbols(p, payloadBytes) * tsym;
}

double loraFrameAirtimeMs(const SimLoraParams& p, int frameBytes, int maxPacket) {
    if (frameBytes <= 0 || maxPacket <= 0) {
        return 0.0;
    }
    // 600 bytes with a 255-byte limit make 2 full packets and a last packet of 90.
    const int full = frameBytes / maxPacket;
    const int rest = frameBytes % maxPacket;
    double ms = full * loraAirtimeMs(p, maxPacket);
    if (rest > 0) {
        ms += loraAirtimeMs(p, rest);
    }
    return ms;
}

double uartMs(int bytes, int baud, int bitsPerChar) {
    if (baud <= 0 || bytes <= 0) {
        return 0.0;
    }
    return 1000.0 * bytes * bitsPerChar / baud;
}

// llround rounds halves away from zero, so 0.0005 ms becomes 1 us.
int64_t msToUs(double ms) {
    return static_cast<int64_t>(std::llround(ms * 1000.0));
}
