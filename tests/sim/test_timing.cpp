// The --timing table: round trips from the link model and the smallest delay.
#include <gtest/gtest.h>

#include <cmath>

#include "SimAirtime.h"
#include "SimTiming.h"

namespace {

// serial in + 3 characters + air + serial out, for a frame of one packet.
double onePacketMs(const SimOptions& opt, int bytes) {
    return 2 * uartMs(bytes, opt.baud) + uartMs(3, opt.baud) + loraAirtimeMs(opt.lora, bytes);
}

TEST(SimTiming, RowsFollowTheLinkModelAndTheRootsReads) {
    for (int sf : {7, 9, 12}) {
        SCOPED_TRACE(sf);
        SimOptions opt;
        opt.lora.sf = sf;
        const std::vector<TimingRow> rows = computeTiming(opt);
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows.front().what, "size query");
        EXPECT_EQ(rows.front().requestBytes, 5);
        EXPECT_EQ(rows.front().replyBytes, 9);
        EXPECT_EQ(rows.back().what, "end");
        EXPECT_EQ(rows[1].what, "block 16");
        EXPECT_EQ(rows[rows.size() - 2].what, "block 1018");
        EXPECT_EQ(rows[rows.size() - 2].replyBytes, 1023);
        for (const TimingRow& r : rows) {
            SCOPED_TRACE(r.what);
            if (r.replyBytes < 255) {
                EXPECT_NEAR(r.replyMs, onePacketMs(opt, r.replyBytes), 0.01);
            } else if (r.replyBytes == 255) {
                // A full packet leaves without waiting for the idle gap.
                EXPECT_NEAR(r.replyMs, onePacketMs(opt, 255) - uartMs(3, opt.baud), 0.01);
            }
            EXPECT_NEAR(r.requestMs, onePacketMs(opt, r.requestBytes), 0.01);
            EXPECT_NEAR(r.roundTripMs, r.requestMs + 50 + r.replyMs, 1e-9);
            // The fifth read, at 5 x delay, is the first one late enough.
            EXPECT_GE(5.0 * r.minDelayMs, r.roundTripMs);
            EXPECT_LT(5.0 * (r.minDelayMs - 1), r.roundTripMs);
            EXPECT_GE(r.firstReadDelayMs, r.roundTripMs);
            EXPECT_LT(r.firstReadDelayMs - 1, r.roundTripMs);
        }
    }
}

TEST(SimTiming, LongReplyCountsEveryAirPacket) {
    SimOptions opt;
    // 1023 bytes: four full packets back to back after the first 255 bytes are
    // in, a 3-byte packet, then the serial line out.
    const double expected = uartMs(255, 115200) + 4 * 399.616 + loraAirtimeMs(opt.lora, 3) + uartMs(1023, 115200);
    EXPECT_NEAR(frameDeliveryMs(opt, 1023), expected, 0.01);
    opt.airPacket = 200;
    EXPECT_GT(frameDeliveryMs(opt, 1023), expected);
    const std::string table = formatTiming(opt, computeTiming(opt));
    EXPECT_NE(table.find("air packets of 200 bytes"), std::string::npos);
}

}  // namespace
