// Following a result log on disk: appends, a line written in two parts, rotation by rename
// with lines still going to the old file, a new log moved in, a log emptied in place, and
// a log followed from its end. The follower is driven turn by turn, each turn after its
// descriptor said something happened.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Follow.h"
#include "LogFixture.h"
#include "LogStream.h"
#include "files.h"

using namespace vzreport;
using vzfix::StartLine;
using vzfix::TransferLine;

namespace {

class Recorder : public LogEvents {
public:
    void OnRunStart(long, bool, long long) override { events.push_back("start"); }
    void OnTransfer(const TransferRec& t) override {
        events.push_back("#" + std::to_string(t.nIndex) + " " + OutcomeName(t.outcome) + (t.bByState ? "?" : ""));
    }
    void OnMalformed(long, const std::string& why) override { events.push_back("malformed " + why); }
    std::vector<std::string> events;
};

std::string Line(unsigned index, bool retried = false) { return vzfix::SuccessLine(index, retried); }

class ReportFollow : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir / name; }

    void Append(const std::string& name, const std::string& text) const { vzt::append_file(Path(name), text); }

    // Turns the follower whenever its descriptor is readable until `count` events were told
    // (ten seconds at most); then one more turn shows that nothing else comes.
    static void TurnUntil(LogFollower& follower, const Recorder& rec, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rec.events.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd = {follower.WaitFd(), POLLIN, 0};
            poll(&fd, 1, 200);
            follower.Turn();
        }
        follower.Turn();
        ASSERT_EQ(rec.events.size(), count);
    }

    vzt::TempDir m_dir{"vzfollow"};
};

TEST_F(ReportFollow, NoLineLostOrRepeatedThroughRotationAndRecreation) {
    Recorder rec;
    LogStream stream(rec);
    LogFollower follower(Path("log.txt"), stream);
    ASSERT_EQ(follower.Start(), "");
    EXPECT_FALSE(follower.LogIsThere());

    // The log appears.
    Append("log.txt", StartLine("2022-12-09,10:00:00") + "\r\n" + Line(1) + Line(2));
    TurnUntil(follower, rec, 3);
    // A line written in two parts is one transfer, told once it is whole.
    const std::string third = Line(3, true);
    Append("log.txt", third.substr(0, 40));
    TurnUntil(follower, rec, 3);
    Append("log.txt", third.substr(40));
    TurnUntil(follower, rec, 4);
    // Rotation by rename: a line still lands in the old file, then the new one is created.
    std::rename(Path("log.txt").c_str(), Path("log.txt.1").c_str());
    Append("log.txt.1", Line(4));
    Append("log.txt", Line(5, true));
    TurnUntil(follower, rec, 6);
    // A new log moved in under the name.
    Append("log.new", Line(6) + Line(7));
    std::rename(Path("log.txt").c_str(), Path("log.txt.2").c_str());
    std::rename(Path("log.new").c_str(), Path("log.txt").c_str());
    TurnUntil(follower, rec, 8);
    // Emptied in place (copy and truncate): read again from its start.
    vzt::write_file(Path("log.txt"), Line(8));
    TurnUntil(follower, rec, 9);

    const std::vector<std::string> expected = {"start", "#1 succeeded", "#2 succeeded", "#3 retried",
                                               "#4 succeeded", "#5 retried", "#6 succeeded", "#7 succeeded",
                                               "#8 succeeded"};
    EXPECT_EQ(rec.events, expected);
}

TEST_F(ReportFollow, AnExistingLogIsFollowedFromItsEndWithItsCountersKnown) {
    std::string text = StartLine("2022-12-09,10:00:00") + "\r\n";
    for (unsigned i = 1; i <= 2000; ++i) text += Line(i);  // more than the 64 KiB read back
    Append("log.txt", text);
    Recorder rec;
    LogStream stream(rec);
    LogFollower follower(Path("log.txt"), stream);
    ASSERT_EQ(follower.Start(), "");
    EXPECT_TRUE(follower.LogIsThere());
    EXPECT_TRUE(rec.events.empty());
    Append("log.txt", Line(2001, true));
    TurnUntil(follower, rec, 1);
    EXPECT_EQ(rec.events[0], "#2001 retried");  // judged against #2000, read quietly
}

}  // namespace
