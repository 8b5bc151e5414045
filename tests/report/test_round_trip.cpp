// Result records through the root's writer (the shell's printf appending to a real result
// log) and back through the report's reader: every field comes back as it went in, and the
// line in the file is the one the report tests' fixtures build.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "LogFixture.h"
#include "OutputTestLog.h"
#include "ResultLog.h"
#include "TestLogLine.h"
#include "files.h"
#include "trace.h"

using namespace vzreport;

namespace {

struct Case {
    const char* legend;
    int32_t logType;
    vzfix::Xfer x;
    const char* refusal;  // the trace message of a record that gives no line
};

const char kStart[] = "2022-12-09 10:20:05.120";
const char kEnd[] = "2022-12-09 10:20:31.453";

const Case kCases[] = {
    {"shares 2/3 and 1/3", LOG_TYPE_TRANSFER, {3, true, 1000, 2, 1, kStart, kEnd, 38.1234, 12, 0}, nullptr},
    {"shares 1/3 and 2/3, state Error", LOG_TYPE_TRANSFER,
     {3, false, 1000, 1, 2, kStart, kEnd, 37.975, 12, 3}, nullptr},
    {"speed 0, nothing received", LOG_TYPE_TRANSFER, {1, false, 0, 0, 1, kStart, kEnd, 0.0, 0, 1}, nullptr},
    {"no transfer ended yet: 0.00% twice", LOG_TYPE_TRANSFER,
     {2, true, 10, 0, 0, kStart, kEnd, 1.0, 0, 0}, nullptr},
    {"very large counters", LOG_TYPE_TRANSFER,
     {INT_MAX, true, INT_MAX, INT_MAX - 1, 1, kStart, kEnd, 2.147483647e12, LLONG_MAX, LLONG_MAX - 1}, nullptr},
    {"times over a leap day's midnight", LOG_TYPE_TRANSFER,
     {5, true, 1000, 5, 0, "2024-02-29 23:59:59.999", "2024-03-01 00:00:30.001", 33.333, 25, 0}, nullptr},
    {"start line", LOG_TYPE_START, {0, false, 0, 0, 0, "", "", 0.0, 0, 0}, nullptr},
    {"index 0 gives no line", LOG_TYPE_TRANSFER,
     {0, true, 1000, 0, 0, kStart, kEnd, 38.0, 5, 0}, "Err testLogInfo.nIndex=0\n"},
    {"unknown log type gives no line", 7,
     {3, true, 1000, 2, 1, kStart, kEnd, 38.0, 12, 0}, "Err testLogInfo.nLogType=7\n"},
};

_tag_TestLogInfo_ Record(const Case& c) {
    _tag_TestLogInfo_ info = vzfix::Record(c.x);
    info.nLogType = c.logType;
    return info;
}

// The local wall clock as the result log carries it, in the reader's milliseconds.
long long NowMs() {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    std::size_t pos = 0;
    long long ms = 0;
    EXPECT_TRUE(ParseDateTime(text, pos, ' ', false, ms)) << text;
    return ms;
}

// The shell's date of a line as the line spells it: "YYYY-MM-DD,HH:MM:SS".
std::string ShellDate(long long ms) {
    std::string text = FormatDateTime(ms, false);
    text[10] = ',';
    return text;
}

double Share(int count, unsigned index) {
    return static_cast<double>(count) * 100.0 / static_cast<double>(index);
}

class ReportRoundTrip : public ::testing::Test {
protected:
    // Writes the record into a result log of its own and reads that log back.
    ResultLog WriteAndRead(const _tag_TestLogInfo_& info, const std::string& name) {
        testLogFile = dir / name;
        before = NowMs();
        EXPECT_EQ(OutputTestLog(info), 0);
        after = NowMs();
        std::istringstream in(vzt::read_file(testLogFile));
        return ReadResultLog(in);
    }

    // The one line of the log, which must end in CR LF.
    std::string OnlyLine() const {
        bool whole = false;
        const std::vector<std::string> lines = vzt::crlf_lines(vzt::read_file(testLogFile), &whole);
        EXPECT_TRUE(whole);
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines[0];
    }

    void ExpectTransfer(const Case& c, const _tag_TestLogInfo_& info, const ResultLog& log) const;
    void ExpectStart(const ResultLog& log) const;
    void ExpectRefused(const Case& c, const ResultLog& log) const;

    vzt::TempDir dir{"vz_roundtrip"};
    vzt::ScopedTracePath trace{dir / "trace.log"};
    long long before = 0;
    long long after = 0;
};

void ReportRoundTrip::ExpectTransfer(const Case& c, const _tag_TestLogInfo_& info, const ResultLog& log) const {
    ASSERT_EQ(log.runs.size(), 1u);
    const RunRec& run = log.runs[0];
    EXPECT_EQ(run.startLineNo, 0);
    ASSERT_EQ(run.nMalformed, 0) << run.malformed[0].why;
    ASSERT_EQ(run.transfers.size(), 1u);
    const TransferRec& rec = run.transfers[0];
    EXPECT_EQ(rec.lineNo, 1);
    const vzfix::Xfer& x = c.x;
    EXPECT_EQ(rec.nIndex, x.index);
    EXPECT_EQ(rec.bSucc, x.succ);
    EXPECT_EQ(rec.nDataSize, x.size);
    EXPECT_EQ(rec.nSucc, x.nSucc);
    EXPECT_EQ(rec.nFail, x.nFail);
    EXPECT_NEAR(rec.fSuccShare, Share(x.nSucc, x.index), 0.005);
    EXPECT_NEAR(rec.fFailShare, Share(x.nFail, x.index), 0.005);
    EXPECT_EQ(FormatDateTime(rec.llStart, true), x.start);
    EXPECT_EQ(FormatDateTime(rec.llEnd, true), x.end);
    EXPECT_NEAR(rec.fSpeed, static_cast<double>(info.fSpeed), 0.0005);
    EXPECT_EQ(rec.llFrameTotal, x.frames);
    EXPECT_EQ(rec.llFrameErr, x.frameErr);
    EXPECT_GE(rec.llLogTime, before);
    EXPECT_LE(rec.llLogTime, after);
    EXPECT_EQ(OnlyLine(), TestLogLine(info, ShellDate(rec.llLogTime)));
}

void ReportRoundTrip::ExpectStart(const ResultLog& log) const {
    ASSERT_EQ(log.runs.size(), 1u);
    const RunRec& run = log.runs[0];
    EXPECT_EQ(run.startLineNo, 1);
    ASSERT_TRUE(run.bHasStartTime);
    EXPECT_GE(run.llStartTime, before);
    EXPECT_LE(run.llStartTime, after);
    EXPECT_TRUE(run.transfers.empty());
    EXPECT_EQ(run.nMalformed, 0);
    _tag_TestLogInfo_ start;
    std::memset(&start, 0, sizeof start);
    EXPECT_EQ(OnlyLine(), TestLogLine(start, ShellDate(run.llStartTime)));
}

void ReportRoundTrip::ExpectRefused(const Case& c, const ResultLog& log) const {
    EXPECT_FALSE(vzt::exists(testLogFile));
    EXPECT_TRUE(log.runs.empty());
    EXPECT_TRUE(vzt::has_message(vzt::trace_messages(filename), c.refusal));
}

TEST_F(ReportRoundTrip, EveryRecordComesBackAsItWentIn) {
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.legend);
        const _tag_TestLogInfo_ info = Record(c);
        const ResultLog log = WriteAndRead(info, "log" + std::to_string(++n) + ".txt");
        if (c.refusal != nullptr) {
            ExpectRefused(c, log);
        } else if (c.logType == LOG_TYPE_START) {
            ExpectStart(log);
        } else {
            ExpectTransfer(c, info, log);
        }
    }
}

// A run as the root writes it, start line and transfer lines in one log, is one run with its
// transfers in order.
TEST_F(ReportRoundTrip, StartLineAndTransfersFormOneRun) {
    testLogFile = dir / "logVedaZazur.txt";
    _tag_TestLogInfo_ start;
    std::memset(&start, 0, sizeof start);
    OutputTestLog(start);
    for (const Case& c : kCases) {
        if (c.refusal == nullptr && c.logType == LOG_TYPE_TRANSFER) {
            OutputTestLog(Record(c));
        }
    }
    std::istringstream in(vzt::read_file(testLogFile));
    const ResultLog log = ReadResultLog(in);
    ASSERT_EQ(log.runs.size(), 1u);
    EXPECT_EQ(log.runs[0].startLineNo, 1);
    EXPECT_EQ(log.runs[0].nMalformed, 0);
    std::vector<unsigned long> indexes;
    for (const TransferRec& rec : log.runs[0].transfers) {
        indexes.push_back(rec.nIndex);
    }
    EXPECT_EQ(indexes, (std::vector<unsigned long>{3, 3, 1, 2, INT_MAX, 5}));
}

}  // namespace
