// Splitting the result log into runs and the figures of each run.
#include <gtest/gtest.h>

#include "LogFixture.h"
#include "ResultLog.h"
#include "RunStats.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::Read;
using vzfix::StartLine;
using vzfix::TransferLine;
using vzfix::Xfer;

namespace {

// A successful line of 1000 bytes whose frame total is 5 times the index, with no frame errors.
// Speed defaults to 30.
std::string S(unsigned index, int nSucc, int nFail, const char* start, const char* end, double speed = 30.0) {
    return TransferLine({index, true, 1000, nSucc, nFail, start, end, speed, 5LL * index, 0});
}

// A failed line with size and speed 0, a frame total of 5 times the index and frame errors equal
// to the index.
std::string E(unsigned index, int nSucc, int nFail, const char* start, const char* end) {
    return TransferLine({index, false, 0, nSucc, nFail, start, end, 0.0, 5LL * index, index});
}

TEST(ReportRuns, NormalRunFigures) {
    const ResultLog log = Read(Join(vzfix::NormalRun()));
    ASSERT_EQ(log.runs.size(), 1u);
    const RunRec& run = log.runs[0];
    EXPECT_EQ(run.startLineNo, 1);
    ASSERT_TRUE(run.bHasStartTime);
    EXPECT_EQ(FormatDateTime(run.llStartTime, false), "2022-12-09 10:15:02");
    EXPECT_EQ(run.nMalformed, 0);
    ASSERT_EQ(run.transfers.size(), 4u);
    EXPECT_EQ(run.transfers[2].lineNo, 4);

    const RunStats st = ComputeRunStats(run);
    EXPECT_EQ(st.nTransfers, 4);
    EXPECT_EQ(st.nSucc, 3);
    EXPECT_EQ(st.nFail, 1);
    EXPECT_DOUBLE_EQ(st.fSuccPct, 75.0);
    EXPECT_DOUBLE_EQ(st.fFailPct, 25.0);
    EXPECT_EQ(st.nLongestFailRun, 1);
    EXPECT_EQ(st.nLongestFailFirstLine, 3);
    // Speeds come only from successful transfers. With three of them, min and median are both
    // 33.333, so at least two share that speed.
    ASSERT_TRUE(st.bHaveSpeed);
    EXPECT_DOUBLE_EQ(st.fSpeedMin, 33.333);
    EXPECT_DOUBLE_EQ(st.fSpeedMedian, 33.333);
    EXPECT_DOUBLE_EQ(st.fSpeedMax, 40.0);
    EXPECT_EQ(st.llBytes, 3000);
    ASSERT_TRUE(st.bHaveCounters);
    EXPECT_EQ(st.nBegun, 4u);
    EXPECT_EQ(st.nProgSucc, 3);
    EXPECT_EQ(st.nProgFail, 1);
    EXPECT_EQ(st.llFrameTotal, 15);
    EXPECT_EQ(st.llFrameErr, 1);
    // When the run has a start time, its span begins at that time: 10:15:02.000 here.
    ASSERT_TRUE(st.bHaveSpan);
    EXPECT_EQ(FormatDateTime(st.llBegin, true), "2022-12-09 10:15:02.000");
    EXPECT_EQ(FormatDateTime(st.llEnd, true), "2022-12-09 10:18:01.600");
}

TEST(ReportRuns, LinesBeforeTheFirstStartFormARunOfTheirOwn) {
    const ResultLog log = Read(Join({
        S(7, 7, 0, "2022-12-08 09:00:00.000", "2022-12-08 09:00:30.000"),
        StartLine("2022-12-09,10:00:00"),
        S(1, 1, 0, "2022-12-09 10:00:03.000", "2022-12-09 10:00:33.000"),
        E(2, 1, 1, "2022-12-09 10:01:03.000", "2022-12-09 10:01:05.000"),
        StartLine("2022-12-10,08:00:00"),
        S(1, 1, 0, "2022-12-10 08:00:03.000", "2022-12-10 08:00:33.000", 50.0),
    }));
    ASSERT_EQ(log.runs.size(), 3u);
    EXPECT_EQ(log.runs[0].startLineNo, 0);
    EXPECT_FALSE(log.runs[0].bHasStartTime);
    EXPECT_EQ(log.runs[0].transfers.size(), 1u);
    EXPECT_EQ(log.runs[1].startLineNo, 2);
    EXPECT_EQ(log.runs[1].transfers.size(), 2u);
    EXPECT_EQ(log.runs[2].startLineNo, 5);
    EXPECT_EQ(log.runs[2].transfers.size(), 1u);
    EXPECT_EQ(log.nLines, 6);

    // Counters and frames belong to each run alone.
    const RunStats first = ComputeRunStats(log.runs[0]);
    // Figures follow each run's own lines. Run 0 has only index 7, run 1 ends with the index-2
    // failure carrying 2 frame errors, and run 2's frame total is 5 from its single index-1 line,
    // not run 0's 35.
    EXPECT_EQ(first.nBegun, 7u);
    EXPECT_EQ(FormatDateTime(first.llBegin, false), "2022-12-08 09:00:00");
    const RunStats second = ComputeRunStats(log.runs[1]);
    EXPECT_EQ(second.nBegun, 2u);
    EXPECT_EQ(second.llFrameErr, 2);
    const RunStats third = ComputeRunStats(log.runs[2]);
    EXPECT_DOUBLE_EQ(third.fSpeedMedian, 50.0);
    EXPECT_EQ(third.llFrameTotal, 5);
}

TEST(ReportRuns, LongestFailureRunAndItsFirstLine) {
    const ResultLog log = Read(Join({
        StartLine("2022-12-09,10:00:00"),
        S(1, 1, 0, "2022-12-09 10:00:01.000", "2022-12-09 10:00:31.000"),   // line 2
        E(2, 1, 1, "2022-12-09 10:01:01.000", "2022-12-09 10:01:02.000"),
        E(3, 1, 2, "2022-12-09 10:01:32.000", "2022-12-09 10:01:33.000"),
        S(4, 2, 2, "2022-12-09 10:02:03.000", "2022-12-09 10:02:33.000"),
        E(5, 2, 3, "2022-12-09 10:03:03.000", "2022-12-09 10:03:04.000"),   // line 6
        E(6, 2, 4, "2022-12-09 10:03:34.000", "2022-12-09 10:03:35.000"),
        E(7, 2, 5, "2022-12-09 10:04:05.000", "2022-12-09 10:04:06.000"),
        S(8, 3, 5, "2022-12-09 10:04:36.000", "2022-12-09 10:05:06.000"),
        E(9, 3, 6, "2022-12-09 10:05:36.000", "2022-12-09 10:05:37.000"),
    }));
    ASSERT_EQ(log.runs.size(), 1u);
    const RunStats st = ComputeRunStats(log.runs[0]);
    EXPECT_EQ(st.nFail, 6);
    EXPECT_EQ(st.nLongestFailRun, 3);
    EXPECT_EQ(st.nLongestFailFirstLine, 6);
    // Speeds of failed transfers stay out of the throughput figures.
    EXPECT_DOUBLE_EQ(st.fSpeedMin, 30.0);
    EXPECT_DOUBLE_EQ(st.fSpeedMax, 30.0);
}

TEST(ReportRuns, AllFailedRunHasNoThroughput) {
    // With every transfer failed there is no speed to report, and the two failures in a row form a
    // streak of 2.
    const RunStats st = ComputeRunStats(Read(Join({
        StartLine("2022-12-09,10:00:00"),
        E(1, 0, 1, "2022-12-09 10:00:01.000", "2022-12-09 10:00:02.000"),
        E(2, 0, 2, "2022-12-09 10:00:32.000", "2022-12-09 10:00:33.000"),
    })).runs.at(0));
    EXPECT_FALSE(st.bHaveSpeed);
    EXPECT_EQ(st.nLongestFailRun, 2);
    EXPECT_DOUBLE_EQ(st.fFailPct, 100.0);
}

TEST(ReportRuns, TransfersBegunWithoutALineShowInTheCounters) {
    // Size queries answered with size 0 raise nIndex without a line: 5 begun, 2 lines.
    const ResultLog log = Read(Join({
        StartLine("2022-12-09,10:00:00"),
        S(2, 1, 0, "2022-12-09 10:00:01.000", "2022-12-09 10:00:31.000"),
        S(5, 2, 0, "2022-12-09 10:01:01.000", "2022-12-09 10:01:31.000"),
    }));
    const RunStats st = ComputeRunStats(log.runs.at(0));
    EXPECT_EQ(st.nTransfers, 2);
    EXPECT_EQ(st.nBegun, 5u);
    // Progress shares are taken against begun transfers: 2 successes of 5 begun give 40%.
    EXPECT_DOUBLE_EQ(st.fProgSuccPct, 40.0);
}

TEST(ReportRuns, MalformedLinesAreCountedPerRunWithTheirLineNumbers) {
    std::vector<std::string> lines = vzfix::NormalRun();     // lines 1..5
    const std::string good = lines[1];
    lines.push_back("garbage");                             // 6
    lines.push_back(good.substr(0, 40));                    // 7, truncated
    lines.push_back(std::string("\0\0\0\0", 4));            // 8, zeros left by a power cut
    lines.push_back("");                                    // 9, blank: ignored
    lines.push_back("4=[log][2022-12-09,10:18:01]");        // 10
    lines.push_back(good + "x");                            // 11
    lines.push_back(good.substr(0, good.size() - 1));       // 12
    lines.push_back(StartLine("2022-12-10,08:00:00"));      // 13
    lines.push_back("1=[log][2022-12-10,08:00:3");          // 14
    const ResultLog log = Read(Join(lines));
    ASSERT_EQ(log.runs.size(), 2u);
    const RunRec& run = log.runs[0];
    EXPECT_EQ(run.transfers.size(), 4u);
    EXPECT_EQ(run.nMalformed, 6);
    // The list is capped at kMalformedListed entries while nMalformed keeps the full count of 6.
    // The entries kept are the earliest, in line order.
    ASSERT_EQ(run.malformed.size(), kMalformedListed);
    const long expectLines[] = {6, 7, 8, 10, 11};
    const char* expectWhy[] = {"not a result line", "truncated", "not a result line", "truncated",
                               "text after the end"};
    for (std::size_t i = 0; i < kMalformedListed; ++i) {
        EXPECT_EQ(run.malformed[i].lineNo, expectLines[i]);
        EXPECT_EQ(run.malformed[i].why, expectWhy[i]);
    }
    EXPECT_EQ(log.runs[1].nMalformed, 1);
    EXPECT_EQ(log.runs[1].malformed.at(0).lineNo, 14);
    EXPECT_TRUE(log.runs[1].transfers.empty());
}

// A CRLF log and an LF log with no final ending must give the same transfers and figures.
TEST(ReportRuns, LfOnlyEndingsAndAMissingLastEndingReadTheSame) {
    const std::vector<std::string> lines = vzfix::NormalRun();
    const ResultLog crlf = Read(Join(lines, "\r\n"));
    std::string lfText = Join(lines, "\n");
    lfText.pop_back();  // the last line without its ending
    const ResultLog lf = Read(lfText);
    ASSERT_EQ(lf.runs.size(), 1u);
    EXPECT_EQ(lf.runs[0].nMalformed, 0);
    ASSERT_EQ(lf.runs[0].transfers.size(), crlf.runs[0].transfers.size());
    const RunStats a = ComputeRunStats(crlf.runs[0]);
    const RunStats b = ComputeRunStats(lf.runs[0]);
    EXPECT_EQ(a.nSucc, b.nSucc);
    EXPECT_EQ(a.llBytes, b.llBytes);
    EXPECT_EQ(a.llEnd, b.llEnd);
    EXPECT_DOUBLE_EQ(a.fSpeedMedian, b.fSpeedMedian);
}

TEST(ReportRuns, StartLineWrittenRightAfterACutLineStillStartsARun) {
    const std::string good = vzfix::NormalRun()[1];
    const ResultLog log = Read(Join({
        StartLine("2022-12-09,10:00:00"),
        good,
        good.substr(0, 60) + StartLine("2022-12-10,08:00:00"),   // line 3
        S(1, 1, 0, "2022-12-10 08:00:03.000", "2022-12-10 08:00:33.000"),
    }));
    ASSERT_EQ(log.runs.size(), 2u);
    EXPECT_EQ(log.runs[0].nMalformed, 1);
    EXPECT_EQ(log.runs[0].malformed.at(0).lineNo, 3);
    EXPECT_EQ(log.runs[0].malformed.at(0).why, "truncated");
    EXPECT_EQ(log.runs[1].startLineNo, 3);
    ASSERT_TRUE(log.runs[1].bHasStartTime);
    EXPECT_EQ(FormatDateTime(log.runs[1].llStartTime, false), "2022-12-10 08:00:00");
    EXPECT_EQ(log.runs[1].transfers.size(), 1u);
}

TEST(ReportRuns, DamagedStartLineStillSplitsTheRuns) {
    // The cut start line gives no time, yet it still splits the runs. It is counted as malformed
    // in the run it opens, and that run's span begins at its first transfer's start.
    const ResultLog log = Read(Join({
        StartLine("2022-12-09,10:00:00"),
        S(1, 1, 0, "2022-12-09 10:00:03.000", "2022-12-09 10:00:33.000"),
        "~~~~~~~~~~~=[Start Test][2022-12-1",
        S(1, 1, 0, "2022-12-10 08:00:03.000", "2022-12-10 08:00:33.000"),
    }));
    ASSERT_EQ(log.runs.size(), 2u);
    EXPECT_FALSE(log.runs[1].bHasStartTime);
    EXPECT_EQ(log.runs[1].nMalformed, 1);
    EXPECT_EQ(log.runs[1].malformed.at(0).why, "damaged start line");
    const RunStats st = ComputeRunStats(log.runs[1]);
    ASSERT_TRUE(st.bHaveSpan);
    EXPECT_EQ(FormatDateTime(st.llBegin, false), "2022-12-10 08:00:03");
}

TEST(ReportRuns, OverlongLineIsMalformedAndTheNextLineReads) {
    const std::string good = vzfix::NormalRun()[1];
    const ResultLog log = Read(Join({StartLine("2022-12-09,10:00:00"), std::string(100000, 'x'), good}));
    ASSERT_EQ(log.runs.size(), 1u);
    EXPECT_EQ(log.runs[0].nMalformed, 1);
    EXPECT_EQ(log.runs[0].malformed.at(0).why, "line too long");
    EXPECT_EQ(log.runs[0].transfers.size(), 1u);
    EXPECT_EQ(log.runs[0].transfers[0].lineNo, 3);
}

TEST(ReportRuns, EmptyOrBlankLogHasNoRuns) {
    // An empty text, and one made only of line endings and blanks, give no runs at all.
    EXPECT_TRUE(Read("").runs.empty());
    EXPECT_TRUE(Read("\r\n\n  \r\n").runs.empty());
}

TEST(ReportRuns, StartLineAloneIsARunWithoutTransfers) {
    // A run with only a start line has no counters or speed, and its span collapses to a single
    // instant.
    const ResultLog log = Read(StartLine("2022-12-09,10:00:00") + "\r\n");
    ASSERT_EQ(log.runs.size(), 1u);
    const RunStats st = ComputeRunStats(log.runs[0]);
    EXPECT_EQ(st.nTransfers, 0);
    EXPECT_FALSE(st.bHaveCounters);
    EXPECT_FALSE(st.bHaveSpeed);
    ASSERT_TRUE(st.bHaveSpan);
    EXPECT_EQ(st.llEnd, st.llBegin);
}

TEST(ReportRuns, MedianOfOddAndEvenCounts) {
    // Empty input gives 0. An odd count takes the middle value after sorting ({9,1,5} becomes
    // 1,5,9, giving 5), and an even count averages the two middle values (4 and 6 give 5; 2 and 2
    // give 2).
    EXPECT_DOUBLE_EQ(Median({}), 0.0);
    EXPECT_DOUBLE_EQ(Median({5}), 5.0);
    EXPECT_DOUBLE_EQ(Median({9, 1, 5}), 5.0);
    EXPECT_DOUBLE_EQ(Median({9, 1, 4, 6}), 5.0);
    EXPECT_DOUBLE_EQ(Median({2, 2, 2, 8}), 2.0);
}

}  // namespace
