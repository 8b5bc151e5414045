// LoRa time on air and serial line time.
#include <gtest/gtest.h>

#include "SimAirtime.h"

namespace {

struct AirCase {
    int sf;
    double bwKhz;
    int cr;     // 1..4 for 4/5..4/8
    bool de;    // low data rate optimisation expected (auto)
    int bytes;
    double ms;
};

// Check values with an 8-symbol preamble, explicit header and CRC on.
const AirCase kCases[] = {
    {7, 125, 1, false, 255, 399.616},  {7, 125, 1, false, 11, 41.216},   {7, 125, 1, false, 6, 36.096},
    {7, 250, 1, false, 255, 199.808},  {7, 500, 1, false, 255, 99.904},  {9, 125, 1, false, 13, 164.864},
    {9, 125, 1, false, 12, 144.384},   {9, 125, 1, false, 255, 1250.304}, {12, 125, 3, true, 24, 1810.432},
    {12, 125, 1, true, 255, 9019.392},
};

SimLoraParams params(int sf, double bwKhz, int cr) {
    SimLoraParams p;
    p.sf = sf;
    p.bwHz = bwKhz * 1000.0;
    p.cr = cr;
    return p;
}

TEST(Airtime, MatchesEveryCheckValue) {
    for (const AirCase& c : kCases) {
        const SimLoraParams p = params(c.sf, c.bwKhz, c.cr);
        SCOPED_TRACE("SF" + std::to_string(c.sf) + " BW" + std::to_string(c.bwKhz) + " PL" + std::to_string(c.bytes));
        EXPECT_EQ(loraLowDataRate(p), c.de);
        EXPECT_NEAR(loraAirtimeMs(p, c.bytes), c.ms, 0.0005);
    }
}

TEST(Airtime, LowDataRateFollowsTheSymbolTime) {
    // DE is on above 16 ms a symbol: SF11 and SF12 at 125 kHz, SF12 at 250 kHz.
    EXPECT_FALSE(loraLowDataRate(params(10, 125, 1)));
    EXPECT_TRUE(loraLowDataRate(params(11, 125, 1)));
    EXPECT_TRUE(loraLowDataRate(params(12, 250, 1)));
    EXPECT_FALSE(loraLowDataRate(params(11, 250, 1)));
    EXPECT_FALSE(loraLowDataRate(params(12, 500, 1)));

    // The same settings object, SF changed back and forth: DE is never stale.
    SimLoraParams p = params(12, 125, 1);
    EXPECT_NEAR(loraAirtimeMs(p, 255), 9019.392, 0.0005);
    p.sf = 7;
    EXPECT_FALSE(loraLowDataRate(p));
    EXPECT_NEAR(loraAirtimeMs(p, 255), 399.616, 0.0005);
    p.sf = 12;
    EXPECT_NEAR(loraAirtimeMs(p, 255), 9019.392, 0.0005);
}

TEST(Airtime, ForcedLowDataRateUsesFourTimesSfMinusTwo) {
    // SF7 with DE forced on: ceil((8*255-28+28+16)/(4*(7-2))) = 103 blocks of 5 symbols.
    SimLoraParams p = params(7, 125, 1);
    p.ldro = LdroMode::On;
    EXPECT_EQ(loraPayloadSymbols(p, 255), 8 + 103 * 5);
    EXPECT_NEAR(loraAirtimeMs(p, 255), (8 + 4.25 + 8 + 103 * 5) * 1.024, 1e-9);
    // SF12 at 125 kHz with DE forced off: ceil(2036/48) = 43 blocks (51 with DE on).
    SimLoraParams q = params(12, 125, 1);
    q.ldro = LdroMode::Off;
    EXPECT_EQ(loraPayloadSymbols(q, 255), 8 + 43 * 5);
    q.ldro = LdroMode::Auto;
    EXPECT_EQ(loraPayloadSymbols(q, 255), 8 + 51 * 5);
}

TEST(Airtime, HeaderCrcAndPreambleOptions) {
    SimLoraParams p = params(7, 125, 1);
    p.implicitHeader = true;
    p.crc = false;
    // 8*11 - 28 + 28 - 20 = 68 -> ceil(68/28) = 3 blocks.
    EXPECT_EQ(loraPayloadSymbols(p, 11), 8 + 3 * 5);
    p.preamble = 12;
    EXPECT_NEAR(loraAirtimeMs(p, 11), (12 + 4.25 + 23) * 1.024, 1e-9);
    // A payload so small that the formula goes negative still has 8 symbols.
    SimLoraParams s6 = params(6, 125, 1);
    s6.implicitHeader = true;
    s6.crc = false;
    EXPECT_EQ(loraPayloadSymbols(s6, 0), 8);
}

TEST(Airtime, FrameIsSplitIntoPacketsOfAtMost255Bytes) {
    const SimLoraParams p = params(7, 125, 1);
    EXPECT_NEAR(loraFrameAirtimeMs(p, 255), 399.616, 0.0005);
    EXPECT_NEAR(loraFrameAirtimeMs(p, 1023), 4 * 399.616 + loraAirtimeMs(p, 3), 0.0005);
    EXPECT_NEAR(loraFrameAirtimeMs(p, 510), 2 * 399.616, 0.0005);
    EXPECT_NEAR(loraFrameAirtimeMs(p, 300, 200), loraAirtimeMs(p, 200) + loraAirtimeMs(p, 100), 1e-9);
    EXPECT_EQ(loraFrameAirtimeMs(p, 0), 0.0);
}

TEST(Airtime, SerialLineTime) {
    EXPECT_NEAR(uartMs(1, 115200), 0.0868, 0.0001);
    EXPECT_NEAR(uartMs(255, 115200), 22.1, 0.05);
    EXPECT_NEAR(uartMs(1023, 115200), 88.8, 0.05);
    EXPECT_NEAR(uartMs(10, 9600, 11), 11.458, 0.001);
    EXPECT_EQ(uartMs(10, 0), 0.0);
}

}  // namespace
