// The report in its three forms: readable text, CSV and JSON.
#include <gtest/gtest.h>

#include <sstream>

#include "JsonCheck.h"
#include "LogFixture.h"
#include "Report.h"

using namespace vzreport;
using vzfix::Join;
using vzfix::Read;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

// NormalRun, then a second run with one failed transfer, one that succeeded after three
// errors (state Error, Succ(n) up by one) and a malformed line.
std::string TwoRuns() {
    std::vector<std::string> lines = vzfix::NormalRun();
    lines.push_back(StartLine("2022-12-10,08:00:00"));
    // Succ(n) 0 and Fail(n) 1 after it, so it failed; its 0.0 speed stays out of the throughput
    // figures, while its 256 bytes count, giving 1256 for the run.
    lines.push_back(TransferLine({1, false, 256, 0, 1, "2022-12-10 08:00:03.000", "2022-12-10 08:00:09.000",
                                  0.0, 2, 1}));
    // Succ(n) goes from 0 to 1 while the state says failure, so it is retried with 4 − 1 = 3
    // errors; its speed is the run's only success speed, so min, median and max all read 38.462.
    lines.push_back(TransferLine({2, false, 1000, 1, 1, "2022-12-10 08:00:39.000", "2022-12-10 08:01:05.000",
                                  38.462, 11, 4}));
    lines.push_back("3=[log][2022-12-10,08:01");
    return Join(lines);
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline drops an empty last field, so one is added when the text ends in sep: "a,b," gives
    // a, b and "", and text ending in a newline gives a final "" row; empty text gives no parts.
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
}

TEST(ReportOutput, TextShowsTheFiguresOfEachRun) {
    std::ostringstream out;
    RenderText(out, Read(TwoRuns()), "logVedaZazur.txt");
    const std::string text = out.str();
    // These are fragments searched anywhere in the text; those holding a newline also fix the line
    // that follows and its indent. The time span runs from the start line's time to the last
    // transfer's end, 179.6 s, which reads as 2 min 59 s.
    const char* expected[] = {
        "Result log: logVedaZazur.txt",
        "2 runs, 6 transfers (4 succeeded, 1 of them after errors, 2 failed), 1 malformed line",
        "Run 1  started 2022-12-09 10:15:02  (line 1)",
        "Time span             2022-12-09 10:15:02 .. 2022-12-09 10:18:01  (2 min 59 s)",
        "Succeeded             3  (75.00 %)\n    after errors        0\n",
        "Failed                1  (25.00 %)\n  Judged by state only  0\n",
        "Longest failure run   1  (from line 3)",
        "Program counters      begun 4, succeeded 3 (75.00 %), failed 1 (25.00 %)",
        "Throughput (B/s)      min 33.333   median 33.333   max 40.000",
        "Bytes moved           3000",
        "Frames                total 15, errors 1",
        "Run 2  started 2022-12-10 08:00:00  (line 6)",
        "Succeeded             1  (50.00 %)\n    after errors        1\n",
        "Failed                1  (50.00 %)\n  Judged by state only  0\n",
        "Throughput (B/s)      min 38.462   median 38.462   max 38.462",
        "Malformed lines       1: line 9 truncated",
    };
    for (const char* line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << text;
    }
}

TEST(ReportOutput, TextOfAnEmptyLogSaysSo) {
    std::ostringstream out;
    RenderText(out, Read(""), "x.txt");
    EXPECT_EQ(out.str(), "Result log: x.txt\nNo runs: the log holds no start line and no transfer line.\n");
}

TEST(ReportOutput, DurationsReadAsUnits) {
    EXPECT_EQ(FormatDuration(0), "0 s");
    // 59999 ms gives 59 s: the remainder is dropped, not rounded.
    EXPECT_EQ(FormatDuration(59999), "59 s");
    EXPECT_EQ(FormatDuration(249000), "4 min 09 s");
    // From hours up only the two largest units show: 7500000 ms is 2 h 05 min 0 s, and the seconds
    // are left out.
    EXPECT_EQ(FormatDuration(7500000), "2 h 05 min");
    EXPECT_EQ(FormatDuration(3LL * 86400000 + 7 * 3600000), "3 d 07 h");
}

TEST(ReportOutput, CsvHasAHeaderAndOneRowPerRun) {
    std::ostringstream out;
    RenderCsv(out, Read(TwoRuns()));
    const std::vector<std::string> rows = Split(out.str(), '\n');
    ASSERT_EQ(rows.size(), 4u);  // header, two runs, empty text after the last newline
    EXPECT_EQ(rows[3], "");
    const std::vector<std::string> header = Split(rows[0], ',');
    // Cells are keyed by the header's names, so no check depends on the column order.
    std::vector<std::map<std::string, std::string>> runs;
    for (int r = 1; r <= 2; ++r) {
        const std::vector<std::string> cells = Split(rows[r], ',');
        // Split ignores quotes, so a cell holding a comma would break this count.
        ASSERT_EQ(cells.size(), header.size()) << rows[r];
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = cells[i];
        runs.push_back(row);
    }
    EXPECT_EQ(runs[0]["run"], "1");
    EXPECT_EQ(runs[0]["started"], "2022-12-09 10:15:02");
    // CSV keeps milliseconds, 179.600, where the text shows 2 min 59 s.
    EXPECT_EQ(runs[0]["duration_s"], "179.600");
    EXPECT_EQ(runs[0]["transfers"], "4");
    EXPECT_EQ(runs[0]["succeeded"], "3");
    EXPECT_EQ(runs[0]["succeeded_pct"], "75.00");
    EXPECT_EQ(runs[0]["failed_pct"], "25.00");
    EXPECT_EQ(runs[0]["longest_failure_run"], "1");
    EXPECT_EQ(runs[0]["begun"], "4");
    EXPECT_EQ(runs[0]["speed_median_bps"], "33.333");
    EXPECT_EQ(runs[0]["speed_max_bps"], "40.000");
    EXPECT_EQ(runs[0]["bytes"], "3000");
    EXPECT_EQ(runs[0]["frames_total"], "15");
    EXPECT_EQ(runs[0]["malformed"], "0");
    EXPECT_EQ(runs[0]["retried"], "0");
    EXPECT_EQ(runs[1]["start_line"], "6");
    EXPECT_EQ(runs[1]["succeeded"], "1");
    EXPECT_EQ(runs[1]["retried"], "1");
    EXPECT_EQ(runs[1]["failed"], "1");
    EXPECT_EQ(runs[1]["judged_by_state"], "0");
    EXPECT_EQ(runs[1]["speed_min_bps"], "38.462");
    EXPECT_EQ(runs[1]["bytes"], "1256");
    EXPECT_EQ(runs[1]["malformed"], "1");
    // Holds the log line numbers of the run's malformed lines.
    EXPECT_EQ(runs[1]["malformed_lines"], "9");
}

TEST(ReportOutput, CsvOfAnEmptyLogIsTheHeaderAlone) {
    std::ostringstream out;
    RenderCsv(out, Read(""));
    // The only newline is the last character, so there is a header and no run row.
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);
    EXPECT_EQ(out.str().compare(0, 4, "run,"), 0);
}

TEST(ReportOutput, JsonHoldsTheRunsAndItsNulls) {
    std::ostringstream out;
    RenderJson(out, Read(TwoRuns()), "/opt/VoroDozor/logVedaZazur.txt");
    const vzfix::JVal doc = vzfix::ParseJson(out.str());
    EXPECT_EQ(doc["file"].str, "/opt/VoroDozor/logVedaZazur.txt");
    ASSERT_EQ(doc["runs"].arr.size(), 2u);
    const vzfix::JVal& first = doc["runs"][0];
    EXPECT_EQ(first["run"].num, 1);
    EXPECT_EQ(first["start_line"].num, 1);
    EXPECT_EQ(first["started"].str, "2022-12-09 10:15:02");
    // The end shows whole seconds though the run ends at .600; duration_s keeps the 179.6.
    EXPECT_EQ(first["end"].str, "2022-12-09 10:18:01");
    EXPECT_DOUBLE_EQ(first["duration_s"].num, 179.6);
    EXPECT_EQ(first["transfers"].num, 4);
    EXPECT_EQ(first["succeeded"].num, 3);
    EXPECT_DOUBLE_EQ(first["succeeded_pct"].num, 75.0);
    EXPECT_EQ(first["failed"].num, 1);
    EXPECT_EQ(first["longest_failure_run"].num, 1);
    EXPECT_EQ(first["longest_failure_run_line"].num, 3);
    EXPECT_EQ(first["counters"]["begun"].num, 4);
    EXPECT_DOUBLE_EQ(first["throughput_bps"]["min"].num, 33.333);
    EXPECT_DOUBLE_EQ(first["throughput_bps"]["max"].num, 40.0);
    EXPECT_EQ(first["bytes"].num, 3000);
    EXPECT_EQ(first["frames"]["total"].num, 15);
    EXPECT_EQ(first["frames"]["errors"].num, 1);
    EXPECT_EQ(first["malformed"]["count"].num, 0);
    // With no malformed line the list is an empty array, not null.
    EXPECT_TRUE(first["malformed"]["lines"].arr.empty());

    const vzfix::JVal& second = doc["runs"][1];
    EXPECT_EQ(second["succeeded"].num, 1);
    EXPECT_EQ(second["retried"].num, 1);
    EXPECT_EQ(second["failed"].num, 1);
    EXPECT_EQ(second["judged_by_state"].num, 0);
    EXPECT_DOUBLE_EQ(second["throughput_bps"]["median"].num, 38.462);
    EXPECT_EQ(second["longest_failure_run"].num, 1);
    EXPECT_EQ(second["malformed"]["count"].num, 1);
    EXPECT_EQ(second["malformed"]["lines"][0]["line"].num, 9);
    EXPECT_EQ(second["malformed"]["lines"][0]["why"].str, "truncated");
}

TEST(ReportOutput, JsonOfRunsWithoutTransfersAndOfAnEmptyLog) {
    std::ostringstream out;
    // The garbage line before any start line opens a run that has no start, so its start, counter
    // and frame fields are null; the start line then opens run 2 with no transfers. The file
    // name's quote, backslash and tab must be escaped to parse back unchanged.
    RenderJson(out, Read("garbage\n" + StartLine("2022-12-09,10:00:00") + "\n"), "a \"quoted\\name\"\t.txt");
    const vzfix::JVal doc = vzfix::ParseJson(out.str());
    EXPECT_EQ(doc["file"].str, "a \"quoted\\name\"\t.txt");
    ASSERT_EQ(doc["runs"].arr.size(), 2u);
    EXPECT_EQ(doc["runs"][0]["start_line"].kind, vzfix::JVal::Null);
    EXPECT_EQ(doc["runs"][0]["started"].kind, vzfix::JVal::Null);
    EXPECT_EQ(doc["runs"][0]["begin"].kind, vzfix::JVal::Null);
    EXPECT_EQ(doc["runs"][0]["counters"].kind, vzfix::JVal::Null);
    EXPECT_EQ(doc["runs"][0]["frames"].kind, vzfix::JVal::Null);
    EXPECT_EQ(doc["runs"][1]["transfers"].num, 0);
    EXPECT_EQ(doc["runs"][1]["duration_s"].num, 0);

    std::ostringstream empty;
    RenderJson(empty, Read(""), "x");
    // An empty log gives an empty runs array.
    EXPECT_TRUE(vzfix::ParseJson(empty.str())["runs"].arr.empty());
}

}  // namespace

namespace {

// A report of more runs than its text keeps in memory (the blocks go to a temporary file
// while the heading with the totals waits): every block comes back, whole and in order.
TEST(ReportOutput, TextOfThousandsOfRunsKeepsEveryBlockInOrder) {
    std::vector<std::string> lines;
    const int runs = 3000;
    for (int i = 0; i < runs; ++i) {
        lines.push_back(StartLine("2022-12-09,10:15:02"));
        lines.push_back(TransferLine({1, true, 1000, 1, 0, "2022-12-09 10:15:05.120", "2022-12-09 10:15:35.120",
                                      33.333, 5, 0}));
    }
    std::ostringstream out;
    RenderText(out, Read(Join(lines)), "big.txt");
    const std::string text = out.str();
    EXPECT_GT(text.size(), 1u << 20);
    const std::string heading = "Result log: big.txt\n3000 runs, 3000 transfers (3000 succeeded, 0 of them";
    // The totals heading comes first, though it needs every run counted before it can be written.
    EXPECT_EQ(text.compare(0, heading.size(), heading), 0) << text.substr(0, 200);
    std::size_t at = 0;
    // Each search starts after the previous match, so a missing block or one out of order fails
    // here.
    for (int i = 1; i <= runs; ++i) {
        const std::string heading = "\nRun " + std::to_string(i) + "  started 2022-12-09 10:15:02  (line " +
                                    std::to_string(2 * i - 1) + ")\n";
        const std::size_t found = text.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "run " << i;
        at = found + heading.size();
    }
    // The text ends with the last run's malformed count.
    const std::string tail = "  Malformed lines       0\n";
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(text.find("Run 3001"), std::string::npos);
}

}  // namespace
