// Trace log: line format, numbering, rotation, long messages and failures.
#include "tqLog.h"

#include "files.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using vzt::read_file;

// Splits at '\n', keeping the line ends.
std::vector<std::string> lines_of(const std::string& text) {
    // Each piece runs through its '\n', so "a\nb" gives "a\n" and "b"; text without a final '\n'
    // keeps its last piece, and an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

class TraceLog : public ::testing::Test {
protected:
    // An ASSERT in TearDown fails the test if the temporary directory, with the log and any backup
    // in it, cannot be removed.
    void TearDown() override { ASSERT_TRUE(dir.remove()); }
    static void point_at(const std::string& p) {
        // The check leaves room for the terminating NUL that strcpy writes into the fixed-size
        // filename array.
        ASSERT_LT(p.size(), sizeof filename);
        strcpy(filename, p.c_str());
    }
    // Members initialize in declaration order, so the directory exists before path is built from
    // it and before trace is given that path.
    vzt::TempDir dir{"vz_tracelog"};
    std::string path = dir / "trace.log.ini";
    vzt::ScopedTracePath trace{path};
};

TEST_F(TraceLog, LineCarriesNumberChannelLocalTimeAndMessage) {
    // The stamp has one-second resolution, so the window taken around the calls is widened by a
    // second at each end below.
    const time_t before = time(nullptr);
    // Lines are numbered from 0 and the message goes in as formatted; a "\n" comes only from the
    // message, so the second line ends the file without one.
    EXPECT_EQ(trace_log("RtLog", "Addr: %d%s", 300, "\n"), 1);
    EXPECT_EQ(trace_log("Other", "%s", "no line end"), 1);
    const time_t after = time(nullptr);

    const std::string text = read_file(path);
    std::smatch m;
    const std::regex first("^0=\\[RtLog\\]\\[(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\] Addr: 300\n"
                           "1=\\[Other\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] no line end$");
    ASSERT_TRUE(std::regex_match(text, m, first)) << text;

    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    // -1 lets mktime work out daylight saving itself, so the stamp is read back as local time, the
    // way it was written.
    t.tm_isdst = -1;
    const time_t stamped = mktime(&t);
    EXPECT_GE(stamped, before - 1);
    EXPECT_LE(stamped, after + 1);
}

TEST_F(TraceLog, NullChannelWritesNothingAndKeepsTheCount) {
    // A null channel returns -1 and creates no file; the following line is still numbered 0, so
    // the failed call used no number.
    EXPECT_EQ(trace_log(nullptr, "lost%s", "\n"), -1);
    EXPECT_FALSE(vzt::exists(path));
    trace_log("RtLog", "kept%s", "\n");
    EXPECT_EQ(read_file(path).substr(0, 9), "0=[RtLog]");
}

TEST_F(TraceLog, UnopenableFileDropsTheLineWithoutCountingIt) {
    point_at(dir / "missing/trace.log");
    // A file that cannot be opened still gives 1, yet the two lost lines take no numbers: the
    // first line that reaches the file is 0.
    EXPECT_EQ(trace_log("RtLog", "dropped%s", "\n"), 1);
    EXPECT_EQ(trace_log("RtLog", "dropped%s", "\n"), 1);
    point_at(path);
    trace_log("RtLog", "first%s", "\n");
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 2), "0=");
    EXPECT_NE(text.find("] first\n"), std::string::npos);
}

// The sink is a plain function pointer with no context argument, so the lines it gets are gathered
// in this global, cleared by each test that uses it.
std::vector<std::string> g_sunk;

void sink_line(const char* line, size_t len) {
    g_sunk.emplace_back(line, len);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(TraceLog, SinkTakesTheLinesTheFileWouldGetAndTheFileComesBackAfterIt) {
    g_sunk.clear();
    // While a sink is set, whole lines go to it instead of the file, and the file is not even
    // created.
    trace_log_sink_for_test(sink_line);
    trace_log("RtLog", "one%s", "\n");
    trace_log("Other", "%s", "two");
    // Clearing the sink sends lines back to the file, and the count goes on from the sunk lines,
    // so the next line is 2.
    trace_log_sink_for_test(nullptr);
    EXPECT_FALSE(vzt::exists(path));
    ASSERT_EQ(g_sunk.size(), 2u);
    const std::regex head("^\\d+=\\[(RtLog|Other)\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] ");
    EXPECT_TRUE(std::regex_search(g_sunk[0], head) && g_sunk[0].substr(0, 2) == "0=") << g_sunk[0];
    EXPECT_TRUE(ends_with(g_sunk[0], "] one\n")) << g_sunk[0];
    EXPECT_TRUE(std::regex_search(g_sunk[1], head) && g_sunk[1].substr(0, 2) == "1=") << g_sunk[1];
    EXPECT_TRUE(ends_with(g_sunk[1], "] two")) << g_sunk[1];

    trace_log("RtLog", "three%s", "\n");
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 2), "2=");
    EXPECT_TRUE(ends_with(text, "] three\n")) << text;
}

TEST_F(TraceLog, MessageSinkTakesTheMessagesAloneAndTheCountGoesOn) {
    g_sunk.clear();
    // The message sink gets only the formatted message, without number, channel or time, cut to
    // 20479 characters as in the file: 30000 'x' arrive as 20479.
    trace_log_message_sink_for_test(sink_line);
    trace_log("RtLog", "one %d%s", 1, "\n");
    trace_log("Other", "%s", std::string(30000, 'x').c_str());
    // Setting the line sink to null is also what brings the file back after a message sink here.
    trace_log_sink_for_test(nullptr);
    EXPECT_FALSE(vzt::exists(path));
    ASSERT_EQ(g_sunk.size(), 2u);
    EXPECT_EQ(g_sunk[0], "one 1\n");
    EXPECT_EQ(g_sunk[1], std::string(20479, 'x'));

    trace_log("RtLog", "three%s", "\n");
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 2), "2=");
    EXPECT_TRUE(ends_with(text, "] three\n")) << text;
}

TEST_F(TraceLog, LongMessagesAreKeptUpTo20479Characters) {
    struct Case {
        size_t length;
        size_t written;
    };
    for (const Case c : {Case{20479, 20479}, Case{20480, 20479}, Case{30000, 20479}, Case{100, 100}}) {
        SCOPED_TRACE(c.length);
        remove(path.c_str());
        trace_log_reset_for_test();
        std::string message(c.length, 'x');
        // The final 'E' shows whether the last character survived: at 20480 and 30000 it is cut,
        // at 20479 it is kept.
        message.back() = 'E';
        trace_log("RtLog", "%s", message.c_str());
        const std::string text = read_file(path);
        // "[RtLog][...]" has no space after the first ']', so the first "] " ends the stamp and
        // the message begins two characters later.
        const size_t body = text.find("] ") + 2;
        EXPECT_EQ(text.size() - body, c.written);
        EXPECT_EQ(text.compare(body, std::string::npos, message, 0, c.written), 0);
    }
}

TEST_F(TraceLog, HugeChannelNameNeverOverrunsTheLine) {
    const std::string name(8000, 'n');
    const std::string message(20479, 'm');
    // 8000 channel characters plus a 20479-character message still return 1 and give one line that
    // begins as usual.
    EXPECT_EQ(trace_log(name.c_str(), "%s", message.c_str()), 1);
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 3), "0=[");
    EXPECT_GT(text.size(), 20000u);
}

TEST_F(TraceLog, RotatesToBackupAfter20000Lines) {
    const std::string backup = path + ".bak";
    {
        // A backup already present must survive the first 20000 lines; rotation happens only when
        // the 20001st line is written.
        std::ofstream old(backup);
        old << "older backup\n";
    }
    for (int i = 0; i < 20000; ++i) {
        trace_log("RtLog", "line %d%s", i, "\n");
    }
    EXPECT_EQ(read_file(backup), "older backup\n");
    std::vector<std::string> full = lines_of(read_file(path));
    ASSERT_EQ(full.size(), 20000u);
    EXPECT_EQ(full.back().substr(0, 6), "19999=");

    // This line moves the full file, numbered 0 to 19999, over the old backup and starts a new
    // file numbered from 0 again.
    trace_log("RtLog", "after rotation%s", "\n");
    std::vector<std::string> saved = lines_of(read_file(backup));
    ASSERT_EQ(saved.size(), 20000u);
    EXPECT_EQ(saved.front().substr(0, 2), "0=");
    EXPECT_NE(saved.back().find("] line 19999\n"), std::string::npos);

    std::vector<std::string> fresh = lines_of(read_file(path));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].substr(0, 2), "0=");
    EXPECT_NE(fresh[0].find("] after rotation\n"), std::string::npos);
}

}  // namespace
