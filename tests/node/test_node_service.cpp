// The node's request service, one turn at a time, on a pseudo-terminal: the test plays the
// root on the master side and checks every reply byte for byte and the trace lines. The
// service waits for the port as in the program; its pause after each turn is recorded, not
// slept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "NodeMetrics.h"
#include "NodeService.h"
#include "bytes.h"
#include "lora_corvex2_x.h"
#include "metrics_text.h"
#include "pty.h"
#include "trace.h"

using namespace vzt;

namespace {

const unsigned char kRootAddr = 0x21;

Bytes size_query() { return frame(kRootAddr, 0x0B, {}); }
Bytes end_request() { return frame(kRootAddr, 0x0D, {}); }
Bytes block_request(uint32_t offset, uint16_t datLen) {
    return frame(kRootAddr, 0x0C,
                 {static_cast<unsigned char>(offset >> 24), static_cast<unsigned char>(offset >> 16),
                  static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset),
                  static_cast<unsigned char>(datLen >> 8), static_cast<unsigned char>(datLen)});
}

_tag_SysSeam_ recording_pauses(std::vector<int64_t>& pauses) {
    _tag_SysSeam_ sys;
    sys.sleepUs = [&pauses](int64_t us) { pauses.push_back(us); };
    return sys;
}

class NodeServiceTest : public ::testing::Test {
protected:
    // Node address 300: the replies carry its low 8 bits, 44 (0x2C).
    static constexpr int kNodeAddr = 300;
    static constexpr unsigned char kReplyAddr = 0x2C;

    void SetUp() override { datFile = dir / "data.dat"; }

    void startService(const std::string& path) {
        service = std::make_unique<CNodeService>(lora, pty.slave(), kNodeAddr, path, sys);
    }

    // Runs one turn, which must end with the 50 ms pause.
    NodeTurn turn() {
        pauses.clear();
        const NodeTurn result = service->Turn();
        EXPECT_EQ(pauses, std::vector<int64_t>{50000});
        return result;
    }

    void withData(int size) {
        data = pattern(size);
        write_file(datFile, data);
        startService(datFile);
    }

    // Sends one request, runs one turn, and returns what came back.
    Bytes exchange(const Bytes& request, NodeTurn expected) {
        pty.send(request);
        EXPECT_EQ(turn(), expected);
        return pty.receive();
    }

    // The trace messages written since the last call.
    std::vector<std::string> newTrace() {
        const std::vector<std::string> all = trace_messages(trace);
        std::vector<std::string> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }

    Bytes blockReply(uint32_t offset, int n, int fromFile) const {
        Bytes payload(static_cast<size_t>(n), 0);
        for (int i = 0; i < fromFile; ++i) {
            payload[static_cast<size_t>(i)] = data[offset + static_cast<size_t>(i)];
        }
        return frame(kReplyAddr, 0x0C, payload);
    }

    TempDir dir{"vz_node"};
    std::string trace = dir / "trace.log";
    ScopedTracePath scopedTrace{trace};
    std::string datFile;
    Bytes data;
    PtyPair pty;
    Clora_corvex2_x lora;
    std::vector<int64_t> pauses;
    _tag_SysSeam_ sys = recording_pauses(pauses);
    std::unique_ptr<CNodeService> service;
    size_t seen = 0;
};

using Lines = std::vector<std::string>;

TEST_F(NodeServiceTest, WholeTransferOpensOnceAndClosesAtTheEnd) {
    withData(3000);
    EXPECT_FALSE(service->IsFileOpen());

    EXPECT_EQ(to_hex(exchange(size_query(), NODE_TURN_SERVED)), "2C 0B 00 04 00 00 0B B8 02");
    EXPECT_EQ(newTrace(), (Lines{"*******Recv Quest ******!!!\n", "All Data size  iFileSize=3000 Byte!!!\n"}));
    EXPECT_TRUE(service->IsFileOpen());

    uint32_t offset = 0;
    while (offset < 3000) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(1000, 3000 - offset));
        EXPECT_EQ(exchange(block_request(offset, n), NODE_TURN_SERVED), blockReply(offset, n, n)) << offset;
        EXPECT_TRUE(service->IsFileOpen());
        offset += n;
    }
    EXPECT_EQ(newTrace(), (Lines{"iFileSize:3000 offset:2000 packSize:1000!!!\n"}));

    EXPECT_EQ(to_hex(exchange(end_request(), NODE_TURN_SERVED)), "2C 0D 00 04 00 00 0B B8 00");
    EXPECT_EQ(newTrace(), (Lines{"**********Data Sends End**********\n"}));
    EXPECT_FALSE(service->IsFileOpen());
    EXPECT_EQ(service->FileSize(), 3000);
}

struct BlockCase {
    const char* legend;
    int fileSize;
    uint32_t offset;
    uint16_t datLen;
    int served;    // data bytes in the reply
    int fromFile;  // of which taken from the file, the rest zero
    Lines trace;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.legend; }

class NodeBlockTest : public NodeServiceTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(NodeBlockTest, ReplyAndTrace) {
    const BlockCase& c = GetParam();
    withData(c.fileSize);
    const Bytes reply = exchange(block_request(c.offset, c.datLen), NODE_TURN_SERVED);
    EXPECT_EQ(reply, blockReply(c.offset, c.served, c.fromFile))
        << "got " << reply.size() << " bytes: " << to_hex(Bytes(reply.begin(), reply.begin() + std::min<size_t>(8, reply.size())));
    EXPECT_EQ(newTrace(), c.trace);
    EXPECT_TRUE(service->IsFileOpen());
    EXPECT_EQ(service->FileSize(), c.fileSize);
}

const BlockCase kBlockCases[] = {
    {"inside_the_file", 3000, 100, 256, 256, 256, {}},
    {"longer_than_1018_is_cut", 5000, 0, 2000, 1018, 1018, {"Err packSize=2000 !!!\n"}},
    {"running_past_the_end_is_cut",
     3000,
     2036,
     1018,
     964,
     964,
     {"Err offset=2036 !!!\n", "iFileSize:3000 offset:2036 packSize:964!!!\n"}},
    {"both_cuts",
     3000,
     2500,
     2000,
     500,
     500,
     {"Err packSize=2000 !!!\n", "Err offset=2500 !!!\n", "iFileSize:3000 offset:2500 packSize:500!!!\n"}},
    {"ending_one_byte_before_the_end", 3000, 1981, 1018, 1018, 1018, {"iFileSize:3000 offset:1981 packSize:1018!!!\n"}},
    {"ending_two_bytes_before_the_end", 3000, 1980, 1018, 1018, 1018, {}},
    {"at_the_end_is_zeros",
     3000,
     3000,
     100,
     100,
     0,
     {"Err iBlock_r=0 !!!\n", "iFileSize:3000 offset:3000 packSize:100!!!\n"}},
    {"past_the_end_is_zeros",
     3000,
     5000,
     2000,
     1018,
     0,
     {"Err packSize=2000 !!!\n", "Err iBlock_r=0 !!!\n", "iFileSize:3000 offset:5000 packSize:1018!!!\n"}},
    {"empty_file_never_reaches_the_end_line", 0, 0, 10, 10, 0, {"Err iBlock_r=0 !!!\n"}},
    {"no_bytes_asked_for", 3000, 0, 0, 0, 0, {}},
    {"offset_plus_length_wraps_in_32_bits", 3000, 0xFFFFFF00u, 1018, 1018, 0, {"Err iBlock_r=0 !!!\n"}},
};

INSTANTIATE_TEST_SUITE_P(Blocks, NodeBlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.legend); });

TEST_F(NodeServiceTest, EndRequestBeforeAnySizeQueryCarriesSizeZero) {
    withData(3000);
    EXPECT_EQ(to_hex(exchange(end_request(), NODE_TURN_SERVED)), "2C 0D 00 04 00 00 00 00 C3");
    EXPECT_EQ(newTrace(), (Lines{"**********Data Sends End**********\n"}));
    EXPECT_FALSE(service->IsFileOpen());
}

TEST_F(NodeServiceTest, FileIsMeasuredAfreshAtEveryRequest) {
    withData(3000);
    exchange(size_query(), NODE_TURN_SERVED);
    // Grown in place while open: the next block sees the new size.
    data = pattern(4000);
    write_file(datFile, data);
    EXPECT_EQ(exchange(block_request(2990, 20), NODE_TURN_SERVED), blockReply(2990, 20, 20));
    EXPECT_EQ(service->FileSize(), 4000);
}

struct RejectCase {
    const char* legend;
    const char* bytes;
    NodeTurn result;
    Lines trace;
    const char* reason;  // under which the metrics count it
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.legend; }

class NodeRejectTest : public NodeServiceTest, public ::testing::WithParamInterface<RejectCase> {};

// A rejected request gets no reply and changes nothing: the data file stays open (after a
// size query) and keeps its size, and an end request in disguise does not close it.
TEST_P(NodeRejectTest, NoReplyNoChange) {
    const RejectCase& c = GetParam();
    withData(3000);
    exchange(size_query(), NODE_TURN_SERVED);
    newTrace();
    write_file(datFile, pattern(10));  // a change of size would show in FileSize()

    const Bytes reply = exchange(hex(c.bytes), c.result);
    EXPECT_TRUE(reply.empty()) << to_hex(reply);
    EXPECT_EQ(newTrace(), c.trace);
    EXPECT_TRUE(service->IsFileOpen());
    EXPECT_EQ(service->FileSize(), 3000);
}

const RejectCase kRejectCases[] = {
    {"bad_lrc", "01 0B 00 00 F5", NODE_TURN_REJECTED, {"Err lrc:F4,szBuf[iread-1]:F5 !!!\n"}, "checksum"},
    {"bad_lrc_of_an_end_request", "01 0D 00 00 F3", NODE_TURN_REJECTED, {"Err lrc:F2,szBuf[iread-1]:F3 !!!\n"}, "checksum"},
    {"stray_byte_after_a_request", "01 0D 00 00 F2 07", NODE_TURN_REJECTED, {"Err lrc:00,szBuf[iread-1]:07 !!!\n"}, "checksum"},
    {"stray_zero_byte_after_a_request", "01 0D 00 00 F2 00", NODE_TURN_REJECTED, {"Err len:0 iread:6 !!!\n"}, "frame"},
    {"unknown_command", "01 0E 00 00 F1", NODE_TURN_REJECTED, {"unKnow flag:0E !!!\n"}, "command"},
    {"length_beyond_the_bytes_read", "01 0D 00 01 F1", NODE_TURN_REJECTED, {"Err len:1 iread:5 !!!\n"}, "length"},
    {"length_that_wraps_in_16_bits", "01 0D FF FB F8", NODE_TURN_REJECTED, {"Err len:65531 iread:5 !!!\n"}, "length"},
    {"block_request_with_length_0", "01 0C 00 00 F3", NODE_TURN_REJECTED, {"Err len:0 iread:5 !!!\n"}, "length"},
    {"block_request_with_length_5", "01 0C 00 05 00 00 00 00 00 EE", NODE_TURN_REJECTED, {"Err len:5 iread:10 !!!\n"}, "length"},
    {"two_requests_in_one_read", "01 0B 00 00 F4 01 0D 00 00 F2", NODE_TURN_REJECTED, {"Err len:0 iread:10 !!!\n"}, "frame"},
    // Pieces of a frame, whichever check they fail.
    {"piece_of_a_request", "01 0B 00", NODE_TURN_REJECTED, {"Err lrc:F4,szBuf[iread-1]:00 !!!\n"}, "frame"},
    {"two_bytes_whose_lrc_fits", "05 FB", NODE_TURN_REJECTED, {"unKnow flag:FB !!!\n"}, "frame"},
};

TEST_P(NodeRejectTest, CountedUnderItsReason) {
    const RejectCase& c = GetParam();
    withData(30);
    CNodeMetrics metrics(dir / "vedazazur_n.prom", _tag_MetricsIdentity_());
    service->SetMetrics(&metrics);
    exchange(hex(c.bytes), c.result);
    const std::string text = metrics.Text();
    for (const char* reason : {"checksum", "length", "command", "frame"}) {
        const std::string series = std::string("vedazazur_node_refused_requests_total{reason=\"") + reason + "\"}";
        EXPECT_EQ(metric_value(text, series), reason == std::string(c.reason) ? 1 : 0) << reason;
    }
    EXPECT_EQ(metric_value(text, "vedazazur_node_requests_total{command=\"size\"}"), 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, NodeRejectTest, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.legend); });

// The file is written at start, then after a turn when the counts have changed and the last
// write is 10 s old; a write that failed is tried again 10 s later all the same.
TEST_F(NodeServiceTest, MetricsAreWrittenAtMostEvery10Seconds) {
    const int64_t t0 = 1765612345000000LL;
    int64_t nowUs = t0;
    sys.now = [&nowUs](timeval& tv) {
        tv.tv_sec = static_cast<time_t>(nowUs / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(nowUs % 1000000);
    };
    // No waiting: a request is on the line before its turn.
    sys.waitReadable = [](int fd, timeval&) {
        timeval none = {0, 0};
        return vz_wait_readable(fd, none);
    };
    auto at = [&](double sec) { nowUs = t0 + static_cast<int64_t>(sec * 1e6); };
    withData(3000);
    const std::string promDir = dir / "prom";
    const std::string path = promDir + "/vedazazur_n.prom";
    ASSERT_EQ(mkdir(promDir.c_str(), 0755), 0);
    CNodeMetrics metrics(path, _tag_MetricsIdentity_());
    service->SetMetrics(&metrics);
    timeval start;
    sys.now(start);
    ASSERT_TRUE(metrics.Publish(start));
    auto value = [&](const std::string& series) { return metric_value(read_file(path), series); };
    const std::string sizes = "vedazazur_node_requests_total{command=\"size\"}";
    const std::string ends = "vedazazur_node_requests_total{command=\"end\"}";

    EXPECT_EQ(value("vedazazur_node_refused_requests_total{reason=\"frame\"}"), 0);
    at(1);
    exchange(size_query(), NODE_TURN_SERVED);
    at(2);
    exchange(block_request(0, 1000), NODE_TURN_SERVED);
    at(3);
    exchange(hex("01 0B 00 00 F5"), NODE_TURN_REJECTED);
    at(9.99);
    EXPECT_EQ(turn(), NODE_TURN_IDLE);
    EXPECT_EQ(value(sizes), 0) << "written before 10 s had passed";
    at(10);
    EXPECT_EQ(turn(), NODE_TURN_IDLE);
    EXPECT_EQ(value(sizes), 1);
    EXPECT_EQ(value("vedazazur_node_requests_total{command=\"block\"}"), 1);
    EXPECT_EQ(value(ends), 0);
    EXPECT_EQ(value("vedazazur_node_refused_requests_total{reason=\"checksum\"}"), 1);
    EXPECT_EQ(value("vedazazur_node_served_bytes_total"), 1000);
    EXPECT_EQ(value("vedazazur_node_last_request_timestamp_seconds"), (t0 + 3000000) / 1e6);

    at(12);
    exchange(end_request(), NODE_TURN_SERVED);
    EXPECT_EQ(value(ends), 0);
    at(20);
    EXPECT_EQ(turn(), NODE_TURN_IDLE);
    EXPECT_EQ(value(ends), 1) << "the last counts are written without another request";

    ASSERT_EQ(unlink(path.c_str()), 0);
    at(40);
    turn();
    EXPECT_FALSE(exists(path)) << "written again with nothing changed";

    // The directory gone: the write due with the next request fails, traced once, and is tried
    // again 10 s later without another request.
    ASSERT_EQ(rmdir(promDir.c_str()), 0);
    newTrace();
    exchange(size_query(), NODE_TURN_SERVED);
    at(45);
    turn();
    ASSERT_EQ(mkdir(promDir.c_str(), 0755), 0);
    at(49.99);
    turn();
    EXPECT_FALSE(exists(path));
    at(50);
    turn();
    EXPECT_EQ(value(sizes), 2);
    EXPECT_EQ(newTrace(), (Lines{"*******Recv Quest ******!!!\n", "All Data size  iFileSize=3000 Byte!!!\n",
                                 "Err metricsFile open " + path + ": No such file or directory !!!\n"}));

    // The clock set back: the next change is written at once.
    at(52);
    exchange(end_request(), NODE_TURN_SERVED);
    at(5);
    turn();
    EXPECT_EQ(value(ends), 2);
}


// Two whole requests in one read pass the LRC check together. The first may be a stale
// duplicate of an earlier request, whose answer the root would take for the answer to the
// second: neither is served.
TEST_F(NodeServiceTest, TwoRequestsInOneReadAreRefused) {
    withData(3000);
    Bytes both = size_query();
    const Bytes end = end_request();
    both.insert(both.end(), end.begin(), end.end());
    EXPECT_TRUE(exchange(both, NODE_TURN_REJECTED).empty());
    EXPECT_EQ(newTrace(), (Lines{"Err len:0 iread:10 !!!\n"}));
    EXPECT_FALSE(service->IsFileOpen());
}

TEST_F(NodeServiceTest, AnyAddressByteIsAnswered) {
    withData(5);
    EXPECT_EQ(to_hex(exchange(frame(0xFF, 0x0B, {}), NODE_TURN_SERVED)), "2C 0B 00 04 00 00 00 05 C0");
}

TEST_F(NodeServiceTest, MissingDataFile) {
    startService(datFile);
    EXPECT_TRUE(exchange(size_query(), NODE_TURN_SERVED).empty());
    EXPECT_EQ(newTrace(), (Lines{"*******Recv Quest ******!!!\n", "Err Open " + datFile + "!!!\n"}));

    EXPECT_TRUE(exchange(block_request(0, 100), NODE_TURN_SERVED).empty());
    EXPECT_EQ(newTrace(), (Lines{"Err Open " + datFile + "!!!\n", "err fp==NULL!!!\n"}));

    EXPECT_EQ(to_hex(exchange(end_request(), NODE_TURN_SERVED)), "2C 0D 00 04 00 00 00 00 C3");
    EXPECT_EQ(newTrace(), (Lines{"**********Data Sends End**********\n"}));

    // A failed open is tried again by the next request.
    data = pattern(7);
    write_file(datFile, data);
    EXPECT_EQ(to_hex(exchange(size_query(), NODE_TURN_SERVED)), "2C 0B 00 04 00 00 00 07 BE");
    EXPECT_TRUE(service->IsFileOpen());
}

TEST_F(NodeServiceTest, FailedMeasurement) {
    // A pipe opens but cannot seek. The test holds it open for writing, so the open does
    // not wait for a writer.
    ASSERT_EQ(mkfifo(datFile.c_str(), 0644), 0);
    const int fifo = open(datFile.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, "abcdef", 6), 6);
    startService(datFile);

    EXPECT_TRUE(exchange(size_query(), NODE_TURN_SERVED).empty());
    EXPECT_EQ(newTrace(), (Lines{"*******Recv Quest ******!!!\n", "Err iFileSize!!!\n"}));
    EXPECT_EQ(service->FileSize(), -1);
    EXPECT_TRUE(service->IsFileOpen());

    // A block is still served, with iFileSize -1 and nothing cut; the seek fails, so no
    // bytes from another place (here: the pipe's) are served as the block.
    EXPECT_EQ(to_hex(exchange(block_request(2, 3), NODE_TURN_SERVED)), "2C 0C 00 03 00 00 00 C5");
    EXPECT_EQ(newTrace(), (Lines{"Err iFileSize!!!\n", "Err iBlock_r=0 !!!\n"}));

    EXPECT_EQ(to_hex(exchange(end_request(), NODE_TURN_SERVED)), "2C 0D 00 04 FF FF FF FF C7");
    EXPECT_FALSE(service->IsFileOpen());
    close(fifo);
}

TEST_F(NodeServiceTest, FileOfTwoGibibytesOrMoreIsNotMeasured) {
    // Sparse: takes no room on disk. One marker block past 2 GiB.
    const off_t marker = 0x80000000LL + 16;
    const int fd = open(datFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const unsigned char m[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const bool made = pwrite(fd, m, sizeof m, marker) == static_cast<ssize_t>(sizeof m);
    close(fd);
    if (!made) {
        GTEST_SKIP() << "no sparse files here";
    }
    startService(datFile);
    EXPECT_TRUE(exchange(size_query(), NODE_TURN_SERVED).empty());
    EXPECT_EQ(newTrace(), (Lines{"*******Recv Quest ******!!!\n", "Err iFileSize!!!\n"}));

    // A block past 2 GiB still comes from its place in the file, never from elsewhere.
    const Bytes reply = exchange(block_request(static_cast<uint32_t>(marker), 4), NODE_TURN_SERVED);
    EXPECT_EQ(to_hex(reply), to_hex(frame(0x2C, 0x0C, {0xDE, 0xAD, 0xBE, 0xEF})));
}

TEST_F(NodeServiceTest, WaitLimitIsOneBudgetForAllTurns) {
    withData(3000);
    EXPECT_EQ(service->WaitLimit().tv_sec, 2);
    EXPECT_EQ(service->WaitLimit().tv_usec, 0);

    // A request already waiting takes almost nothing of the budget.
    exchange(size_query(), NODE_TURN_SERVED);
    EXPECT_GT(service->WaitLimit().tv_sec, 0);

    // A quiet port uses the rest up; it is not set again.
    EXPECT_EQ(turn(), NODE_TURN_IDLE);
    EXPECT_EQ(service->WaitLimit().tv_sec, 0);
    EXPECT_EQ(service->WaitLimit().tv_usec, 0);
    EXPECT_EQ(turn(), NODE_TURN_IDLE);

    // From then on the port is looked at once per turn, and requests are still served.
    EXPECT_EQ(to_hex(exchange(end_request(), NODE_TURN_SERVED)), "2C 0D 00 04 00 00 0B B8 00");
}

void on_signal(int) {}

TEST_F(NodeServiceTest, SignalDuringTheWaitDoesNotEndIt) {
    withData(3000);
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the wait is interrupted
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    const pthread_t waiter = pthread_self();
    std::thread peer([&] {
        usleep(100000);
        pthread_kill(waiter, SIGUSR1);
        usleep(100000);
        pty.send(size_query());
    });
    const NodeTurn turn = service->Turn();
    peer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(turn, NODE_TURN_SERVED);
    EXPECT_EQ(to_hex(pty.receive()), "2C 0B 00 04 00 00 0B B8 02");
}

TEST_F(NodeServiceTest, DescriptorBeyondTheWaitSetIsRefused) {
    service = std::make_unique<CNodeService>(lora, FD_SETSIZE, kNodeAddr, datFile, sys);
    EXPECT_EQ(turn(), NODE_TURN_IDLE);
    EXPECT_EQ(service->WaitLimit().tv_sec, 2);
    EXPECT_TRUE(newTrace().empty());
}

}  // namespace
