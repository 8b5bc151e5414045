// The streaming reader: the bytes of a log fed in chunks of any size give the same events
// as the whole log fed at once, and a log rotated into a new file goes on where it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LogFixture.h"
#include "LogStream.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

// Writes every event down as a line of text.
class Recorder : public LogEvents {
public:
    void OnRunStart(long lineNo, bool hasTime, long long ms) override {
        events.push_back("start " + std::to_string(lineNo) + " " + (hasTime ? FormatDateTime(ms, true) : "-"));
    }
    void OnTransfer(const TransferRec& t) override {
        events.push_back("transfer " + std::to_string(t.lineNo) + " #" + std::to_string(t.nIndex) + " " +
                         OutcomeName(t.outcome) + (t.bByState ? " by state" : "") + " errors " +
                         std::to_string(t.llErrors));
    }
    void OnMalformed(long lineNo, const std::string& why) override {
        events.push_back("malformed " + std::to_string(lineNo) + " " + why);
    }
    std::vector<std::string> events;
};

std::string X(unsigned index, bool succ, int nSucc, int nFail, long long frameErr) {
    return TransferLine({index, succ, 1000, nSucc, nFail, "2022-12-09 10:00:01.000", "2022-12-09 10:00:31.000",
                         33.333, 5LL * index, frameErr});
}

// A log with every kind of line the reader tells apart: CR LF and LF endings, a blank line,
// a line cut short with the next start line glued to it, a damaged start line, an overlong
// line, and a last line without its ending.
std::string Mixed() {
    std::string text = Join({StartLine("2022-12-09,10:00:00"), X(1, true, 1, 0, 0), X(2, false, 2, 0, 3), ""});
    text += X(3, false, 2, 1, 4) + "\n";
    text += "4=[log][2022-12-09,10:0" + StartLine("2022-12-10,08:00:00") + "\r\n";
    text += X(1, false, 0, 1, 1) + "\r\n";
    text += "~~~~~=[Start Test][2022-13-01,00:00:00]~~~~\r\n";
    text += std::string(5000, 'x') + "\r\n";
    text += X(1, false, 1, 0, 2) + "\r\n";
    text += X(2, true, 2, 0, 2);
    return text;
}

std::vector<std::string> FedWhole(const std::string& text) {
    Recorder rec;
    LogStream stream(rec);
    stream.Feed(text.data(), text.size());
    stream.Finish();
    return rec.events;
}

std::vector<std::string> FedInChunks(const std::string& text, const std::vector<std::size_t>& cuts) {
    Recorder rec;
    LogStream stream(rec);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        stream.Feed(text.data() + from, cut - from);
        from = cut;
    }
    stream.Feed(text.data() + from, text.size() - from);
    stream.Finish();
    return rec.events;
}

TEST(ReportStream, ChunksOfAnySizeGiveTheEventsOfTheWholeLog) {
    const std::string text = Mixed();
    const std::vector<std::string> whole = FedWhole(text);
    ASSERT_EQ(whole.size(), 12u);
    EXPECT_EQ(whole[2], "transfer 3 #2 retried errors 3");
    EXPECT_EQ(whole[4], "malformed 6 truncated");
    EXPECT_EQ(whole[5], "start 6 2022-12-10 08:00:00.000");
    EXPECT_EQ(whole[9], "malformed 9 line too long");
    EXPECT_EQ(whole[11], "transfer 11 #2 succeeded errors 0");
    // Every single cut (every 50th inside the overlong line), then byte by byte, then
    // random splits.
    const std::size_t longFrom = text.find("xxx"), longTo = text.rfind("xxx");
    for (std::size_t cut = 0; cut <= text.size(); cut += cut > longFrom && cut < longTo ? 50 : 1) {
        ASSERT_EQ(FedInChunks(text, {cut}), whole) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(FedInChunks(text, everyByte), whole);
    std::mt19937 random(20221209);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = random() % 40; at < text.size(); at += 1 + random() % 97) cuts.push_back(at);
        ASSERT_EQ(FedInChunks(text, cuts), whole) << "round " << round;
    }
}

TEST(ReportStream, ARotatedLogGoesOnWithTheRunAndItsCounters) {
    Recorder rec;
    LogStream stream(rec);
    const std::string before = StartLine("2022-12-09,10:00:00") + "\r\n" + X(1, true, 1, 0, 0) + "\r\n";
    const std::string after = X(2, false, 2, 0, 2) + "\r\n";
    stream.Feed(before.data(), before.size());
    stream.NextFile();
    stream.Feed(after.data(), after.size());
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[2], "transfer 1 #2 retried errors 2");  // line 1 of the new file
}

TEST(ReportStream, QuietReadingLearnsTheCountersAndTellsNothing) {
    Recorder rec;
    LogStream stream(rec);
    // Followed from the middle of a file: the first, partial line is skipped.
    stream.StartInTheMiddle();
    const std::string tail = "rt(5),err(0)]\r\n" + X(6, true, 6, 0, 0) + "\r\n";
    stream.SetQuiet(true);
    stream.Feed(tail.data(), tail.size());
    stream.SetQuiet(false);
    EXPECT_TRUE(rec.events.empty());
    const std::string next = X(7, false, 6, 1, 1) + "\r\n";
    stream.Feed(next.data(), next.size());
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0], "transfer 0 #7 failed errors 1");  // line number not known
}

}  // namespace
