// Result log lines: format byte for byte, the shell's date, CR LF, quoting of the path,
// refusals, and a line the shell could not append.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "OutputTestLog.h"
#include "files.h"
#include "trace.h"

namespace {

// Each test gets a fresh temporary directory, with the trace file redirected into it and the
// result log path testLogFile pointed at it. It also gets a transfer record that renders as a
// complete "Succ" line. OutputTestLog reads testLogFile as a global, so each test that moves the
// log reassigns it before calling.
class ResultLog : public ::testing::Test {
protected:
    void SetUp() override {
        testLogFile = dir / "logVedaZazur.txt";
        // Zeroing first leaves every field not set below at zero or as an empty string.
        memset(&info, 0, sizeof info);
        info.nLogType = LOG_TYPE_TRANSFER;
        info.nIndex = 3;
        info.nSucc = 2;
        info.nFail = 1;
        info.nState = 1;
        info.nDataSize = 1000;
        // Printed with three decimals, this becomes "Speed:38.123 Bps".
        info.fSpeed = 38.1234f;
        info.llFrameTotal = 12;
        info.llFrameErr = 0;
        snprintf(info.szTimeStart, sizeof info.szTimeStart, "2022-12-09 10:20:05.120");
        snprintf(info.szTimeEnd, sizeof info.szTimeEnd, "2022-12-09 10:20:31.453");
    }

    // The log's lines with the shell's date replaced by DATE; each must end in CR LF and carry a
    // date no earlier than the test's start.
    std::vector<std::string> lines_with_date_masked(const std::string& path) {
        bool whole = false;
        // crlf_lines sets whole to false when the text does not end in CR LF.
        std::vector<std::string> lines = vzt::crlf_lines(vzt::read_file(path), &whole);
        EXPECT_TRUE(whole) << "every line ends with CR LF";
        const std::regex date("\\[(\\d{4}-\\d{2}-\\d{2}),(\\d{2}:\\d{2}:\\d{2})\\]");
        for (std::string& line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, date)) {
                // A plain string comparison is enough here, because both sides are zero-padded
                // "yyyy-mm-dd hh:mm:ss", where text order is time order; a line written in the
                // test's first second compares equal.
                EXPECT_GE(m[1].str() + " " + m[2].str(), startText) << line;
                // Only the first bracketed date with a comma is masked; the start and end times
                // inside "time:(...)" use a space and stay as written.
                line = m.prefix().str() + "[DATE]" + m.suffix().str();
            }
        }
        return lines;
    }

    // This uses the same layout as the joined regex groups above, a date, a space and a time, so
    // the comparison with startText holds field by field.
    static std::string now_text() {
        char text[32];
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
        return text;
    }

    // dir is declared first, so it is built before trace, whose path lies inside it.
    vzt::TempDir dir{"vz_resultlog"};
    vzt::ScopedTracePath trace{dir / "trace.log"};
    _tag_TestLogInfo_ info;
    // This is initialised when the fixture is constructed, before SetUp and the test body, so
    // every line a test writes carries a later or equal date.
    std::string startText = now_text();
};

TEST_F(ResultLog, TransferLineByteForByte) {
    ASSERT_EQ(OutputTestLog(info), 0);
    const auto lines = lines_with_date_masked(testLogFile);
    ASSERT_EQ(lines.size(), 1u);
    // The percentages are taken over nSucc + nFail: 2 of 3 gives 66.67% and 1 of 3 gives 33.33%.
    EXPECT_EQ(lines[0],
              "3=[log][DATE][state:Succ][DataSize:1000][Succ(2)/66.67%,Fail(1)/33.33%]"
              "[time:(2022-12-09 10:20:05.120-2022-12-09 10:20:31.453),Speed:38.123 Bps][frame:total(12),err(0)]");
}

TEST_F(ResultLog, StateOtherThanOnePrintsError) {
    // Any state other than 1 prints Error, including negative values; each call appends its own
    // line to the same file.
    for (int state : {0, 2, -1}) {
        info.nState = state;
        OutputTestLog(info);
    }
    info.nSucc = 0;
    info.nFail = 0;
    OutputTestLog(info);
    const auto lines = lines_with_date_masked(testLogFile);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("[state:Error]"), std::string::npos) << line;
    }
    // With no successes and no failures, both shares print as 0.00%.
    EXPECT_NE(lines[3].find("[Succ(0)/0.00%,Fail(0)/0.00%]"), std::string::npos) << lines[3];
}

TEST_F(ResultLog, StartLineAppendsBelowEarlierLinesAndIsTraced) {
    // The start line is appended after the existing content, not written in place of it.
    vzt::write_file(testLogFile, "earlier run\r\n");
    info.nLogType = LOG_TYPE_START;
    ASSERT_EQ(OutputTestLog(info), 0);
    const auto lines = lines_with_date_masked(testLogFile);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1], "~~~~~~~~~~~=[Start Test][DATE]~~~~~~~~~~");

    const std::string quoted = "'" + testLogFile + "'";
    // This is the exact command expected in the trace: printf with the date command substituted
    // inside its text, redirected with >> to the single-quoted path.
    const std::string cmd =
        "printf \"~~~~~~~~~~~=[Start Test][`date +%Y-%m-%d,%H:%M:%S`]~~~~~~~~~~\\r\\n\" >> " + quoted;
    EXPECT_TRUE(vzt::has_message(vzt::trace_messages(filename), cmd + " , ------------\n"));
}

// At the type limits, each counter still prints in full and the speed prints in fixed notation.
TEST_F(ResultLog, LargeCountersGiveAWholeLine) {
    info.nIndex = 2147483647u;
    info.nSucc = INT_MAX;
    info.nFail = INT_MAX;
    info.nDataSize = INT_MAX;
    info.fSpeed = 3.0e9f;
    info.llFrameTotal = LLONG_MAX;
    info.llFrameErr = LLONG_MAX;
    OutputTestLog(info);
    const auto lines = lines_with_date_masked(testLogFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "2147483647=[log][DATE][state:Succ][DataSize:2147483647][Succ(2147483647)/100.00%,Fail(2147483647)/100.00%]"
              "[time:(2022-12-09 10:20:05.120-2022-12-09 10:20:31.453),Speed:3000000000.000 Bps]"
              "[frame:total(9223372036854775807),err(9223372036854775807)]");
}

TEST_F(ResultLog, HostilePathIsQuotedForTheShell) {
    // The directory name holds quotes, command substitutions, a semicolon, a printf conversion and
    // a backslash-n. The path is usable only if it reaches the shell as one word.
    const std::string odd = dir / "a b'c\"d$(touch pwned1)`touch pwned2`;touch pwned3 %s\\n";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    testLogFile = odd + "/log.txt";
    const std::string cwd = dir.path();
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The process runs in dir, so any embedded touch would create its file there, which is where
    // the loop below looks.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    OutputTestLog(info);
    info.nLogType = LOG_TYPE_START;
    OutputTestLog(info);
    ASSERT_EQ(chdir(old), 0);
    for (const char* pwned : {"pwned1", "pwned2", "pwned3"}) {
        EXPECT_FALSE(vzt::exists(dir / pwned)) << pwned;
    }
    const auto lines = lines_with_date_masked(testLogFile);
    ASSERT_EQ(lines.size(), 2u);
    // Only the start of the transfer line is compared, up to the state.
    EXPECT_EQ(lines[0].substr(0, 21), "3=[log][DATE][state:S");
    EXPECT_EQ(lines[1], "~~~~~~~~~~~=[Start Test][DATE]~~~~~~~~~~");
}

TEST_F(ResultLog, RefusedRecordsWriteNoLine) {
    // An index of 0 is refused, and so is a log type that is neither transfer nor start. Each
    // refusal leaves a trace message and creates no file.
    info.nIndex = 0;
    OutputTestLog(info);
    info.nIndex = 1;
    info.nLogType = 7;
    OutputTestLog(info);
    EXPECT_FALSE(vzt::exists(testLogFile));
    const auto messages = vzt::trace_messages(filename);
    EXPECT_TRUE(vzt::has_message(messages, "Err testLogInfo.nIndex=0\n"));
    EXPECT_TRUE(vzt::has_message(messages, "Err testLogInfo.nLogType=7\n"));
}

// A line the shell appended only in part (no room left on the disk) is ended before the next
// line, which then stands on its own; a whole last line is left alone.
TEST_F(ResultLog, CutLastLineIsEndedBeforeTheNextLine) {
    const std::string start = "~~~~~~~~~~~=[Start Test][2022-12-09,10:15:02]~~~~~~~~~~\r\n";
    struct Case {
        const char* legend;
        std::string before;
        std::string ended;  // what the line end adds
    };
    const Case cases[] = {
        {"cut inside the line", start + "2=[log][2022-12-09,10:20:31][sta", "\r\n"},
        {"cut between CR and LF", start + "2=[log][2022-12-09,10:20:31]\r", "\n"},
        {"whole lines", start, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        vzt::write_file(testLogFile, c.before);
        (void)remove(filename);
        OutputTestLog(info);
        const std::string text = vzt::read_file(testLogFile);
        ASSERT_EQ(text.compare(0, c.before.size() + c.ended.size(), c.before + c.ended), 0) << text;
        const std::string added = text.substr(c.before.size() + c.ended.size());
        EXPECT_EQ(added.compare(0, 8, "3=[log]["), 0) << added;
        // The first CR LF of the added text is its last two bytes, so exactly one line was
        // appended.
        EXPECT_EQ(added.find("\r\n"), added.size() - 2) << added;
        const bool traced = vzt::has_message_prefix(vzt::trace_messages(filename),
                                                     "Err OutputTestLog: the last line of " + testLogFile);
        // A trace message is expected only when a line end had to be added.
        EXPECT_EQ(traced, !c.ended.empty());
    }
}

TEST_F(ResultLog, LineTheShellCannotAppendIsReported) {
    // The directory does not exist, so the shell's redirection fails. OutputTestLog still returns
    // 0 and leaves a single trace message with the shell's status and the command.
    testLogFile = dir / "missing/logVedaZazur.txt";
    EXPECT_EQ(OutputTestLog(info), 0);
    EXPECT_FALSE(vzt::exists(testLogFile));
    const auto messages = vzt::trace_messages(filename);
    ASSERT_EQ(messages.size(), 1u);
    const std::regex failed("^Err OutputTestLog status:([1-9][0-9]*), printf .* >> '.*/missing/logVedaZazur.txt'\n$");
    EXPECT_TRUE(std::regex_match(messages[0], failed)) << messages[0];
}

// The status the shell run gives back, as the trace reports it: the exit code, 128 plus the
// signal that ended the shell, or -1 when no shell could be started; 0 is not reported.
TEST_F(ResultLog, ShellStatusIsReportedAsAnExitCode) {
    struct Case {
        int status;  // as system() returns it
        const char* reported;
    };
    // These statuses use the wait encoding: an exit code sits in the high byte (127 << 8 gives
    // 127), and a signal in the low bits gives 128 plus the signal (SIGKILL gives 137). The value
    // -1 passes through unchanged.
    const Case cases[] = {{0, nullptr}, {1 << 8, "1"}, {127 << 8, "127"}, {SIGKILL, "137"}, {-1, "-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        (void)remove(filename);
        std::string ran;
        _tag_SysSeam_ sys;
        // This seam replaces the real shell call, so nothing is run and the log file is never
        // touched.
        sys.runShell = [&](const char* cmd) {
            ran = cmd;
            return c.status;
        };
        EXPECT_EQ(OutputTestLog(info, sys), 0);
        EXPECT_EQ(ran.compare(0, 8, "printf \""), 0) << ran;
        const auto messages = vzt::trace_messages(filename);
        if (c.reported == nullptr) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], std::string("Err OutputTestLog status:") + c.reported + ", " + ran + "\n");
        }
    }
    EXPECT_FALSE(vzt::exists(testLogFile)) << "no shell was started";
}

}  // namespace
