// Faults of the hosts: a program killed and started again, the radio module's port closing
// under a running program, and no room left for the logs.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_test.h"

namespace {

using vzt::TransferLine;

// The root's delay. These tests are about processes and files, not about timing: the root's five
// reads give a reply 1.25 s to come back, so that a loaded machine, which can keep the simulator or
// the node from running for a few hundred milliseconds, does not make a reply missing.
const int kDelay = 250;
const int kPacket = 128;
const size_t kFileSize = 3000;  // 24 blocks: a transfer takes about 10 s on the --fast link

// Share of one CPU a process may use while it waits; a busy loop would use all of it.
const double kIdleCpuShare = 0.15;

long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// CPU time a process uses over `seconds`, as a share of one CPU.
double cpu_share(pid_t pid, int seconds) {
    const long long before = vzt::cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = vzt::cpu_ticks(pid);
    return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK) * seconds);
}

class HostFaults : public vzt::LinkTest {
protected:
    void SetUp() override { prepare(kFileSize, 5); }

    void start() { start_link({"--fast", "--seed", "1"}, kDelay, kPacket); }

    // Waits until the root has stored part, not all, of the node's file in the current transfer.
    void await_partly_stored() {
        ASSERT_TRUE(vzt::wait_until(
            [&] {
                const long n = file_size(storedPath());
                return vzt::has_message(root_trace(), "Start Quest Data Size=3000 Byte!!!\n") && n >= 2 * kPacket &&
                       n < static_cast<long>(kFileSize);
            },
            30000))
            << "the root stored nothing; its trace:\n"
            << vzt::read_file(rootTracePath());
    }
};

// The node dies in the middle of a transfer: the root's request gets no reply, the transfer is
// logged as failed with the bytes stored so far, and once the node has been started again the
// next transfer fetches the whole file.
TEST_F(HostFaults, NodeKilledInATransferAndStartedAgain) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    await_partly_stored();
    ASSERT_FALSE(HasFatalFailure());
    vzt::kill_now(node);

    std::vector<TransferLine> lines = await_transfers(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].succ);
    EXPECT_EQ(lines[0].nFail, 1);
    EXPECT_EQ(lines[0].nSucc, 0);
    EXPECT_GT(lines[0].dataSize, 0);
    EXPECT_LT(lines[0].dataSize, static_cast<long>(kFileSize));
    EXPECT_EQ(lines[0].dataSize, file_size(storedPath()));
    EXPECT_TRUE(vzt::has_message(root_trace(), "cmdType:12 iread:0 offset:" + std::to_string(lines[0].dataSize) +
                                                   " datLen:128 Err!!!\n"));

    start_node();  // during the root's pause
    ASSERT_FALSE(HasFatalFailure());
    lines = await_transfers(2);  // compares the stored file with the node's
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].succ);
    EXPECT_EQ(lines[1].nSucc, 1);
    EXPECT_EQ(lines[1].nFail, 1);
    EXPECT_EQ(lines[1].dataSize, static_cast<long>(kFileSize));
}

// The root dies between two transfers and again in the middle of one: every line it had written
// stays as it was, and each start adds its own start line below them.
TEST_F(HostFaults, RootKilledAndStartedAgainKeepsTheResultLog) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(await_transfers(1).size(), 1u);
    const std::string firstRun = vzt::read_file(resultLogPath());
    vzt::kill_now(root);  // in its pause

    start_root();
    ASSERT_FALSE(HasFatalFailure());
    await_partly_stored();
    ASSERT_FALSE(HasFatalFailure());
    vzt::kill_now(root);  // in its first transfer
    const std::string secondRun = vzt::read_file(resultLogPath());

    start_root();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(vzt::wait_until([&] { return vzt::count_prefix(result_lines(), "1=[log][") == 2; }, 60000))
        << vzt::read_file(resultLogPath());
    const std::string all = vzt::read_file(resultLogPath());
    EXPECT_EQ(secondRun.compare(0, firstRun.size(), firstRun), 0) << "the first run's lines changed";
    EXPECT_EQ(all.compare(0, secondRun.size(), secondRun), 0) << "the second run's lines changed";

    bool whole = false;
    const std::vector<std::string> lines = vzt::crlf_lines(all, &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(lines.size(), 5u) << all;
    EXPECT_TRUE(vzt::is_start_line(lines[0])) << lines[0];
    EXPECT_TRUE(vzt::is_start_line(lines[2])) << lines[2];
    EXPECT_TRUE(vzt::is_start_line(lines[3])) << lines[3];
    for (size_t i : {1u, 4u}) {
        TransferLine t;
        ASSERT_TRUE(vzt::parse_transfer_line(lines[i], t)) << lines[i];
        EXPECT_EQ(t.index, 1u);
        EXPECT_TRUE(t.succ) << lines[i];
        EXPECT_EQ(t.nSucc, 1);
    }
    EXPECT_TRUE(vzt::read_file(storedPath()) == nodeFile);
}

// The simulator dies, and with it both modules' ports hang up under the running programs. The
// root's transfer fails and is logged; both go on running without spinning on the dead port.
TEST_F(HostFaults, PortClosingUnderTheProgramsCostsNoCpu) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    vzt::kill_now(sim);

    const std::vector<TransferLine> lines = await_transfers(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].nFail, 1);
    EXPECT_EQ(lines[0].nSucc, 0);
    const size_t nodeLines = node_trace().size();

    EXPECT_LT(cpu_share(root, 3), kIdleCpuShare) << "root";
    EXPECT_LT(cpu_share(node, 3), kIdleCpuShare) << "node";
    EXPECT_TRUE(vzt::alive(root));
    EXPECT_TRUE(vzt::alive(node));
    EXPECT_GT(node_trace().size(), nodeLines) << "the node stopped logging";
}

// VORODOZOR_HOME on a file system of 64 KiB that the test fills up: the programs keep running
// without their trace logs and result log, and once there is room again they log on.
class FullDisk : public HostFaults {
protected:
    void SetUp() override {
        vzHome = home / "vz";
        ASSERT_EQ(mkdir(vzHome.c_str(), 0755), 0);
        if (mount("tmpfs", vzHome.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno) << "): the full disk is not tried";
        }
        mounted = true;
        HostFaults::SetUp();
    }

    void TearDown() override {
        HostFaults::TearDown();
        if (mounted) {
            umount2(vzHome.c_str(), MNT_DETACH);
        }
    }

    // Writes a filler file until the file system is full.
    void fill() {
        const int fd = open(fillerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }

    std::string fillerPath() const { return vzHome + "/filler"; }

    bool mounted = false;
};

// The root starts on the full file system: its trace log, its start line and the line of its
// first transfer find no room (a file that already has a partly filled block could still take
// a line or two, so the root's files are left to be created on the full disk).
TEST_F(FullDisk, ProgramsKeepRunningAndLogAgainOnceThereIsRoom) {
    start_sim({"--fast", "--seed", "1"});
    ASSERT_FALSE(HasFatalFailure());
    write_settings(kDelay, kPacket);
    start_node();
    ASSERT_FALSE(HasFatalFailure());
    fill();
    ASSERT_FALSE(HasFatalFailure());
    const size_t nodeLinesFull = node_trace().size();
    root = vzt::spawn(program("vedazazur_r", "root"));

    // The first transfer: the data file is outside VORODOZOR_HOME and fills.
    ASSERT_TRUE(vzt::wait_until([&] { return file_size(storedPath()) == static_cast<long>(kFileSize); }, 30000))
        << "the root fetched nothing";
    EXPECT_LT(cpu_share(root, 2), kIdleCpuShare) << "root";
    EXPECT_LT(cpu_share(node, 2), kIdleCpuShare) << "node";
    EXPECT_TRUE(vzt::alive(root));
    EXPECT_TRUE(vzt::alive(node));
    EXPECT_EQ(vzt::read_file(resultLogPath()), "");
    EXPECT_EQ(vzt::read_file(rootTracePath()), "");

    ASSERT_EQ(unlink(fillerPath().c_str()), 0);
    // The second transfer, after the pause, is logged; its line counts the first one too.
    ASSERT_TRUE(vzt::wait_until([&] { return vzt::count_prefix(result_lines(), "2=[log][") == 1; }, 90000))
        << vzt::read_file(resultLogPath());
    bool whole = false;
    const std::vector<std::string> lines = vzt::crlf_lines(vzt::read_file(resultLogPath()), &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(lines.size(), 1u);
    TransferLine t;
    ASSERT_TRUE(vzt::parse_transfer_line(lines[0], t)) << lines[0];
    EXPECT_TRUE(t.succ);
    EXPECT_EQ(t.nSucc, 2);
    const std::vector<std::string> rootTrace = root_trace();
    EXPECT_TRUE(vzt::has_message(rootTrace, "Start Quest Data Size=3000 Byte!!!\n"));
    EXPECT_TRUE(vzt::has_message(rootTrace, "End Quest !!!\n"));
    EXPECT_GT(node_trace().size(), nodeLinesFull);
    EXPECT_TRUE(vzt::read_file(storedPath()) == nodeFile);
}

// The result log already has lines of earlier runs, and the disk fills while the root runs:
// the line of the first transfer finds room for its beginning only (the rest of the log's last
// block). Once there is room again, the cut line is ended and the next line stands whole.
TEST_F(FullDisk, LineCutByTheFullDiskIsEndedOnceThereIsRoom) {
    const std::string startLine = "~~~~~~~~~~~=[Start Test][2022-12-09,10:15:02]~~~~~~~~~~\r\n";
    const long page = sysconf(_SC_PAGESIZE);
    const size_t earlier = static_cast<size_t>((page - 100) / static_cast<long>(startLine.size())) - 1;
    std::string history;
    for (size_t i = 0; i < earlier; ++i) {
        history += startLine;
    }
    vzt::write_file(resultLogPath(), history);
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(vzt::wait_until([&] { return result_lines().size() == earlier + 1; }, 10000));
    fill();
    ASSERT_FALSE(HasFatalFailure());
    // The first transfer's line fills the log's last block and is cut there.
    ASSERT_TRUE(vzt::wait_until([&] { return file_size(resultLogPath()) == page; }, 30000))
        << "the first transfer's line did not run into the full disk: " << file_size(resultLogPath());
    EXPECT_TRUE(vzt::alive(root));

    ASSERT_EQ(unlink(fillerPath().c_str()), 0);
    ASSERT_TRUE(vzt::wait_until([&] { return vzt::count_prefix(result_lines(), "2=[log][") == 1; }, 90000))
        << vzt::read_file(resultLogPath());
    bool whole = false;
    const std::string text = vzt::read_file(resultLogPath());
    const std::vector<std::string> lines = vzt::crlf_lines(text, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(text.compare(0, history.size(), history), 0) << "earlier lines changed";
    ASSERT_EQ(lines.size(), earlier + 3) << text;
    EXPECT_TRUE(vzt::is_start_line(lines[earlier])) << lines[earlier];
    EXPECT_EQ(lines[earlier + 1].compare(0, 8, "1=[log]["), 0) << lines[earlier + 1];
    TransferLine cut;
    EXPECT_FALSE(vzt::parse_transfer_line(lines[earlier + 1], cut)) << "not cut";
    TransferLine t;
    ASSERT_TRUE(vzt::parse_transfer_line(lines[earlier + 2], t)) << lines[earlier + 2];
    EXPECT_EQ(t.index, 2u);
    EXPECT_EQ(t.nSucc, 2);
    EXPECT_TRUE(vzt::has_message_prefix(root_trace(), "Err OutputTestLog: the last line of "));
}

}  // namespace
