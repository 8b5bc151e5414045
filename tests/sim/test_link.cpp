// The link model with made-up times: gathering, delivery in one piece, modelled
// delays, the channels, the module buffer, configuration mode, faults and counters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimAirtime.h"
#include "SimLink.h"

namespace {

const int64_t T0 = 1000000;  // any start time, in us

// Pairs a write with the time at which runIdle took it from the model.
struct Out {
    int64_t at;
    SimWrite w;
};

// Runs the model until nothing is left to do, collecting the writes due.
std::vector<Out> runIdle(CSimLink& link, int64_t until = INT64_MAX) {
    // Each step asks for the model's next deadline, fires the timer at exactly that time and takes
    // the writes then due. Stopping at INT64_MAX (nothing pending) or past `until` lets a caller
    // feed more input at a later time. The guard ends a model that never goes idle after 100000
    // steps.
    std::vector<Out> outs;
    for (int guard = 0; guard < 100000; ++guard) {
        const int64_t t = link.NextDeadline();
        if (t == INT64_MAX || t > until) {
            break;
        }
        link.OnTimer(t);
        for (SimWrite& w : link.TakeDue(t)) {
            // Each write is reported as fully written at its due time, so these runs record no
            // lateness. The lateness test below varies this time instead.
            link.NoteWritten(w, static_cast<long>(w.bytes.size()), t);
            outs.push_back({t, std::move(w)});
        }
    }
    return outs;
}

// A step of 13 is odd, so the bytes repeat only every 256, and `first` makes frames sent in one
// test differ from each other. For example, frameOf(3, 1) is 1, 14, 27.
std::vector<uint8_t> frameOf(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) {
        f[i] = static_cast<uint8_t>(first + i * 13);
    }
    return f;
}

void send(CSimLink& link, int m, const std::vector<uint8_t>& bytes, int64_t at) {
    link.OnInput(m, bytes.data(), bytes.size(), at);
}

void send(CSimLink& link, int m, const std::string& text, int64_t at) {
    link.OnInput(m, reinterpret_cast<const uint8_t*>(text.data()), text.size(), at);
}

int64_t uartUs(int bytes, int baud) {
    return msToUs(uartMs(bytes, baud));
}

// With fast set, the tests below expect delivery exactly 5 ms after a frame's last input, with no
// serial or air time added, so times can be compared exactly.
SimOptions fastOptions() {
    SimOptions o;
    o.fast = true;
    return o;
}

TEST(SimLink, FrameArrivesWholeAfterSerialAirAndSerialTime) {
    for (int baud : {115200, 9600}) {
        SCOPED_TRACE(baud);
        SimOptions opt;
        CSimLink link(opt);
        // Both lines get the same baud, so one rate serves for the input and the output serial
        // times in the expected sum.
        link.SetLine(0, baud, 10);
        link.SetLine(1, baud, 10);
        const std::vector<uint8_t> f = frameOf(11);
        send(link, 0, f, T0);
        const std::vector<Out> outs = runIdle(link);
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].w.module, 1);
        EXPECT_TRUE(outs[0].w.data);
        EXPECT_EQ(outs[0].w.bytes, f);
        // Serial in, an idle gap of three characters, 41.216 ms on air, serial out.
        const int64_t expected = T0 + uartUs(11, baud) + uartUs(3, baud) + 41216 + uartUs(11, baud);
        // The 3 us margin covers rounding of the four terms, each converted to microseconds
        // separately.
        EXPECT_NEAR(static_cast<double>(outs[0].at), static_cast<double>(expected), 3.0);
        EXPECT_EQ(link.Stats().framesFrom[0], 1);
        EXPECT_EQ(link.Stats().bytesTo[1], 11);
        // 41216 us is the 41.216 ms that the airtime table gives for 11 bytes at SF7, 125 kHz,
        // which the default parameters use here.
        EXPECT_EQ(link.Stats().airtimeUs, 41216);
    }
}

TEST(SimLink, LongFrameGoesOutInPacketsAndArrivesInOneWrite) {
    SimOptions opt;
    CSimLink link(opt);
    const std::vector<uint8_t> f = frameOf(1023);
    // Sent from module 1, so it is delivered to module 0.
    send(link, 1, f, T0);
    const std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].w.module, 0);
    EXPECT_EQ(outs[0].w.bytes, f);
    // 1023 = 4*255 + 3, so the frame takes four full packets and one packet of 3 bytes.
    EXPECT_EQ(link.Stats().airPackets, 5);
    // The first packet leaves once 255 bytes are in; the others follow back to back.
    const int64_t expected =
        T0 + uartUs(255, 115200) + 4 * 399616 + msToUs(loraAirtimeMs(SimLoraParams(), 3)) + uartUs(1023, 115200);
    // The frame is written only after its last packet, so the output serial time covers all 1023
    // bytes at once.
    EXPECT_NEAR(static_cast<double>(outs[0].at), static_cast<double>(expected), 5.0);
}

TEST(SimLink, IdleGapSeparatesFrames) {
    CSimLink link(fastOptions());
    const std::vector<uint8_t> a = frameOf(5, 1), b = frameOf(6, 50);
    // 2 ms apart: one frame, delivered a gap (5 ms) after its last bytes.
    send(link, 0, a, T0);
    // 2 ms is less than the 5 ms gap, so b continues the frame that a started.
    send(link, 0, b, T0 + 2000);
    std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 1u);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(outs[0].w.bytes, ab);
    EXPECT_EQ(outs[0].at, T0 + 2000 + 5000);
    // 10 ms apart: two frames.
    send(link, 0, a, 2 * T0);
    send(link, 0, b, 2 * T0 + 10000);
    outs = runIdle(link);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].w.bytes, a);
    EXPECT_EQ(outs[1].w.bytes, b);
}

TEST(SimLink, FrameSentWhileTheChannelIsBusyWaitsForIt) {
    SimOptions opt;
    CSimLink link(opt);
    const std::vector<uint8_t> longFrame = frameOf(255), shortFrame = frameOf(5, 7);
    send(link, 0, longFrame, T0);
    // The short frame is ready long before the long frame's 399.616 ms packet leaves the shared
    // air, so it has to queue behind it.
    send(link, 1, shortFrame, T0 + 10000);
    const std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 2u);
    // The long frame sent first reaches module 1 first, although the short frame's serial input
    // ends earlier.
    EXPECT_EQ(outs[0].w.module, 1);
    EXPECT_EQ(outs[1].w.module, 0);
    // A full packet goes on air as soon as its last byte is in.
    const int64_t busyUntil = T0 + uartUs(255, 115200) + 399616;
    const int64_t shortAir = msToUs(loraAirtimeMs(SimLoraParams(), 5));
    // The short frame goes on air the moment the channel frees, so only its own air and output
    // serial time are added; its input time and gap were already over.
    EXPECT_NEAR(static_cast<double>(outs[1].at), static_cast<double>(busyUntil + shortAir + uartUs(5, 115200)), 3.0);
}

TEST(SimLink, FramesToOneModuleLeaveItInTheOrderTheyWereSent) {
    SimOptions opt;
    CSimLink link(opt);
    const std::vector<uint8_t> longFrame = frameOf(1023), shortFrame = frameOf(5, 7);
    // The short frame's air time ends while the long one is still going out of the
    // receiving module's serial line: it must wait for it, not overtake it.
    send(link, 0, longFrame, T0);
    // 200 ms later, both frames go from module 0 to module 1.
    send(link, 0, shortFrame, T0 + 200000);
    const std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].w.bytes, longFrame);
    EXPECT_EQ(outs[1].w.bytes, shortFrame);
    // The short write may not start before the long one ends, so it finishes at least its own
    // serial time after it; the 1 us allows for rounding.
    EXPECT_GE(outs[1].at, outs[0].at + uartUs(5, 115200) - 1);
}

TEST(SimLink, FullModuleBufferDropsTheBytesThatDoNotFit) {
    SimOptions opt;
    opt.rxBuffer = 512;
    CSimLink link(opt);
    const std::vector<uint8_t> f = frameOf(1023);
    send(link, 0, f, T0);
    const std::vector<Out> outs = runIdle(link);
    // 255 bytes leave on air at once; 512 more fill the buffer; the rest is lost.
    EXPECT_EQ(link.Stats().overflowBytes, 256);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].w.bytes.size(), 512u);
    EXPECT_EQ(link.Stats().streamCuts, 1);
    std::vector<uint8_t> got = outs[0].w.bytes;
    got.insert(got.end(), outs[1].w.bytes.begin(), outs[1].w.bytes.end());
    // 255 + 512 = 767 bytes arrive, in order, and the dropped bytes are the last 256 of the frame.
    EXPECT_EQ(got, std::vector<uint8_t>(f.begin(), f.begin() + 767));
}

TEST(SimLink, UnitsBeginningWithAtAreConfigurationNotData) {
    CSimLink link(fastOptions());
    // A unit starting with "AT" is answered by the sending module itself.
    send(link, 0, std::string("ATCB00FF\r"), T0);
    std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].w.module, 0);
    EXPECT_FALSE(outs[0].w.data);
    // 363 is the length of the full read reply: 8 + 118*3 - 1 + 2.
    EXPECT_EQ(outs[0].w.bytes.size(), 363u);
    EXPECT_EQ(link.Stats().configReads, 1);
    EXPECT_EQ(link.Stats().framesFrom[0], 0);
    // Two commands in one unit get two replies; a bad one the error reply.
    send(link, 0, std::string("ATCM0001\rATZZ\r"), 2 * T0);
    outs = runIdle(link);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(std::string(outs[0].w.bytes.begin(), outs[0].w.bytes.end()), "ATOK\r");
    EXPECT_EQ(std::string(outs[1].w.bytes.begin(), outs[1].w.bytes.end()), "ATERR\r");
    EXPECT_EQ(link.Stats().badAt, 1);
    // TakeBlocksChanged reports the write once and then clears, so the second call is false.
    EXPECT_TRUE(link.TakeBlocksChanged());
    EXPECT_FALSE(link.TakeBlocksChanged());
    // "A" alone, or "A" then anything but "T", is data.
    send(link, 0, std::string("A"), 3 * T0);
    send(link, 0, std::string("AB\r"), 4 * T0);
    outs = runIdle(link);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].w.module, 1);
    EXPECT_EQ(outs[1].w.bytes.size(), 3u);
}

TEST(SimLink, NoFrameReachesAModuleInItsConfigurationExchange) {
    SimOptions opt = fastOptions();
    opt.cfgGraceMs = 600;
    opt.cfgTimeoutMs = 3000;
    CSimLink link(opt);
    const std::vector<uint8_t> f = frameOf(9);
    send(link, 1, std::string("ATCB00FF\r"), T0);
    runIdle(link);
    // The read alone puts module 1 into its configuration exchange.
    EXPECT_TRUE(link.InConfig(1, T0 + 10000));
    // A frame addressed to module 1 during the exchange is dropped and counted, not delivered.
    send(link, 0, f, T0 + 100000);
    EXPECT_TRUE(runIdle(link).empty());
    EXPECT_EQ(link.Stats().droppedInConfig, 1);
    // The last chunk ends the exchange after the grace time.
    const int64_t last = T0 + 1000000;
    // 38 bytes from offset 0x50 end at 0x76, so this is the last chunk.
    send(link, 1, std::string("ATCM50") + std::string(76, '0') + "\r", last);
    runIdle(link);
    EXPECT_EQ(link.Stats().configDone, 1);
    // The grace time counts from last + 5000, when the fast model closes the unit: 500 ms in, it
    // is still running, and at 600 ms it has ended.
    EXPECT_TRUE(link.InConfig(1, last + 5000 + 500000));
    EXPECT_FALSE(link.InConfig(1, last + 5000 + 600000));
    send(link, 0, f, last + 700000);
    std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].w.bytes, f);
    // An exchange that stops half way ends by the timeout.
    send(link, 1, std::string("ATCB00FF\r"), 10 * T0);
    runIdle(link);
    // With no last chunk, the 3000 ms timeout ends the exchange: module 1 is still in it at 2.9 s
    // and out of it at 3.1 s.
    EXPECT_TRUE(link.InConfig(1, 10 * T0 + 2900000));
    EXPECT_FALSE(link.InConfig(1, 10 * T0 + 3100000));
    // A bad AT command alone does not start an exchange.
    send(link, 0, std::string("ATXY\r"), 20 * T0);
    runIdle(link);
    EXPECT_FALSE(link.InConfig(0, 20 * T0 + 10000));
}

TEST(SimLink, AModuleThatSendsDataHasLeftItsConfiguration) {
    SimOptions opt = fastOptions();
    opt.cfgGraceMs = 600;
    CSimLink link(opt);
    const int64_t last = T0;
    // The last chunk alone starts module 0's grace time.
    send(link, 0, std::string("ATCM50") + std::string(76, '0') + "\r", last);
    runIdle(link);
    ASSERT_TRUE(link.InConfig(0, last + 300000));
    // The root sends its first request within the grace time; the reply must reach it.
    send(link, 0, frameOf(5), last + 200000);
    runIdle(link);
    EXPECT_FALSE(link.InConfig(0, last + 300000));
    // The peer's reply at 250 ms, still inside the original grace time, must be delivered, not
    // dropped.
    send(link, 1, frameOf(9), last + 250000);
    const std::vector<Out> outs = runIdle(link);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].w.module, 0);
    EXPECT_EQ(link.Stats().droppedInConfig, 0);
}

// Each fault has a pointer to the option that sets its probability and a pointer to the counter
// expected to read 1.
struct FaultCase {
    const char* name;
    double SimOptions::*prob;
    int64_t SimStats::*counter;
};

TEST(SimLink, EachFaultDoesWhatItSays) {
    const FaultCase cases[] = {
        {"loss", &SimOptions::pLoss, &SimStats::lost},         {"corrupt", &SimOptions::pCorrupt, &SimStats::corrupted},
        {"split", &SimOptions::pSplit, &SimStats::split},      {"lead0", &SimOptions::pLead0, &SimStats::lead0},
        {"dup", &SimOptions::pDup, &SimStats::duplicated},     {"late", &SimOptions::pLate, &SimStats::late},
    };
    const std::vector<uint8_t> f = frameOf(20);
    const int64_t due = T0 + 5000;  // fast: delivery a gap after the frame
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions opt = fastOptions();
        // A fixed seed makes each case repeatable.
        opt.seed = 42;
        // A probability of 1 forces this one fault on the single frame.
        opt.*(c.prob) = 1.0;
        CSimLink link(opt);
        send(link, 0, f, T0);
        const std::vector<Out> outs = runIdle(link);
        EXPECT_EQ(link.Stats().*(c.counter), 1);
        const std::string name = c.name;
        if (name == "loss") {
            EXPECT_TRUE(outs.empty());
        } else if (name == "corrupt") {
            ASSERT_EQ(outs.size(), 1u);
            ASSERT_EQ(outs[0].w.bytes.size(), f.size());
            int differ = 0;
            for (size_t i = 0; i < f.size(); ++i) {
                // Corruption keeps the length and changes exactly one byte.
                differ += outs[0].w.bytes[i] != f[i];
            }
            EXPECT_EQ(differ, 1);
        } else if (name == "split") {
            ASSERT_EQ(outs.size(), 2u);
            EXPECT_FALSE(outs[0].w.bytes.empty());
            EXPECT_FALSE(outs[1].w.bytes.empty());
            std::vector<uint8_t> joined = outs[0].w.bytes;
            joined.insert(joined.end(), outs[1].w.bytes.begin(), outs[1].w.bytes.end());
            EXPECT_EQ(joined, f);
            EXPECT_EQ(outs[0].at, due);
            // The second piece comes 300 ms after the first.
            EXPECT_EQ(outs[1].at, due + 300000);
        } else if (name == "lead0") {
            ASSERT_EQ(outs.size(), 1u);
            std::vector<uint8_t> expected = f;
            expected.insert(expected.begin(), 0x00);
            EXPECT_EQ(outs[0].w.bytes, expected);
        } else if (name == "dup") {
            ASSERT_EQ(outs.size(), 2u);
            EXPECT_EQ(outs[0].w.bytes, f);
            EXPECT_EQ(outs[1].w.bytes, f);
            // The copy comes 300 ms after the original.
            EXPECT_EQ(outs[1].at, due + 300000);
        } else if (name == "late") {
            ASSERT_EQ(outs.size(), 1u);
            EXPECT_EQ(outs[0].w.bytes, f);
            // A late frame is held 2 s beyond its normal time.
            EXPECT_EQ(outs[0].at, due + 2000000);
        }
    }
}

// Every write of a run: time, module and bytes.
std::vector<std::string> faultyRun(uint64_t seed) {
    SimOptions opt = fastOptions();
    opt.seed = seed;
    // All six faults at 0.3 make a mixed run whose log depends only on the seed.
    opt.pLoss = opt.pCorrupt = opt.pSplit = opt.pLead0 = opt.pDup = opt.pLate = 0.3;
    CSimLink link(opt);
    std::vector<std::string> log;
    // There are 40 frames, alternating between modules 0 and 1, 100 ms apart. Each round drains
    // the model only up to just before the next send, so input and output interleave as in a live
    // run.
    for (int i = 0; i < 40; ++i) {
        send(link, i % 2, frameOf(30, static_cast<uint8_t>(i)), T0 + i * 100000LL);
        for (const Out& o : runIdle(link, T0 + (i + 1) * 100000LL - 1)) {
            log.push_back(std::to_string(o.at) + ":" + std::to_string(o.w.module) + ":" +
                          std::string(o.w.bytes.begin(), o.w.bytes.end()));
        }
    }
    // The final drain collects what is still held, such as late copies; these entries leave out
    // the module.
    for (const Out& o : runIdle(link)) {
        log.push_back(std::to_string(o.at) + ":" + std::string(o.w.bytes.begin(), o.w.bytes.end()));
    }
    const SimStats& s = link.Stats();
    // These checks make sure the seeds really produce faults, so the comparisons of logs below are
    // not between empty logs.
    EXPECT_GT(s.lost, 0);
    EXPECT_GT(s.corrupted + s.split + s.lead0 + s.duplicated + s.late, 0);
    return log;
}

TEST(SimLink, FaultsRepeatWithTheSameSeed) {
    const std::vector<std::string> a = faultyRun(7), b = faultyRun(7), c = faultyRun(8);
    EXPECT_EQ(a, b);
    // A different seed must give a different log, showing that the seed drives the faults.
    EXPECT_NE(a, c);
}

// ---- Channels: contention, collisions, counters per link ----

enum Fate { OnTime, Waits, Lost, Partial, PartialEnd };

struct ChannelSend {
    int module;
    int bytes;
    int64_t offsetUs;  // after T0
    Fate fate;
    int collided;      // packets of this frame lost on air
    size_t partial;    // bytes delivered when Partial (the frame's first ones) or PartialEnd (its last)
};

struct ChannelCase {
    const char* name;
    ChannelMode channel;
    bool lbt;
    std::vector<ChannelSend> sends;
};

// No fast option here, so serial and air times are modelled and packets can overlap on the air.
SimOptions channelOptions(ChannelMode channel, bool lbt) {
    SimOptions opt;
    opt.modules = 6;  // three links: 0-1, 2-3, 4-5
    opt.channel = channel;
    opt.lbt = lbt;
    return opt;
}

// The first byte, 1 + 40*i, differs for each send index, so a delivery can be matched to its send
// by its bytes. arrivalAlone rebuilds the same frame from the same index.
std::vector<uint8_t> sendFrame(size_t i, int bytes) {
    return frameOf(static_cast<size_t>(bytes), static_cast<uint8_t>(1 + 40 * i));
}

// Sends the frames at their times and collects every write.
std::vector<Out> runSends(CSimLink& link, const std::vector<ChannelSend>& sends) {
    std::vector<Out> outs;
    for (size_t i = 0; i < sends.size(); ++i) {
        const int64_t at = T0 + sends[i].offsetUs;
        // Writes due before this send are collected first, so sends and deliveries stay in time
        // order.
        for (Out& o : runIdle(link, at - 1)) {
            outs.push_back(std::move(o));
        }
        send(link, sends[i].module, sendFrame(i, sends[i].bytes), at);
    }
    for (Out& o : runIdle(link)) {
        outs.push_back(std::move(o));
    }
    return outs;
}

// When the frame arrives with the channel to itself.
int64_t arrivalAlone(const SimOptions& opt, const ChannelSend& s, size_t i) {
    // A new link with the same options and only this frame gives the reference arrival time. It
    // returns -1 unless there is exactly one delivery.
    CSimLink link(opt);
    send(link, s.module, sendFrame(i, s.bytes), T0 + s.offsetUs);
    const std::vector<Out> outs = runIdle(link);
    return outs.size() == 1 ? outs[0].at : -1;
}

TEST(SimLink, ChannelsCarryContendAndCollideAsConfigured) {
    const ChannelCase cases[] = {
        {"per-link channels carry two links at once", ChannelMode::PerLink, true,
         {{0, 20, 0, OnTime, 0, 0}, {2, 20, 0, OnTime, 0, 0}, {4, 20, 500, OnTime, 0, 0}}},
        {"on one shared channel a later packet waits for the earlier", ChannelMode::Shared, true,
         {{0, 20, 0, OnTime, 0, 0}, {2, 20, 1000, Waits, 0, 0}}},
        {"shared, no listening: overlapping packets are both lost", ChannelMode::Shared, false,
         {{0, 20, 0, Lost, 1, 0}, {3, 20, 1000, Lost, 1, 0}}},
        {"shared, no listening: packets apart both arrive", ChannelMode::Shared, false,
         {{0, 20, 0, OnTime, 0, 0}, {2, 20, 70000, OnTime, 0, 0}}},
        {"per-link, no listening: nothing collides across links", ChannelMode::PerLink, false,
         {{0, 20, 0, OnTime, 0, 0}, {2, 20, 1000, OnTime, 0, 0}, {5, 20, 2000, OnTime, 0, 0}}},
        {"per-link, no listening: the two ends of one link collide", ChannelMode::PerLink, false,
         {{0, 20, 0, Lost, 1, 0}, {1, 20, 1000, Lost, 1, 0}, {2, 20, 1000, OnTime, 0, 0}}},
        {"a chain of overlaps loses each packet once", ChannelMode::Shared, false,
         {{0, 20, 0, Lost, 1, 0}, {2, 20, 20000, Lost, 1, 0}, {4, 20, 40000, Lost, 1, 0}}},
        // 300 bytes: a 255-byte packet on air from 22.1 ms to 421.8 ms, then 45 bytes until
        // 514.2 ms; the short frame overlaps only the second packet.
        {"a long frame keeps the packets that were not hit", ChannelMode::Shared, false,
         {{0, 300, 0, Partial, 1, 255}, {2, 5, 430000, Lost, 1, 0}}},
        {"a short frame early in a long one costs it only its first packet", ChannelMode::Shared, false,
         {{0, 300, 0, PartialEnd, 1, 45}, {2, 5, 100000, Lost, 1, 0}}},
        {"a short frame across two packets of a long one loses both", ChannelMode::Shared, false,
         {{0, 300, 0, Lost, 2, 0}, {2, 5, 410000, Lost, 1, 0}}},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SimOptions opt = channelOptions(c.channel, c.lbt);
        CSimLink link(opt);
        const std::vector<Out> outs = runSends(link, c.sends);
        // The expected per-module collision counts and lost frames are built up from the table as
        // it is walked.
        std::vector<int64_t> collided(6, 0), lostFrames(6, 0);
        int64_t collisions = 0;
        for (size_t i = 0; i < c.sends.size(); ++i) {
            const ChannelSend& s = c.sends[i];
            SCOPED_TRACE(i);
            const std::vector<uint8_t> f = sendFrame(i, s.bytes);
            const long keep = static_cast<long>(s.partial);
            // Partial keeps the frame's first `partial` bytes and PartialEnd its last ones; every
            // other fate expects the whole frame.
            const std::vector<uint8_t> expected = s.fate == Partial      ? std::vector<uint8_t>(f.begin(), f.begin() + keep)
                                                  : s.fate == PartialEnd ? std::vector<uint8_t>(f.end() - keep, f.end())
                                                                         : f;
            const Out* got = nullptr;
            for (const Out& o : outs) {
                // The frame is looked for at the sender's peer, matched by its exact bytes.
                if (o.w.module == link.Peer(s.module) && o.w.bytes == expected) {
                    got = &o;
                }
            }
            collided[static_cast<size_t>(s.module)] += s.collided;
            collisions += s.collided;
            if (s.fate == Lost) {
                EXPECT_EQ(got, nullptr);
                ++lostFrames[static_cast<size_t>(s.module)];
                continue;
            }
            ASSERT_NE(got, nullptr);
            const int64_t alone = arrivalAlone(opt, s, i);
            if (s.fate == OnTime) {
                // OnTime means exactly the time the frame would take with the channel to itself.
                EXPECT_EQ(got->at, alone);
            } else if (s.fate == Waits) {
                EXPECT_GE(got->at, alone + 30000);  // at least one other packet's air time
            }
        }
        size_t deliveries = 0;
        for (const ChannelSend& s : c.sends) {
            deliveries += s.fate == Lost ? 0 : 1;
        }
        // Only the frames expected to arrive are written; a collision must not produce a stray
        // piece.
        EXPECT_EQ(outs.size(), deliveries);
        const SimStats& st = link.Stats();
        EXPECT_EQ(st.collisions, collisions);
        for (size_t m = 0; m < 6; ++m) {
            // Collisions are counted against the module that sent the packet.
            EXPECT_EQ(st.from[m].collisions, collided[m]) << "module " << m;
            EXPECT_EQ(st.from[m].collisionLostFrames, lostFrames[m]) << "module " << m;
        }
    }
}

// Value of `key` in the object of link `k` of the counters' "links" array.
long long linkNumber(const std::string& json, int k, const std::string& key) {
    // The link's object runs from {"link":k, to its first '}', so it must contain no nested
    // object. The value starts key.size()+3 characters after the key's opening quote, past both
    // quotes and the colon. If the link or the key is absent, the result is -1.
    const size_t at = json.find("{\"link\":" + std::to_string(k) + ",");
    const size_t end = json.find('}', at);
    const std::string obj = at == std::string::npos ? "" : json.substr(at, end - at);
    const size_t pos = obj.find("\"" + key + "\":");
    return pos == std::string::npos ? -1 : std::atoll(obj.c_str() + pos + key.size() + 3);
}

TEST(SimLink, CountersAreKeptPerLinkAndDirection) {
    SimOptions opt;
    // Module 4 has no peer, so its frame is counted as unrouted.
    opt.modules = 5;  // two links and a module without a peer
    // Every delivered frame gets a leading 0x00.
    opt.pLead0 = 1.0;
    opt.rxBuffer = 300;
    CSimLink link(opt);
    send(link, 2, frameOf(10), T0);
    // 255 bytes go on air at once, 255 wait for them, 45 more fill the buffer, 45 are
    // dropped; 555 bytes arrive in pieces of 300 and 255.
    send(link, 2, frameOf(600), T0 + 100000);
    // Module 1 to module 0 is the b-to-a direction of link 0.
    send(link, 1, frameOf(7), T0 + 200000);
    send(link, 4, frameOf(3), T0 + 300000);
    runIdle(link);
    const std::string json = statsJson(link.Stats(), 1, 0);

    EXPECT_EQ(linkNumber(json, 0, "frames_ba"), 1);
    EXPECT_EQ(linkNumber(json, 0, "bytes_ba"), 7);
    EXPECT_EQ(linkNumber(json, 0, "delivered_bytes_ba"), 8);  // with its leading 0x00
    EXPECT_EQ(linkNumber(json, 0, "lead0_ba"), 1);
    EXPECT_EQ(linkNumber(json, 0, "frames_ab"), 0);
    EXPECT_EQ(linkNumber(json, 0, "lead0_ab"), 0);
    // The 600-byte frame arrives as pieces of 300 and 255, each counted. With the 10-byte frame
    // that makes 3 frames of 10 + 300 + 255 = 565 bytes, and 568 bytes with their three leading
    // zeros.
    EXPECT_EQ(linkNumber(json, 1, "frames_ab"), 3);
    EXPECT_EQ(linkNumber(json, 1, "bytes_ab"), 565);
    EXPECT_EQ(linkNumber(json, 1, "delivered_frames_ab"), 3);
    EXPECT_EQ(linkNumber(json, 1, "delivered_bytes_ab"), 568);
    EXPECT_EQ(linkNumber(json, 1, "lead0_ab"), 3);
    EXPECT_EQ(linkNumber(json, 1, "overflow_bytes_ab"), 45);
    EXPECT_EQ(linkNumber(json, 1, "overflow_bytes_ba"), 0);
    // With 5 modules there are only links 0 and 1, so no object is found.
    EXPECT_EQ(linkNumber(json, 2, "frames_ab"), -1);  // no third link
    // Totals as before, over every link.
    EXPECT_NE(json.find("\"lead0\":4,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"overflow_bytes\":45,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"unrouted\":1,"), std::string::npos) << json;
}

TEST(SimLink, OneLinkKeepsTheCountersItAlwaysHadInFront) {
    // The arguments 1 and 0 appear as the seed and the uptime at the front of the text.
    const std::string json = statsJson(SimStats(2), 1, 0);
    // With one link, the keys "0to1" and "1to0" and the totals must come first, byte for byte,
    // ahead of anything added after them.
    const std::string before =
        "{\"seed\":1,\"uptime_ms\":0,\"modules\":2,\"frames_0to1\":0,\"bytes_0to1\":0,"
        "\"delivered_frames_0to1\":0,\"delivered_bytes_0to1\":0,\"frames_1to0\":0,\"bytes_1to0\":0,"
        "\"delivered_frames_1to0\":0,\"delivered_bytes_1to0\":0,\"air_packets\":0,\"airtime_ms\":0.000,"
        "\"lost\":0,\"corrupted\":0,\"split\":0,\"lead0\":0,\"duplicated\":0,\"late\":0,"
        "\"overflow_bytes\":0,\"stream_cuts\":0,\"unrouted\":0,\"dropped_in_config\":0,"
        "\"write_short_bytes\":0,\"config_reads\":0,\"config_writes\":0,\"config_done\":0,"
        "\"bad_at\":0,\"hangups\":0,";
    EXPECT_EQ(json.compare(0, before.size(), before), 0) << json;
}

TEST(SimLink, LatenessOfDataWritesIsMeasuredAgainstTheirModelledTime) {
    SimOptions opt = fastOptions();
    CSimLink link(opt);
    const int64_t lateBy[] = {0, 100, 100, 1999, 2001, 45000};
    for (size_t i = 0; i < sizeof lateBy / sizeof lateBy[0]; ++i) {
        // Frames are T0 apart, so each is delivered on its own before the next is sent.
        send(link, 0, frameOf(5), T0 * static_cast<int64_t>(i + 1));
        const int64_t due = link.NextDeadline();
        link.OnTimer(due);
        for (SimWrite& w : link.TakeDue(due)) {
            // Each write is reported lateBy[i] us after it was due.
            link.NoteWritten(w, static_cast<long>(w.bytes.size()), due + lateBy[i]);
        }
    }
    // A configuration reply is not a data frame and is not counted.
    send(link, 0, std::string("ATCB00FF\r"), 10 * T0);
    link.OnTimer(link.NextDeadline());
    for (SimWrite& w : link.TakeDue(INT64_MAX)) {
        // The configuration reply is reported 500 ms late, yet the count stays at 6.
        link.NoteWritten(w, static_cast<long>(w.bytes.size()), w.dueUs + 500000);
    }
    const SimLateness& l = link.Stats().lateness;
    EXPECT_EQ(l.Count(), 6);
    EXPECT_EQ(l.Max(), 45000);
    // 2001 and 45000 are over the limit and 1999 is not, so the limit lies between 1999 and 2001.
    EXPECT_EQ(l.OverLimit(), 2);
    EXPECT_EQ(l.Percentile(0.5), 110);    // the third of six, in the 100..110 us bucket
    EXPECT_EQ(l.Percentile(0.99), 45000); // never above the largest
    // The fifth of six values, 2001, is reported as 2010, the top of its bucket, just as 100 is
    // reported as 110.
    EXPECT_EQ(l.Percentile(0.8), 2010);
    // With nothing recorded, every percentile is 0.
    EXPECT_EQ(SimLateness().Percentile(0.5), 0);
}

}  // namespace
