// What a follower prints: the live lines and summaries, and the JSON event stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "EventStream.h"
#include "JsonCheck.h"
#include "LiveView.h"
#include "LogFixture.h"
#include "LogStream.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

// A run: a success, a failure 31 s after it, a success after 3 errors, a failure with 1200
// errors that also missed its reply (Fail(n) up by two), then an unreadable line.
std::string Log() {
    // Each TransferLine takes the index, the success flag, the bytes, the Succ(n) and Fail(n)
    // counters after the transfer, the begin and end times and the speed; its last field is the
    // frame error counter. The errors shown are that counter's change against the line before, so
    // #3 has 4 − 1 = 3 and #4 has 1204 − 4 = 1200.
    return Join({
        StartLine("2022-12-09,10:15:02"),
        TransferLine({1, true, 1000, 1, 0, "2022-12-09 10:15:05.120", "2022-12-09 10:15:35.120", 33.333, 5, 0}),
        TransferLine({2, false, 0, 1, 1, "2022-12-09 10:16:05.200", "2022-12-09 10:16:06.400", 33.333, 5, 1}),
        TransferLine({3, false, 1000, 2, 1, "2022-12-09 10:16:36.500", "2022-12-09 10:17:01.500", 40.0, 13, 4}),
        TransferLine({4, false, 256, 2, 3, "2022-12-09 10:17:31.600", "2022-12-09 10:20:31.600", 1.422, 1300, 1204}),
        "4=[log][2022-12-09,10:2",
    });
}

// getline splits at each newline, and a closing newline adds no empty element, so the count equals
// the lines printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ReportLive, OneShortLinePerTransferAndASummary) {
    std::ostringstream out;
    LiveText view(out, "logVedaZazur.txt");
    std::istringstream in(Log());
    // ReadEvents hands each log line to the view in turn; Summary(true) then prints the closing
    // block, a line with the file name followed by the totals.
    ReadEvents(in, view);
    view.Summary(true);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 8u) << out.str();
    EXPECT_EQ(lines[0], "--- run started 2022-12-09 10:15:02 ---");
    // Duration is end minus begin, 10:15:35.120 − 10:15:05.120 = 30 s; the success figure is
    // successes so far over transfers so far, here 1 of 1.
    EXPECT_EQ(lines[1], "#1      succeeded    1000 B     30.000 s      33.333 B/s  errors 0    success "
                        "100.00 %  since success 0 s");
    // Since success runs from the last success's end to this transfer's end: 10:16:06.400 −
    // 10:15:35.120 = 31.28 s, shown as 31 s.
    EXPECT_EQ(lines[2], "#2      failed          0 B      1.200 s      33.333 B/s  errors 1    success  "
                        "50.00 %  since success 31 s");
    // Succ(n) rose from 1 to 2 while the state says failure, so the transfer counts as retried; 2
    // of 3 gives 66.67 %, and its own success puts since success back to 0.
    EXPECT_EQ(lines[3], "#3      retried      1000 B     25.000 s      40.000 B/s  errors 3    success  "
                        "66.67 %  since success 0 s");
    // Fail(n) rose by two, yet the transfer counts once; the 210.1 s since #3 ended reads as 3 min
    // 30 s, with the fraction dropped.
    EXPECT_EQ(lines[4], "#4      failed        256 B    180.000 s       1.422 B/s  errors 1200 success  "
                        "50.00 %  since success 3 min 30 s");
    EXPECT_EQ(lines[5], "line 6 not read: truncated");
    EXPECT_EQ(lines[6], "--- logVedaZazur.txt ---");
    // Throughput takes only the successes, 33.333 and 40.000, so the failures' 1.422 is not the
    // minimum; the median of the two prints as 36.666.
    EXPECT_EQ(lines[7], "4 transfers: 2 succeeded (1 after errors), 2 failed, success 50.00 %, longest failure "
                        "run 1, throughput min/median/max 33.333/36.666/40.000 B/s, 1 malformed line");
}

TEST(ReportLive, JsonStreamIsOneParsedObjectPerEvent) {
    std::ostringstream out;
    // The fixed clock gives every event the same host_time; the file name with quotes must come
    // back unchanged after parsing.
    JsonEventStream stream(out, "log \"a\".txt", [] { return 1670580000.25; });
    std::istringstream in(Log());
    ReadEvents(in, stream);
    stream.Summary(false);
    // Two summaries that differ only in their final flag.
    stream.Summary(true);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 8u);
    std::vector<vzfix::JVal> events;
    for (const std::string& line : lines) {
        events.push_back(vzfix::ParseJson(line));
        EXPECT_DOUBLE_EQ(events.back()["host_time"].num, 1670580000.25);
    }
    const char* kinds[] = {"start", "transfer", "transfer", "transfer", "transfer", "malformed", "summary", "summary"};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(events[i]["event"].str, kinds[i]) << lines[i];
    EXPECT_EQ(events[0]["time"].str, "2022-12-09 10:15:02");
    const vzfix::JVal& retried = events[3];
    // A transfer's time is its end time; the final summary carries the end of the last transfer.
    EXPECT_EQ(retried["time"].str, "2022-12-09 10:17:01.500");
    EXPECT_EQ(retried["data"]["index"].num, 3);
    EXPECT_EQ(retried["data"]["line"].num, 4);
    EXPECT_EQ(retried["data"]["outcome"].str, "retried");
    EXPECT_EQ(retried["data"]["judged_by"].str, "counters");
    EXPECT_EQ(retried["data"]["errors"].num, 3);
    EXPECT_DOUBLE_EQ(retried["data"]["duration_s"].num, 25.0);
    EXPECT_DOUBLE_EQ(retried["data"]["succeeded_pct"].num, 66.67);
    // 10:20:31.600 − 10:17:01.500 = 210.1 s, the figure the text shows as 3 min 30 s.
    EXPECT_DOUBLE_EQ(events[4]["data"]["since_success_s"].num, 210.1);
    EXPECT_EQ(events[5]["data"]["why"].str, "truncated");
    const vzfix::JVal& last = events[7];
    EXPECT_EQ(events[6]["data"]["final"].b, false);
    EXPECT_EQ(last["data"]["final"].b, true);
    EXPECT_EQ(last["time"].str, "2022-12-09 10:20:31.600");
    EXPECT_EQ(last["data"]["file"].str, "log \"a\".txt");
    EXPECT_EQ(last["data"]["transfers"].num, 4);
    EXPECT_EQ(last["data"]["succeeded"].num, 2);
    EXPECT_EQ(last["data"]["retried"].num, 1);
    EXPECT_EQ(last["data"]["failed"].num, 2);
    EXPECT_EQ(last["data"]["judged_by_state"].num, 0);
    EXPECT_DOUBLE_EQ(last["data"]["throughput_bps"]["median"].num, 36.666);
    EXPECT_EQ(last["data"]["malformed"].num, 1);
}

TEST(ReportLive, SummaryOfNothingSeenYet) {
    std::ostringstream text, json;
    LiveText view(text, "x");
    view.Summary(false);
    // With nothing seen, the text summary stops after the failure run and has no throughput or
    // malformed part.
    EXPECT_EQ(text.str(), "0 transfers: 0 succeeded (0 after errors), 0 failed, success 0.00 %, longest failure run 0\n");
    JsonEventStream stream(json, "x", [] { return 1.0; });
    stream.Summary(true);
    const vzfix::JVal ev = vzfix::ParseJson(json.str());
    // JSON gives null, not zero, for the time and the throughput when no transfer was read.
    EXPECT_EQ(ev["time"].kind, vzfix::JVal::Null);
    EXPECT_EQ(ev["data"]["throughput_bps"].kind, vzfix::JVal::Null);
}

}  // namespace
