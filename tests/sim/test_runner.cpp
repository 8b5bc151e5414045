// The event loop on real pseudo-terminals, driven turn by turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "SimRunner.h"

namespace {

TEST(SimRunner, PortWithoutAnySlaveIsLeftAloneInsteadOfSpinning) {
    SimOptions opt;
    opt.fast = true;
    std::ostringstream out;
    CSimRunner runner(opt, out);
    std::string err;
    ASSERT_EQ(runner.Start(err), 0) << err;
    EXPECT_EQ(out.str(), runner.Ports()[0].name + "\n" + runner.Ports()[1].name + "\n");

    // Replace the slave the simulator keeps open by /dev/null: module 0's
    // master now reports a hang-up at every poll.
    const int devnull = open("/dev/null", O_RDWR);
    ASSERT_GE(devnull, 0);
    ASSERT_GE(dup2(devnull, runner.Ports()[0].slave), 0);
    close(devnull);

    const int64_t start = simNowUs();
    for (int i = 0; i < 10; ++i) {
        runner.Turn(50, nullptr);
    }
    // Each hang-up parks the port for 100 ms, so the turns wait rather than
    // spin: a spinning loop would take no time and count 10 hang-ups.
    EXPECT_GE(simNowUs() - start, 250 * 1000);
    EXPECT_GE(runner.Link().Stats().hangups, 1);
    EXPECT_LE(runner.Link().Stats().hangups, 5);

    // Module 1 still works: what its program writes is carried (to nobody).
    const int fd = open(("/dev/" + runner.Ports()[1].name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\x01\x0B\x00\x00\xF4", 5), 5);
    for (int i = 0; i < 20 && runner.Link().Stats().framesFrom[1] == 0; ++i) {
        runner.Turn(50, nullptr);
    }
    EXPECT_EQ(runner.Link().Stats().framesFrom[1], 1);
    close(fd);
}

}  // namespace
