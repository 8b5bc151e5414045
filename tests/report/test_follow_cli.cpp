// vedazazur_report --follow as a process: a log that the test creates, appends to, rotates
// by rename and recreates; a summary on SIGQUIT, a last one on SIGTERM; JSON lines that parse.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "JsonCheck.h"
#include "LogFixture.h"
#include "files.h"
#include "process.h"

namespace {

using vzfix::SuccessLine;

class ReportFollowProcess : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_pid > 0) vzt::kill_now(m_pid);
    }

    std::string Path(const std::string& name) const { return m_dir / name; }
    void Append(const std::string& name, const std::string& text) const { vzt::append_file(Path(name), text); }
    std::vector<std::string> Out() const { return vzt::text_lines(vzt::read_file(Path("out.txt"))); }

    // Starts the follower on log.txt and waits until it says it is watching.
    void Start(const std::vector<std::string>& options) {
        vzt::ChildSpec spec;
        spec.argv = {vzt::kBinDir + "/vedazazur_report", "--follow"};
        spec.argv.insert(spec.argv.end(), options.begin(), options.end());
        spec.argv.push_back(Path("log.txt"));
        spec.stdoutPath = Path("out.txt");
        spec.stderrPath = Path("err.txt");
        m_pid = vzt::spawn(spec);
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(vzt::wait_ready(
            m_pid, [&] { return vzt::read_file(Path("err.txt")).find("following") != std::string::npos; }, 10000))
            << vzt::read_file(Path("err.txt"));
    }

    // Waits until the follower has printed `count` lines.
    void WaitLines(std::size_t count) const {
        ASSERT_TRUE(vzt::wait_until([&] { return Out().size() >= count; }, 10000))
            << "wanted " << count << " lines, have:\n" << vzt::read_file(Path("out.txt"));
    }

    vzt::TempDir m_dir{"vzfollowcli"};
    pid_t m_pid = -1;
};

TEST_F(ReportFollowProcess, NoTransferLostOrRepeatedThroughRotationAndRecreation) {
    Start({});
    Append("log.txt", vzfix::StartLine("2022-12-09,10:00:00") + "\r\n" + SuccessLine(1) + SuccessLine(2));
    WaitLines(3);
    Append("log.txt", SuccessLine(3, true));
    WaitLines(4);
    // Rotated by rename; one more line still lands in the old file; the root makes a new one.
    ASSERT_EQ(std::rename(Path("log.txt").c_str(), Path("log.txt.1").c_str()), 0);
    Append("log.txt.1", SuccessLine(4));
    Append("log.txt", SuccessLine(5, true));
    WaitLines(6);
    // Rotated again, the new log made only after a pause in which nothing is there.
    ASSERT_EQ(std::rename(Path("log.txt").c_str(), Path("log.txt.2").c_str()), 0);
    Append("log.txt.2", SuccessLine(6));
    WaitLines(7);
    Append("log.txt", SuccessLine(7) + SuccessLine(8));
    WaitLines(9);

    ASSERT_EQ(kill(m_pid, SIGQUIT), 0);
    WaitLines(10);
    EXPECT_EQ(Out()[9].compare(0, 42, "8 transfers: 8 succeeded (2 after errors),"), 0) << Out()[9];
    EXPECT_EQ(vzt::stop(m_pid), 0);
    m_pid = -1;

    const std::vector<std::string> lines = Out();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "--- run started 2022-12-09 10:00:00 ---");
    std::vector<unsigned long> indices;
    for (const std::string& line : lines) {
        if (line[0] == '#') indices.push_back(std::strtoul(line.c_str() + 1, nullptr, 10));
    }
    EXPECT_EQ(indices, (std::vector<unsigned long>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The new file's first line is judged against the old file's last one.
    EXPECT_NE(lines[5].find(" retried "), std::string::npos) << lines[5];
    EXPECT_EQ(lines[10], "--- " + Path("log.txt") + " ---");
    EXPECT_EQ(lines[11], lines[9]);
}

TEST_F(ReportFollowProcess, JsonStreamLinesParse) {
    Append("log.txt", vzfix::StartLine("2022-12-09,10:00:00") + "\r\n" + SuccessLine(1));
    Start({"--json-stream"});  // what the log holds already is not told
    Append("log.txt", SuccessLine(2, true) + "3=[log][2022-12\r\n" + SuccessLine(4));
    WaitLines(3);
    EXPECT_EQ(vzt::stop(m_pid), 0);
    m_pid = -1;
    std::vector<std::string> kinds;
    for (const std::string& line : Out()) {
        const vzfix::JVal ev = vzfix::ParseJson(line);
        EXPECT_GT(ev["host_time"].num, 0.0);
        kinds.push_back(ev["event"].str);
        if (kinds.back() == "transfer" && ev["data"]["index"].num == 2) {
            EXPECT_EQ(ev["data"]["outcome"].str, "retried");
        }
        if (kinds.back() == "summary") {
            EXPECT_TRUE(ev["data"]["final"].b);
            EXPECT_EQ(ev["data"]["transfers"].num, 2);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"transfer", "malformed", "transfer", "summary"}));
}

}  // namespace
