// How each transfer is judged: from the change of Succ(n) and Fail(n) against the line
// before in the run, falling back to the state where the counters do not tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogFixture.h"
#include "ResultLog.h"
#include "RunStats.h"
#include "Tally.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::Read;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

const char* const kStart = "2022-12-09,10:00:00";

// A transfer line with the counters as they stand after it.
std::string L(unsigned index, bool succ, int nSucc, int nFail, long long frameErr) {
    return TransferLine({index, succ, 1000, nSucc, nFail, "2022-12-09 10:00:01.000",
                         "2022-12-09 10:00:31.000", 33.333, 5LL * index, frameErr});
}

struct Case {
    const char* legend;
    std::vector<std::string> lines;  // the last transfer line is the one judged
    Outcome outcome;
    bool byState;
    long long errors;                // -1: not known
};

TEST(ReportOutcome, EachTransferJudgedByTheChangeOfTheCounters) {
    const std::string start = StartLine(kStart);
    const Case cases[] = {
        {"first of a run, no error", {start, L(1, true, 1, 0, 0)}, Outcome::Succeeded, false, 0},
        {"first of a run, end reply after 3 errors", {start, L(1, false, 1, 0, 3)}, Outcome::Retried, false, 3},
        {"first of a run, no reply", {start, L(1, false, 0, 1, 1)}, Outcome::Failed, false, 1},
        {"retried after a failure", {start, L(1, false, 0, 1, 1), L(2, false, 1, 1, 3)}, Outcome::Retried, false, 2},
        {"abandoned after 1200 errors", {start, L(1, true, 1, 0, 0), L(2, false, 1, 1, 1200)}, Outcome::Failed,
         false, 1200},
        {"no reply in the tick the errors reach 1200: Fail(n) up by two",
         {start, L(1, true, 1, 0, 0), L(2, false, 1, 2, 1200)}, Outcome::Failed, false, 1200},
        {"transfers begun without a line in between", {start, L(1, true, 1, 0, 0), L(4, false, 2, 0, 1)},
         Outcome::Retried, false, 1},
        {"run restarted: counters from zero again",
         {start, L(5, true, 4, 1, 1), start, L(1, false, 1, 0, 2)}, Outcome::Retried, false, 2},
        {"log cut by rotation: Error with nothing before", {L(7, false, 6, 1, 2)}, Outcome::Failed, true, -1},
        {"log cut by rotation: Succ with nothing before", {L(7, true, 6, 1, 2)}, Outcome::Succeeded, true, 0},
        {"a line lost in between: both counters moved", {start, L(1, true, 1, 0, 0), "3=[log][2022",
                                                          L(3, false, 2, 1, 4)}, Outcome::Failed, true, -1},
        {"an unreadable line in between: a success still tells, its errors do not",
         {start, L(1, true, 1, 0, 0), "garbage", L(2, false, 2, 0, 4)}, Outcome::Retried, false, -1},
        {"start line lost: counters go back", {start, L(8, true, 8, 0, 0), L(1, false, 1, 0, 2)}, Outcome::Failed,
         true, -1},
        {"Succ whose counters say failure", {start, L(1, true, 1, 0, 0), L(2, true, 1, 1, 0)}, Outcome::Succeeded,
         true, 0},
    };
    for (const Case& c : cases) {
        const ResultLog log = Read(Join(c.lines));
        ASSERT_FALSE(log.runs.empty()) << c.legend;
        ASSERT_FALSE(log.runs.back().transfers.empty()) << c.legend;
        const TransferRec& t = log.runs.back().transfers.back();
        EXPECT_EQ(OutcomeName(t.outcome), std::string(OutcomeName(c.outcome))) << c.legend;
        EXPECT_EQ(t.bByState, c.byState) << c.legend;
        EXPECT_EQ(t.llErrors, c.errors) << c.legend;
    }
}

// The figures of a run use the outcomes: a retried success is a success, with its speed,
// breaks a stretch of failures, and the transfers judged by their state are counted.
TEST(ReportOutcome, RunFiguresCountRetriedSuccessesAsSuccesses) {
    const ResultLog log = Read(Join({
        L(3, false, 2, 1, 2),       // cut log: judged by its state
        L(4, false, 3, 1, 5),       // retried
        L(5, false, 3, 2, 6),       // failed
        L(6, false, 3, 3, 7),       // failed
        L(7, true, 4, 3, 7),        // succeeded
    }));
    const RunStats st = ComputeRunStats(log.runs.at(0));
    EXPECT_EQ(st.nTransfers, 5);
    EXPECT_EQ(st.nSucc, 2);
    EXPECT_EQ(st.nRetried, 1);
    EXPECT_EQ(st.nFail, 3);
    EXPECT_EQ(st.nByState, 1);
    EXPECT_DOUBLE_EQ(st.fSuccPct, 40.0);
    EXPECT_EQ(st.nLongestFailRun, 2);
    EXPECT_EQ(st.nLongestFailFirstLine, 3);
}

TEST(ReportOutcome, SpeedCountsGiveTheExactMedianInBoundedMemory) {
    const std::vector<std::vector<double>> sets = {
        {33.333}, {40.0, 33.333}, {1.5, 0.001, 2.25, 1.5, 100000.125}, {5, 4, 3, 2, 1, 0},
    };
    for (const std::vector<double>& values : sets) {
        SpeedCounts counts;
        for (double v : values) counts.Add(v);
        EXPECT_DOUBLE_EQ(counts.Median(), Median(values));
        EXPECT_DOUBLE_EQ(counts.Min(), *std::min_element(values.begin(), values.end()));
        EXPECT_DOUBLE_EQ(counts.Max(), *std::max_element(values.begin(), values.end()));
    }
    // A million transfers at seven speeds: seven counts, and the median among them.
    SpeedCounts many;
    for (int i = 0; i < 1000000; ++i) many.Add(30.0 + i % 7);
    EXPECT_EQ(many.Count(), 1000000u);
    EXPECT_EQ(many.Distinct(), 7u);
    EXPECT_DOUBLE_EQ(many.Median(), 33.0);
    EXPECT_DOUBLE_EQ(SpeedCounts().Median(), 0.0);
}

// More distinct speeds than the counts may hold: they go into wider bins, the memory stays
// bounded, the median stays within half a bin of the exact one, min and max stay exact. Up to
// the limit the median is exact.
TEST(ReportOutcome, SpeedCountsPastTheirLimitKeepTheMedianWithinHalfABin) {
    struct Case {
        std::size_t limit;
        int count;   // values, each a different number of thousandths
    };
    const Case cases[] = {{16, 16}, {16, 17}, {16, 1001}, {64, 5000}, {1024, 1024}, {1024, 100000}};
    for (const Case& c : cases) {
        SpeedCounts counts(c.limit);
        std::vector<double> values;
        unsigned x = 12345;
        for (int i = 0; i < c.count; ++i) {
            x = x * 1103515245u + 12345u;
            values.push_back(10.0 + static_cast<double>(x % 5000000u) / 1000.0);
            counts.Add(values.back());
        }
        const double halfBin = static_cast<double>(counts.BinWidth()) / 2000.0;
        EXPECT_LE(counts.Distinct(), c.limit) << c.limit << " " << c.count;
        EXPECT_EQ(counts.Count(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(counts.BinWidth() == 1, static_cast<std::size_t>(c.count) <= c.limit) << c.count;
        EXPECT_NEAR(counts.Median(), Median(values), halfBin + 1e-9) << c.limit << " " << c.count;
        EXPECT_DOUBLE_EQ(counts.Min(), *std::min_element(values.begin(), values.end()));
        EXPECT_DOUBLE_EQ(counts.Max(), *std::max_element(values.begin(), values.end()));
    }
}

}  // namespace
