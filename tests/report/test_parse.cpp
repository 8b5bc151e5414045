// Grammar of the result log's lines and its dates.
#include <gtest/gtest.h>

#include "LogFixture.h"
#include "ResultLog.h"

using namespace vzreport;

namespace {

// A complete result line with every field filled in, which later tests cut or edit one spot at a
// time. Its shares are taken against index 3, so 2 of 3 is 66.67% and 1 of 3 is 33.33%.
const char kExample[] =
    "3=[log][2022-12-09,10:20:31][state:Succ][DataSize:1000][Succ(2)/66.67%,Fail(1)/33.33%]"
    "[time:(2022-12-09 10:20:05.120-2022-12-09 10:20:31.453),Speed:37.975 Bps][frame:total(12),err(0)]";

// Parses a full date with a blank between day and time and with milliseconds. A failed parse marks
// the test failed without stopping it, so the caller still gets a number to compare.
long long Ms(const char* text) {
    std::size_t pos = 0;
    long long ms = 0;
    EXPECT_TRUE(ParseDateTime(text, pos, ' ', true, ms)) << text;
    return ms;
}

TEST(ReportParse, TransferLineGivesEveryField) {
    TransferRec rec;
    std::string why;
    ASSERT_TRUE(ParseTransferLine(kExample, rec, why)) << why;
    EXPECT_EQ(rec.nIndex, 3u);
    EXPECT_TRUE(rec.bSucc);
    EXPECT_EQ(rec.nDataSize, 1000);
    EXPECT_EQ(rec.nSucc, 2);
    EXPECT_EQ(rec.nFail, 1);
    EXPECT_DOUBLE_EQ(rec.fSuccShare, 66.67);
    EXPECT_DOUBLE_EQ(rec.fFailShare, 33.33);
    EXPECT_EQ(rec.llStart, Ms("2022-12-09 10:20:05.120"));
    // End minus start is 10:20:31.453 - 10:20:05.120 = 26.333 s, so 26333 ms.
    EXPECT_EQ(rec.llEnd - rec.llStart, 26333);
    // The log time is written as [date,time] to the second, so its milliseconds are zero.
    EXPECT_EQ(rec.llLogTime, Ms("2022-12-09 10:20:31.000"));
    EXPECT_DOUBLE_EQ(rec.fSpeed, 37.975);
    EXPECT_EQ(rec.llFrameTotal, 12);
    EXPECT_EQ(rec.llFrameErr, 0);
}

TEST(ReportParse, ErrorStateAndZeroCounts) {
    TransferRec rec;
    std::string why;
    // Index 1, state Error, size 0, no successes and one failure. One failure out of index 1 is a
    // 100% fail share.
    const std::string line = vzfix::TransferLine(
        {1, false, 0, 0, 1, "2022-12-09 10:15:05.120", "2022-12-09 10:15:06.000", 0.0, 0, 1});
    ASSERT_TRUE(ParseTransferLine(line, rec, why)) << why;
    EXPECT_FALSE(rec.bSucc);
    EXPECT_EQ(rec.nFail, 1);
    EXPECT_DOUBLE_EQ(rec.fFailShare, 100.0);
}

TEST(ReportParse, EveryCutOfALineIsTruncated) {
    const std::string line = kExample;
    // Every proper prefix, down to the single digit of the index, must be refused as truncated
    // rather than with any other reason.
    for (std::size_t n = 1; n < line.size(); ++n) {
        TransferRec rec;
        std::string why;
        EXPECT_FALSE(ParseTransferLine(line.substr(0, n), rec, why)) << n;
        EXPECT_EQ(why, "truncated") << line.substr(0, n);
    }
}

// One edit to kExample: the first occurrence of find becomes replace, and why is the exact reason
// the parser must give.
struct BadCase {
    const char* legend;
    const char* find;
    const char* replace;
    const char* why;
};

TEST(ReportParse, WrongTextOrNumbersAreNamed) {
    // Each edit breaks one field only, so the reason shows which check fired. The share cases fail
    // because shares are checked against the index; for example, Fail(2) of 3 would need 66.67%,
    // not 33.33%.
    const BadCase cases[] = {
        {"letter in a number", "DataSize:1000", "DataSize:1O00", "bad DataSize"},
        {"negative size", "DataSize:1000", "DataSize:-5", "bad DataSize"},
        {"unknown state", "state:Succ", "state:Done", "bad state"},
        {"month 13", "[2022-12-09,", "[2022-13-09,", "bad log time"},
        {"30 February", "(2022-12-09 10:20:05.120", "(2023-02-30 10:20:05.120", "bad start time"},
        {"two digits of ms", "10:20:05.120-", "10:20:05.12-", "bad start time"},
        {"hour 24", "-2022-12-09 10:20:31.453", "-2022-12-09 24:20:31.453", "bad end time"},
        {"share off the counts", "Succ(2)/66.67%", "Succ(2)/50.00%", "shares do not match the counts"},
        {"fail count off the share", "Fail(1)/33.33%", "Fail(2)/33.33%", "shares do not match the counts"},
        {"speed with a sign", "Speed:37.975", "Speed:-37.975", "bad Speed"},
        {"speed without decimals after the dot", "Speed:37.975 ", "Speed:37. ", "bad Speed"},
        {"frame total too large", "total(12)", "total(99999999999999999999)", "bad frame total"},
        {"frame errors not a number", "err(0)", "err(x)", "bad frame errors"},
        {"text after the end", "err(0)]", "err(0)]junk", "text after the end"},
        {"index 0", "3=[log]", "0=[log]", "index 0"},
        {"no index", "3=[log]", "=[log]", "not a result line"},
        {"other word", "=[log]", "=[lag]", "not a result line"},
    };
    for (const BadCase& c : cases) {
        std::string line = kExample;
        const std::size_t at = line.find(c.find);
        // Stops the case if the text to find is absent, since the unedited line would then be
        // parsed and the case would test nothing.
        ASSERT_NE(at, std::string::npos) << c.legend;
        line.replace(at, std::string(c.find).size(), c.replace);
        TransferRec rec;
        std::string why;
        EXPECT_FALSE(ParseTransferLine(line, rec, why)) << c.legend;
        EXPECT_EQ(why, c.why) << c.legend;
    }
}

TEST(ReportParse, GarbageIsNotAResultLine) {
    // Control bytes, tildes and blanks around '=' must all be refused before any field is read.
    for (const char* text : {"hello", "\x01\x02\x7f", "~~~~~", "3 = [log]"}) {
        TransferRec rec;
        std::string why;
        EXPECT_FALSE(ParseTransferLine(text, rec, why));
        EXPECT_EQ(why, "not a result line") << text;
    }
}

TEST(ReportParse, DatesRoundTripAndCheckTheCalendar) {
    // The round trips cover the epoch, a leap day, a time before 1970 and a date in 2100, which is
    // not a leap year.
    for (const char* text : {"2022-12-09 10:20:05.120", "1970-01-01 00:00:00.000", "2024-02-29 23:59:59.999",
                              "1969-12-31 23:59:59.001", "2100-03-01 00:00:00.000"}) {
        EXPECT_EQ(FormatDateTime(Ms(text), true), text);
    }
    EXPECT_EQ(Ms("1970-01-02 00:00:00.000"), 86400000);
    // Across midnight, 00:00:00.000 minus 23:59:59.500 is 500 ms.
    EXPECT_EQ(Ms("2022-12-10 00:00:00.000") - Ms("2022-12-09 23:59:59.500"), 500);
    // Refused: 29 February in 2023 and in 2100 (a century year not divisible by 400), 31 April,
    // month 0 and minute 60.
    for (const char* text : {"2023-02-29 00:00:00.000", "2100-02-29 00:00:00.000", "2022-04-31 00:00:00.000",
                             "2022-00-10 00:00:00.000", "2022-12-09 10:60:00.000"}) {
        std::size_t pos = 0;
        long long ms = 0;
        EXPECT_FALSE(ParseDateTime(text, pos, ' ', true, ms)) << text;
    }
}

TEST(ReportParse, StartLineExactOrDamaged) {
    long long ms = 0;
    EXPECT_TRUE(ParseStartLine(vzfix::StartLine("2022-12-09,10:15:02"), ms));
    EXPECT_EQ(FormatDateTime(ms, false), "2022-12-09 10:15:02");
    // Each damaged form fails the exact parse but must still be recognised as a start line, so the
    // reader can still split runs at it.
    const std::string damaged[] = {
        "~~~~~~~~~~~=[Start Test][2022-12-09,10:15:02]~~~~~~~~~",   // one '~' short at the end
        "~~~~~~~~~~~=[Start Test][2022-12-09 10:15:02]~~~~~~~~~~",  // blank instead of comma
        "~~~~~~~~~~~=[Start Test][2022-12-09,10:1",                 // cut short
        "~~~~~=[Start Test][2022-12-09,10:15:02]~~~~~~~~~~",        // tildes missing
    };
    for (const std::string& line : damaged) {
        EXPECT_FALSE(ParseStartLine(line, ms)) << line;
        EXPECT_TRUE(LooksLikeStartLine(line)) << line;
    }
    // With no tildes at all before '=', the line is not taken as a start line.
    EXPECT_FALSE(LooksLikeStartLine("=[Start Test][2022-12-09,10:15:02]~~~~~~~~~~"));
    EXPECT_FALSE(LooksLikeStartLine(kExample));
}

}  // namespace
