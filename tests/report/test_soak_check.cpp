// The fleet soak's reconciliation on a small link: a success and a failure for a lost reply,
// with the simulator's counters around each. The whole link is explained; each fault put into
// one of its records must be found, on the transfer it concerns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SoakCheck.h"

namespace {

using vzsoak::Finding;
using vzsoak::LinkRun;
using vzsoak::SimSnapshot;

// Counters of link 0, each direction: frames, delivered, lost, corrupted, split, lead0, dup, late.
struct Counts {
    long long ab[8];
    long long ba[8];
};

std::string Dir(const long long* v, const char* s) {
    const char* keys[] = {"frames", "delivered_frames", "lost", "corrupted", "split", "lead0", "duplicated", "late"};
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += std::string(",\"") + keys[i] + s + "\":" + std::to_string(v[i]);
    }
    return out + ",\"overflow_bytes" + s + "\":0";
}

// A line of the simulator's counters as it prints them.
std::string StatsLine(long long uptime, const Counts& c) {
    return "{\"seed\":1,\"uptime_ms\":" + std::to_string(uptime) +
           ",\"modules\":2,\"dropped_in_config\":0,\"lateness_max_us\":90,\"lateness_over_2ms\":0,"
           "\"links\":[{\"link\":0,\"a\":0,\"b\":1" +
           Dir(c.ab, "_ab") + Dir(c.ba, "_ba") + "}]}";
}

struct Fixture {
    // A 600-byte file in blocks of 256: the size reply, three blocks and the end reply.
    std::vector<std::string> lines = {
        "1=[log][2026-01-01,00:00:14][state:Succ][DataSize:600][Succ(1)/100.00%,Fail(0)/0.00%]"
        "[time:(2026-01-01 00:00:10.000-2026-01-01 00:00:14.000),Speed:150.000 Bps][frame:total(5),err(0)]",
        "2=[log][2026-01-01,00:00:46][state:Error][DataSize:256][Succ(1)/50.00%,Fail(1)/50.00%]"
        "[time:(2026-01-01 00:00:44.000-2026-01-01 00:00:46.000),Speed:128.000 Bps][frame:total(7),err(1)]"};
    std::vector<std::string> rootTrace = {
        "0=[RtLog][2026-01-01 00:00:09] ~~~Start ROOT Test~~~\n",
        "1=[RtLog][2026-01-01 00:00:10] Start Quest Data Size=600 Byte!!!\n",
        "2=[RtLog][2026-01-01 00:00:13] Get offset=600 Data Size=600 Byte!!!\n",
        "3=[RtLog][2026-01-01 00:00:14] End Quest !!!\n",
        "4=[RtLog][2026-01-01 00:00:44] Start Quest Data Size=600 Byte!!!\n",
        "5=[RtLog][2026-01-01 00:00:46] cmdType:12 iread:0 offset:256 datLen:256 Err!!!\n"};
    std::vector<std::string> nodeTrace = {"0=[RtLog][2026-01-01 00:00:08] ~~~Start Node Test~~~\n"};
    // Before the first transfer, after it, after the second (whose block reply at 256 was lost).
    Counts before{}, afterFirst{{5, 5, 0, 0, 0, 0, 0, 0}, {5, 5, 0, 0, 0, 0, 0, 0}},
        afterSecond{{8, 8, 0, 0, 0, 0, 0, 0}, {8, 7, 1, 0, 0, 0, 0, 0}};
    bool dupOn = false;

    std::vector<Finding> Reconcile() const {
        LinkRun run;
        run.fileSize = 600;
        run.dupOn = dupOn;
        for (const std::string& l : lines) {
            vzreport::TransferRec rec;
            std::string why;
            EXPECT_TRUE(vzreport::ParseTransferLine(l, rec, why)) << why;
            run.lines.push_back(rec);
            run.rawLines.push_back(l);
        }
        std::string root, node;
        for (const std::string& m : rootTrace) root += m;
        for (const std::string& m : nodeTrace) node += m;
        run.segments = vzsoak::SplitRootTrace(vzsoak::ParseTrace(root));
        run.nodeTrace = vzsoak::ParseTrace(node);
        // The simulator started at 00:00:00; it printed its counters every few seconds.
        std::vector<SimSnapshot> snaps;
        const std::vector<std::pair<long long, Counts>> at = {
            {0, before}, {9000, before}, {15000, afterFirst}, {43000, afterFirst}, {47000, afterSecond}};
        for (const auto& p : at) {
            SimSnapshot s;
            EXPECT_TRUE(vzsoak::ParseSimStats(StatsLine(p.first, p.second), s));
            snaps.push_back(s);
        }
        run.final = snaps.back().links.at(0);
        size_t pos = 0;
        long long start = 0;
        EXPECT_TRUE(vzreport::ParseDateTime("2026-01-01 00:00:00.000", pos, ' ', true, start));
        std::vector<Finding> findings;
        vzsoak::ReconcileLink(run, snaps, start, findings);
        return findings;
    }
};

std::string Describe(const std::vector<Finding>& fs) {
    std::string out;
    for (const Finding& f : fs) out += "[" + std::to_string(f.index) + "] " + f.what + "\n";
    return out;
}

TEST(SoakCheck, ALinkWhoseRecordsAgreeIsExplained) {
    const Fixture f;
    const std::vector<Finding> fs = f.Reconcile();
    EXPECT_TRUE(fs.empty()) << Describe(fs);
}

// Each case changes one record; the finding must name what broke, on the right transfer (0: the
// link's totals).
TEST(SoakCheck, EachDisagreementIsFoundOnItsTransfer) {
    struct Case {
        const char* legend;
        std::function<void(Fixture&)> change;
        long index;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"the reply was not lost", [](Fixture& f) { f.afterSecond.ba[2] = 0; f.afterSecond.ba[1] = 8; }, 2,
         "a missing reply without a lost or late frame"},
        {"a frame lost during a success", [](Fixture& f) { f.afterFirst.ab[2] = 1; f.afterSecond.ab[2] = 1; }, 1,
         "a success although a frame was lost"},
        {"err counts an error the trace lacks",
         [](Fixture& f) { f.lines[1].replace(f.lines[1].find("err(1)"), 6, "err(2)"); }, 2, "err(...) grew by 2"},
        {"a clean success marked Error",
         [](Fixture& f) { f.lines[0].replace(f.lines[0].find("state:Succ"), 10, "state:Error"); }, 1,
         "state Error, but the transfer ended with no error"},
        {"a success short of the file",
         [](Fixture& f) { f.lines[0].replace(f.lines[0].find("DataSize:600"), 12, "DataSize:512"); }, 1,
         "a success with DataSize 512"},
        {"an answer more than the exchanges",
         [](Fixture& f) { f.lines[0].replace(f.lines[0].find("total(5)"), 8, "total(6)"); }, 1, "answers taken"},
        {"no end reply in the trace", [](Fixture& f) { f.rootTrace.erase(f.rootTrace.begin() + 3); }, 1,
         "a success in the line, no end reply in the trace"},
        {"the node refused a request nothing damaged",
         [](Fixture& f) { f.nodeTrace.push_back("1=[RtLog][2026-01-01 00:00:45] Err lrc:ED,szBuf[iread-1]:02 !!!\n"); },
         2, "the node refused a request that was neither corrupted, split nor duplicated"},
        {"a refused reply with no fault on the replies",
         [](Fixture& f) {
             f.rootTrace.insert(f.rootTrace.begin() + 2,
                                "9=[RtLog][2026-01-01 00:00:11] Err lrc:11,szBuf[iread-1]:22 offset=0 datLen=256 "
                                "cmdType:12 iread:261 !!!\n");
             f.lines[0] = "1=[log][2026-01-01,00:00:14][state:Error][DataSize:600][Succ(1)/100.00%,Fail(0)/0.00%]"
                          "[time:(2026-01-01 00:00:10.000-2026-01-01 00:00:14.000),Speed:150.000 Bps][frame:total(6),err(1)]";
             f.lines[1].replace(f.lines[1].find("total(7),err(1)"), 15, "total(8),err(2)");
         },
         1, "1 replies refused; the simulator corrupted 0"},
        {"a failure the result log does not count",
         [](Fixture& f) { f.lines[1].replace(f.lines[1].find("Fail(1)/50.00%"), 14, "Fail(0)/0.00%"); }, 2,
         "the line counts 0 new successes and 0 new failures"},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.change(f);
        const std::vector<Finding> fs = f.Reconcile();
        bool found = false;
        for (const Finding& x : fs) {
            found = found || (x.index == c.index && x.what.find(c.what) != std::string::npos);
        }
        EXPECT_TRUE(found) << c.legend << "; found:\n" << Describe(fs);
    }
}

// With duplicates on, a success may follow a lost frame (one of a duplicated request's two
// answers), but never one the counters do not show.
TEST(SoakCheck, DuplicatesExplainALostAnswerInASuccess) {
    Fixture f;
    f.dupOn = true;
    f.afterFirst.ab[6] = 1;   // a request duplicated
    f.afterFirst.ab[1] = 6;   // delivered twice
    f.afterFirst.ba[0] = 6;   // answered twice
    f.afterFirst.ba[2] = 1;   // the second answer lost
    f.afterSecond = f.afterFirst;
    for (int i : {0, 1}) f.afterSecond.ab[i] += 3;
    f.afterSecond.ba[0] += 3;
    f.afterSecond.ba[1] += 2;
    f.afterSecond.ba[2] += 1;
    const std::vector<Finding> fs = f.Reconcile();
    EXPECT_TRUE(fs.empty()) << Describe(fs);
}

TEST(SoakCheck, WrongFileBlocksAreTracedToOlderBlocks) {
    std::string node;
    for (int b = 0; b < 4; ++b) node += std::string(256, static_cast<char>('a' + b));
    node += std::string(100, 'e');
    // Block 2's place holds block 1 (an older reply stored at a later offset).
    std::string shifted = node;
    shifted.replace(512, 256, std::string(256, 'b'));
    vzsoak::WrongFile w = vzsoak::JudgeWrongFile(shifted, node, 256);
    ASSERT_EQ(w.badOffsets, std::vector<long long>({512}));
    EXPECT_EQ(w.sourceOffsets, std::vector<long long>({256}));
    EXPECT_TRUE(w.allOlderBlocks);
    // The last, short block holding the start of an older block: still an older block.
    std::string lastShifted = node;
    lastShifted.replace(1024, 100, std::string(100, 'a'));
    EXPECT_TRUE(vzsoak::JudgeWrongFile(lastShifted, node, 256).allOlderBlocks);
    // Bytes found nowhere earlier, a later block, or a file of another length: not that.
    std::string garbled = node;
    garbled[300] = 'x';
    EXPECT_FALSE(vzsoak::JudgeWrongFile(garbled, node, 256).allOlderBlocks);
    std::string later = node;
    later.replace(256, 256, std::string(256, 'd'));
    EXPECT_FALSE(vzsoak::JudgeWrongFile(later, node, 256).allOlderBlocks);
    EXPECT_FALSE(vzsoak::JudgeWrongFile(node.substr(0, 768), node, 256).allOlderBlocks);
}

}  // namespace
