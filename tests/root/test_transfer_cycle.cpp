// The transfer cycle, tick by tick, against a node played by the test on a pseudo-terminal.
// The cycle's sleeps are the test's: each one advances a simulated clock at once, and the first
// sleep after a request is where the node reads it and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "BufHelper.h"
#include "RootMetrics.h"
#include "TransferCycle.h"
#include "frame.h"
#include "lora_corvex2_x.h"
#include "fake_peer.h"
#include "files.h"
#include "metrics_text.h"
#include "trace.h"

namespace {

using vzt::Bytes;

const int64_t kStartUs = 1670580005120000LL;  // a start time with 120 ms

using vzt::FakeNode;

class RootTick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(node.slave(), 0);
        testLogFile = dir / "logVedaZazur.txt";
        memset(&info, 0, sizeof info);
        cycle.setup.lora = &lora;
        cycle.setup.fd = node.slave();
        cycle.setup.addr = 1;
        cycle.setup.delay = 100;
        cycle.setup.packetSize = 256;
        cycle.setup.testLogInfo = &info;
        cycle.setup.dataPath = dir / "tmp/vedazazur.dat";
        cycle.clock.sleepUs = [this](int64_t us) {
            sleeps.push_back(us);
            if (armed) {
                armed = false;
                node.serve();
                laterIn = laterReads;
            } else if (--laterIn <= 0) {
                node.write_later();
            }
            if (clockRuns) {
                nowUs += us;
            }
        };
        cycle.clock.now = [this](struct timeval& tv) {
            tv.tv_sec = static_cast<time_t>(nowUs / 1000000);
            tv.tv_usec = static_cast<suseconds_t>(nowUs % 1000000);
        };
    }

    void tick() {
        armed = cycle.nRunState == STATE_RUN;
        transfer_tick(cycle);
    }

    // Ticks until the transfer has ended; the number of ticks, or -1.
    int run_transfer(int maxTicks = 200) {
        for (int i = 1; i <= maxTicks; ++i) {
            tick();
            if (cycle.nRunState == STATE_PAUSE) {
                return i;
            }
        }
        return -1;
    }

    void give_file(size_t size) {
        node.file.resize(size);
        for (size_t i = 0; i < size; ++i) {
            node.file[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
        }
    }

    Bytes stored() const {
        const std::string s = vzt::read_file(cycle.setup.dataPath);
        return Bytes(s.begin(), s.end());
    }

    std::vector<std::string> messages() const { return vzt::trace_messages(filename); }

    // Result lines with the shell's date replaced by DATE.
    std::vector<std::string> result_lines() const {
        std::vector<std::string> lines = vzt::crlf_lines(vzt::read_file(testLogFile));
        for (std::string& line : lines) {
            const size_t open = line.find("=[log][");
            if (open != std::string::npos && line.size() > open + 26) {
                line.replace(open + 7, 19, "DATE");
            }
        }
        return lines;
    }

    static std::string local(int64_t us) {
        const time_t sec = static_cast<time_t>(us / 1000000);
        struct tm t;
        localtime_r(&sec, &t);
        char text[64];
        const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
        snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(us % 1000000 / 1000));
        return text;
    }

    vzt::TempDir dir{"vz_tick"};
    vzt::ScopedTracePath trace{dir / "trace.log"};
    FakeNode node;
    Clora_corvex2_x lora;
    _tag_TestLogInfo_ info;
    _tag_RootCycle_ cycle;
    bool armed = false;
    int laterReads = 1;  // a script's `later` bytes reach the root this many reads after its reply
    int laterIn = 0;
    bool clockRuns = true;
    int64_t nowUs = kStartUs;
    std::vector<int64_t> sleeps;
};

// Replies that break the frame in one way or another.
Bytes with_bad_lrc(Bytes f) {
    f.back() = static_cast<unsigned char>(f.back() ^ 0x5A);
    return f;
}

Bytes with_command(Bytes f, unsigned char cmd) {
    f[1] = cmd;
    f.back() = CBufHelper::lrc(f.data(), static_cast<int>(f.size()) - 1);
    return f;
}

Bytes with_length_field(Bytes f, uint16_t len) {
    CBufHelper::wdToBuf(f.data() + 2, len);
    f.back() = CBufHelper::lrc(f.data(), static_cast<int>(f.size()) - 1);
    return f;
}

// Answers request `index` with `reply` (empty: no reply at all); the node answers the others.
FakeNode::Script at(size_t index, const std::function<Bytes(const FakeNode&, const Bytes&)>& make, const FakeNode& n) {
    return [index, make, &n](size_t i, const Bytes& req, Bytes& reply) {
        if (i != index) {
            return false;
        }
        reply = make(n, req);
        return true;
    };
}

TEST_F(RootTick, ThousandBytesInBlocksOf256) {
    give_file(1000);
    ASSERT_FALSE(vzt::exists(dir / "tmp"));
    EXPECT_EQ(run_transfer(), 6);
    EXPECT_EQ(node.described(),
              (std::vector<std::string>{"11", "12:0:256", "12:256:256", "12:512:256", "12:768:232", "13"}));
    EXPECT_EQ(stored(), node.file);
    EXPECT_EQ(info.nState, 1);
    EXPECT_EQ(info.nDataSize, 1000);
    // Five ticks of 100 + 100 + 50 ms, then the end tick's 100 + 100 ms: 1450 ms.
    const std::string expected = "1=[log][DATE][state:Succ][DataSize:1000][Succ(1)/100.00%,Fail(0)/0.00%][time:(" +
                                 local(kStartUs) + "-" + local(kStartUs + 1450000) +
                                 "),Speed:689.655 Bps][frame:total(6),err(0)]";
    EXPECT_EQ(result_lines(), std::vector<std::string>{expected});
    const auto m = messages();
    EXPECT_TRUE(vzt::has_message(m, "Start Quest Data Size=1000 Byte!!!\n"));
    EXPECT_TRUE(vzt::has_message(m, "Get offset=1000 Data Size=1000 Byte!!!\n"));
    EXPECT_TRUE(vzt::has_message(m, "End Quest !!!\n"));
}

TEST_F(RootTick, OneByteFileAndAddressLowBits) {
    give_file(1);
    cycle.setup.addr = 300;
    EXPECT_EQ(run_transfer(), 3);
    EXPECT_EQ(node.described(), (std::vector<std::string>{"11", "12:0:1", "13"}));
    unsigned char query[FRAME_OVERHEAD];
    frame_size_query(query, 44);
    EXPECT_EQ(node.requests[0], Bytes(query, query + FRAME_OVERHEAD));
    EXPECT_EQ(stored(), node.file);
    EXPECT_EQ(info.nState, 1);
}

TEST_F(RootTick, PacketAboveWhatTheNodeServes) {
    give_file(3000);
    cycle.setup.packetSize = 2000;
    EXPECT_EQ(run_transfer(), 5);
    EXPECT_EQ(node.described(), (std::vector<std::string>{"11", "12:0:2000", "12:1018:1982", "12:2036:964", "13"}));
    EXPECT_EQ(stored(), node.file);
    EXPECT_EQ(info.nState, 1);
    EXPECT_EQ(info.nDataSize, 3000);
}

TEST_F(RootTick, NoReplyFailsAfterFiveReadsThenPauses600Ticks) {
    give_file(1000);
    node.script = [](size_t, const Bytes&, Bytes& reply) {
        reply.clear();
        return true;
    };
    EXPECT_EQ(run_transfer(), 1);
    // The sleep after the request, then one after each of the first four reads.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{100000, 100000, 100000, 100000, 100000, 50000}));
    EXPECT_TRUE(vzt::has_message(messages(), "cmdType:11 iread:0 offset:0 datLen:0 Err!!!\n"));
    const std::string expected = "1=[log][DATE][state:Error][DataSize:0][Succ(0)/0.00%,Fail(1)/100.00%][time:(" +
                                 local(kStartUs) + "-" + local(kStartUs + 500000) +
                                 "),Speed:0.000 Bps][frame:total(0),err(1)]";
    EXPECT_EQ(result_lines(), std::vector<std::string>{expected});

    for (int i = 0; i < PAUSE_TICKS; ++i) {
        tick();
    }
    EXPECT_EQ(node.requests.size(), 1u);
    EXPECT_EQ(cycle.nRunState, STATE_RUN);
    tick();
    EXPECT_EQ(node.requests.size(), 2u);
    EXPECT_EQ(info.nIndex, 2u);
    EXPECT_EQ(result_lines().size(), 2u);
}

TEST_F(RootTick, BadLrcIsCountedAndTheRequestRepeated) {
    give_file(1000);
    node.script = at(2, [](const FakeNode& n, const Bytes& req) { return with_bad_lrc(n.answer(req)); }, node);
    EXPECT_EQ(run_transfer(), 7);
    EXPECT_EQ(node.described()[2], "12:256:256");
    EXPECT_EQ(node.described()[3], "12:256:256");
    const Bytes good = node.answer(node.requests[2]);
    char expected[160];
    snprintf(expected, sizeof expected,
             "Err lrc:%02X,szBuf[iread-1]:%02X offset=256 datLen=256 cmdType:12 iread:261 !!!\n", good.back(),
             good.back() ^ 0x5A);
    EXPECT_TRUE(vzt::has_message(messages(), expected));
    EXPECT_EQ(stored(), node.file);
    // Succeeded, but with an error: counted as a success, logged as "Error".
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("[state:Error][DataSize:1000][Succ(1)/100.00%,Fail(0)/0.00%]"),
              std::string::npos);
    EXPECT_NE(result_lines()[0].find("[frame:total(7),err(1)]"), std::string::npos);
}

TEST_F(RootTick, UnknownCommandIsCountedAndTheRequestRepeated) {
    give_file(100);
    node.script = at(1, [](const FakeNode& n, const Bytes& req) { return with_command(n.answer(req), 0x0E); }, node);
    tick();
    tick();
    EXPECT_TRUE(vzt::has_message(messages(), "unKnow flag:0E !!!\n"));
    EXPECT_EQ(cycle.transfer.nErrCount, 1);
    EXPECT_EQ(cycle.transfer.offset, 0u);
    tick();
    EXPECT_EQ(node.described(), (std::vector<std::string>{"11", "12:0:100", "12:0:100"}));
}

// A missing reply in the tick that brings the error count to 1200 is one failure.
TEST_F(RootTick, MissingReplyAtTheErrorLimitCountsOneFailure) {
    give_file(1000);
    node.script = at(1, [](const FakeNode&, const Bytes&) { return Bytes(); }, node);
    tick();
    cycle.transfer.nErrCount = ERR_LIMIT;
    tick();
    EXPECT_EQ(cycle.nRunState, STATE_PAUSE);
    EXPECT_EQ(cycle.counters.nFailCount, 1);
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("[Succ(0)/0.00%,Fail(1)/100.00%]"), std::string::npos);
    EXPECT_NE(result_lines()[0].find("err(1200)]"), std::string::npos);
}

TEST_F(RootTick, ErrorLimitThroughBadLrcFailsTheTransfer) {
    give_file(1000);
    node.script = [this](size_t i, const Bytes& req, Bytes& reply) {
        if (i == 0) {
            return false;
        }
        reply = with_bad_lrc(node.answer(req));
        return true;
    };
    tick();
    cycle.transfer.nErrCount = ERR_LIMIT - 1;
    tick();
    EXPECT_EQ(cycle.nRunState, STATE_RUN);
    tick();
    EXPECT_EQ(cycle.nRunState, STATE_PAUSE);
    EXPECT_EQ(cycle.counters.nFailCount, 1);
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("[state:Error][DataSize:0][Succ(0)/0.00%,Fail(1)/100.00%]"), std::string::npos);
    EXPECT_NE(result_lines()[0].find("[frame:total(3),err(1200)]"), std::string::npos);
}

TEST_F(RootTick, DataFileThatCannotBeOpenedEndsTheTransfer) {
    give_file(1000);
    vzt::write_file(dir / "plain", "x");
    cycle.setup.dataPath = dir / "plain/tmp/vedazazur.dat";
    EXPECT_EQ(run_transfer(), 1);
    EXPECT_TRUE(vzt::has_message(messages(), "Err fopen:" + cycle.setup.dataPath + " Not a directory !!!\n"));
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("[state:Error][DataSize:0][Succ(0)/0.00%,Fail(1)/100.00%]"), std::string::npos);
}

// Replies that answer another request than the one just sent: each is refused (one error,
// nothing stored), and the reads go on for the answer, which then arrives one read later.
struct WrongReply {
    const char* name;
    size_t index;                                // the request answered wrongly first
    std::function<Bytes(const FakeNode&)> wrong;  // the reply that comes first
    const char* message;
};

void PrintTo(const WrongReply& w, std::ostream* os) { *os << w.name; }

class RootTickWrongReply : public RootTick, public ::testing::WithParamInterface<WrongReply> {};

TEST_P(RootTickWrongReply, IsRefusedAndTheReadsGoOn) {
    const WrongReply& k = GetParam();
    give_file(1000);
    node.script = [&](size_t i, const Bytes& req, Bytes& reply) {
        if (i != k.index) {
            return false;
        }
        reply = k.wrong(node);
        node.later = node.answer(req);
        return true;
    };
    EXPECT_EQ(run_transfer(), 6) << "the request was sent again";
    EXPECT_TRUE(vzt::has_message(messages(), k.message)) << k.message;
    EXPECT_EQ(stored(), node.file);
    EXPECT_EQ(cycle.counters.nSuccCount, 1);
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("[state:Error][DataSize:1000][Succ(1)/100.00%"), std::string::npos);
    EXPECT_NE(result_lines()[0].find("[frame:total(7),err(1)]"), std::string::npos) << result_lines()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RootTickWrongReply,
    ::testing::Values(
        WrongReply{"block_longer_than_asked", 1, [](const FakeNode& n) { return n.block_of(0, 300); },
                   "Err lenTmp=300 beyond datLen=256 offset=0, nothing stored !!!\n"},
        WrongReply{"size_reply_to_a_block_request", 2,
                   [](const FakeNode& n) { return n.answer(Bytes{1, CMD_START_QUEST}); },
                   "Err unexpected reply cmdType:11 to cmdType:12 offset=256 datLen=256 iread:9 !!!\n"},
        WrongReply{"end_reply_before_the_data_is_complete", 1,
                   [](const FakeNode& n) { return n.answer(Bytes{1, CMD_END_QUEST}); },
                   "Err unexpected reply cmdType:13 to cmdType:12 offset=0 datLen=256 iread:9 !!!\n"},
        WrongReply{"block_reply_to_a_size_query", 0, [](const FakeNode& n) { return n.block_of(0, 10); },
                   "Err unexpected reply cmdType:12 to cmdType:11 offset=0 datLen=0 iread:15 !!!\n"}),
    [](const ::testing::TestParamInfo<WrongReply>& i) { return std::string(i.param.name); });

// A copy of the last block reply is the answer when the file repeats itself, and a duplicate
// when it came after the next request: stored, it would put that block again at the next offset
// (a block reply carries no offset). It is kept until the next read and dropped if the answer
// comes then. If nothing comes it is taken, unless the link has shown a reply to another request
// or a block answer has come at a later read than the copy: then it is held through the reads,
// dropped if another answer comes, taken if none does.
struct CopyCase {
    const char* name;
    bool staleFirst;     // the first block request gets a size reply before its answer
    int answerRead;      // the read at which block answers come
    bool alike;          // a file of blocks alike instead of a duplicate of block 0
    bool repeatFirst;    // the first block's answer is damaged, the request sent again answered at once
    int ticks;
    int sleepsOfDelay;   // sleeps of `delay` in the transfer
    const char* copies;  // the transfer's message about copies
    const char* frames;
};

void PrintTo(const CopyCase& k, std::ostream* os) { *os << k.name; }

class RootTickCopy : public RootTick, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RootTickCopy, IsTakenOrHeld) {
    const CopyCase& k = GetParam();
    if (k.alike) {
        node.file.assign(1000, 0x5A);
    } else {
        give_file(1000);
    }
    laterReads = k.answerRead - 1;
    const size_t copyAt = k.repeatFirst ? 3 : 2;
    node.script = [&](size_t i, const Bytes& req, Bytes& reply) {
        const bool first = i == 1 && (k.repeatFirst || k.staleFirst);
        const bool copy = i == copyAt && !k.alike;
        if (req[1] != CMD_DATA_BLOCK || (k.repeatFirst && i == 2) || (!first && !copy && k.answerRead == 1)) {
            return false;
        }
        reply.clear();
        node.later = node.answer(req);
        if (first && k.repeatFirst) {
            node.later = with_bad_lrc(node.later);
        } else if (first) {
            reply = node.answer(Bytes{1, CMD_START_QUEST});
        } else if (copy) {
            reply = node.block_of(0, 256);
        }
        return true;
    };
    EXPECT_EQ(run_transfer(), k.ticks);
    EXPECT_EQ(stored(), node.file);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100000), k.sleepsOfDelay);
    const auto m = messages();
    EXPECT_TRUE(vzt::has_message(m, k.copies)) << k.copies;
    EXPECT_EQ(vzt::has_message(m, "Err stale block offset=256 datLen=256: a copy of the last one, dropped !!!\n"),
              !k.alike);
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find(k.frames), std::string::npos) << result_lines()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, RootTickCopy,
    ::testing::Values(
        // Each request is followed by two sleeps of `delay`, and one more for each read that
        // finds nothing.
        CopyCase{"blocks_alike_on_a_clean_link_are_taken_at_once", false, 1, true, false, 6, 12,
                 "Copies of the last block:2 held:0 cost:0 ms !!!\n", "[frame:total(6),err(0)]"},
        CopyCase{"blocks_alike_after_a_reply_to_another_request_are_held_through_the_reads", true, 1, true, false, 6,
                 12 + 1 + 3 + 3, "Copies of the last block:2 held:2 cost:600 ms !!!\n", "[frame:total(7),err(1)]"},
        CopyCase{"duplicate_followed_by_the_answer_is_dropped", false, 1, false, false, 6, 12 + 1,
                 "Copies of the last block:1 held:0 cost:0 ms !!!\n", "[frame:total(7),err(1)]"},
        CopyCase{"duplicate_earlier_than_block_answers_come_is_held_and_dropped", false, 3, false, false, 6,
                 2 + 4 * 4 + 2, "Copies of the last block:1 held:1 cost:0 ms !!!\n", "[frame:total(7),err(1)]"},
        // The request sent again is answered at its first read (the answer to the first one may
        // have been on its way): that does not tell when answers come.
        CopyCase{"duplicate_after_an_answer_to_a_request_sent_again_is_held_and_dropped", false, 3, false, true, 7,
                 2 + 5 + 2 + 4 * 3 + 2, "Copies of the last block:1 held:1 cost:0 ms !!!\n",
                 "[frame:total(8),err(2)]"}),
    [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

// Block answers have come at the first read, then one at the second: a copy at the first read
// is held through the reads, as its answer may be late too.
TEST_F(RootTick, CopyOnALinkWhoseAnswersHaveComeLateIsHeld) {
    give_file(1000);
    node.script = [&](size_t i, const Bytes& req, Bytes& reply) {
        laterReads = i == 3 ? 2 : 1;
        if (i != 2 && i != 3) {
            return false;
        }
        reply = i == 3 ? node.block_of(256, 256) : Bytes();
        node.later = node.answer(req);
        return true;
    };
    EXPECT_EQ(run_transfer(), 6);
    EXPECT_EQ(stored(), node.file);
    const auto m = messages();
    EXPECT_TRUE(vzt::has_message(m, "Err stale block offset=512 datLen=256: a copy of the last one, dropped !!!\n"));
    EXPECT_TRUE(vzt::has_message(m, "Copies of the last block:1 held:1 cost:0 ms !!!\n"));
}

// A reply still arriving when the first read finds it is judged on its first part. With 1 to
// 4 bytes there is no reply: the transfer fails at once, and the rest of the reply, arriving
// later, is discarded by the next transfer's first write, which fetches the file whole. A first
// part of 5 bytes or more is refused, and so is the rest, one read later: two errors, and the
// request goes out again in the next tick.
struct SplitReply {
    const char* name;
    size_t index;         // the request whose reply is split
    size_t firstPart;     // bytes of the reply that arrive first
    int ticks;            // ticks until the transfer ended
    const char* message;  // the failure message, or "" when the transfer goes on
    const char* outcome;  // part of the transfer's result line
    const char* frames;
};

void PrintTo(const SplitReply& k, std::ostream* os) { *os << k.name; }

class RootTickSplitReply : public RootTick, public ::testing::WithParamInterface<SplitReply> {};

TEST_P(RootTickSplitReply, IsJudgedOnItsFirstPart) {
    const SplitReply& k = GetParam();
    give_file(1000);
    node.script = [&](size_t i, const Bytes& req, Bytes& reply) {
        if (i != k.index) {
            return false;
        }
        const Bytes whole = node.answer(req);
        reply.assign(whole.begin(), whole.begin() + static_cast<long>(k.firstPart));
        node.later.assign(whole.begin() + static_cast<long>(k.firstPart), whole.end());
        return true;
    };
    EXPECT_EQ(run_transfer(), k.ticks);
    if (k.message[0] != '\0') {
        EXPECT_TRUE(vzt::has_message(messages(), k.message)) << k.message;
        EXPECT_EQ(node.requests.size(), k.index + 1) << "a request after the short read";
    }
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find(k.outcome), std::string::npos) << result_lines()[0];
    EXPECT_NE(result_lines()[0].find(k.frames), std::string::npos) << result_lines()[0];

    node.script = nullptr;
    for (int i = 0; i < PAUSE_TICKS; ++i) {
        tick();
    }
    EXPECT_EQ(run_transfer(), 6);
    EXPECT_EQ(stored(), node.file);
    ASSERT_EQ(result_lines().size(), 2u);
    EXPECT_NE(result_lines()[1].find("[state:Succ][DataSize:1000]"), std::string::npos) << result_lines()[1];
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RootTickSplitReply,
    ::testing::Values(
        SplitReply{"size_reply_3_bytes_first", 0, 3, 1, "cmdType:11 iread:3 offset:0 datLen:0 Err!!!\n",
                   "1=[log][DATE][state:Error][DataSize:0][Succ(0)/0.00%,Fail(1)/100.00%]", "[frame:total(0),err(1)]"},
        SplitReply{"first_block_3_bytes_first", 1, 3, 2, "cmdType:12 iread:3 offset:0 datLen:256 Err!!!\n",
                   "[state:Error][DataSize:0][Succ(0)/0.00%,Fail(1)/100.00%]", "[frame:total(1),err(1)]"},
        SplitReply{"third_block_4_bytes_first", 3, 4, 4, "cmdType:12 iread:4 offset:512 datLen:256 Err!!!\n",
                   "[state:Error][DataSize:512][Succ(0)/0.00%,Fail(1)/100.00%]", "[frame:total(3),err(1)]"},
        SplitReply{"end_reply_1_byte_first", 5, 1, 6, "cmdType:13 iread:1 offset:1000 datLen:232 Err!!!\n",
                   "[state:Error][DataSize:1000][Succ(0)/0.00%,Fail(1)/100.00%]", "[frame:total(5),err(1)]"},
        SplitReply{"block_6_bytes_first_is_refused_and_asked_for_again", 1, 6, 7, "",
                   "[state:Error][DataSize:1000][Succ(1)/100.00%,Fail(0)/0.00%]", "[frame:total(8),err(2)]"}),
    [](const ::testing::TestParamInfo<SplitReply>& i) { return std::string(i.param.name); });

// A duplicate of the previous block reply that arrives with the reply to the next request:
// both frames pass the LRC check together; storing the first would put block 0 at 256.
TEST_F(RootTick, StaleBlockReadWithTheFreshOneIsRefused) {
    give_file(1000);
    node.script = at(2, [](const FakeNode& n, const Bytes& req) {
        Bytes both = n.block_of(0, 256);
        const Bytes fresh = n.answer(req);
        both.insert(both.end(), fresh.begin(), fresh.end());
        return both;
    }, node);
    tick();
    tick();
    tick();
    EXPECT_EQ(cycle.transfer.offset, 256u);
    EXPECT_EQ(cycle.transfer.nErrCount, 1);
    EXPECT_EQ(stored(), Bytes(node.file.begin(), node.file.begin() + 256));
    EXPECT_TRUE(vzt::has_message(messages(), "Err lenTmp:256 iread:522 cmdType:12 offset=256 datLen=256 !!!\n"));
    EXPECT_EQ(run_transfer(), 4);
    EXPECT_EQ(node.described()[3], "12:256:256");
    EXPECT_EQ(stored(), node.file);
}

// A refused size reply makes the next tick begin a new transfer; its error still counts.
TEST_F(RootTick, RefusedSizeReplyCountsInTheErrorTotal) {
    give_file(1000);
    node.script = at(0, [](const FakeNode& n, const Bytes& req) { return with_bad_lrc(n.answer(req)); }, node);
    EXPECT_EQ(run_transfer(), 7);
    EXPECT_EQ(info.nIndex, 2u);
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("2=[log][DATE][state:Succ][DataSize:1000][Succ(1)/50.00%,Fail(0)/0.00%]"),
              std::string::npos)
        << result_lines()[0];
    EXPECT_NE(result_lines()[0].find("[frame:total(7),err(1)]"), std::string::npos) << result_lines()[0];
    // The next transfer does not count it again.
    node.script = nullptr;
    for (int i = 0; i < PAUSE_TICKS; ++i) {
        tick();
    }
    EXPECT_EQ(run_transfer(), 6);
    ASSERT_EQ(result_lines().size(), 2u);
    EXPECT_NE(result_lines()[1].find("[frame:total(13),err(1)]"), std::string::npos) << result_lines()[1];
}

TEST_F(RootTick, BlocksThatDoNotAdvanceAreErrors) {
    struct Case {
        const char* name;
        std::function<Bytes(const FakeNode&, const Bytes&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"empty block", [](const FakeNode& n, const Bytes&) { return n.block_of(0, 0); },
         "Err empty block offset=0 datLen=256 !!!\n"},
        {"length field beyond the bytes read",
         [](const FakeNode& n, const Bytes&) { return with_length_field(n.block_of(0, 100), 300); },
         "Err lenTmp:300 iread:105 cmdType:12 offset=0 datLen=256 !!!\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        vzt::TempDir local("vz_tick_case");
        testLogFile = local / "log.txt";
        vzt::ScopedTracePath localTrace(local / "trace.log");
        _tag_RootCycle_ c2;
        c2.setup.lora = &lora;
        c2.setup.fd = node.slave();
        c2.setup.packetSize = 256;
        c2.setup.testLogInfo = &info;
        c2.setup.dataPath = local / "tmp/vedazazur.dat";
        c2.clock = cycle.clock;
        give_file(1000);
        node.requests.clear();
        node.script = at(1, k.make, node);
        auto tick2 = [&] {
            armed = c2.nRunState == STATE_RUN;
            transfer_tick(c2);
        };
        tick2();
        tick2();
        EXPECT_EQ(c2.transfer.nErrCount, 1);
        EXPECT_EQ(c2.transfer.offset, 0u);
        EXPECT_TRUE(vzt::has_message(messages(), k.message));
        EXPECT_EQ(vzt::read_file(c2.setup.dataPath), "");
        tick2();
        EXPECT_EQ(node.described(), (std::vector<std::string>{"11", "12:0:256", "12:0:256"}));
        EXPECT_EQ(c2.transfer.offset, 256u);
    }
}

TEST_F(RootTick, SizeReplyWithoutRoomForTheSizeIsRefused) {
    give_file(1000);
    // An echoed size query: length field 0, LRC correct.
    node.script = at(0, [](const FakeNode&, const Bytes& req) { return req; }, node);
    tick();
    EXPECT_EQ(cycle.transfer.nErrCount, 1);
    EXPECT_EQ(cycle.transfer.dwLen, 0u);
    EXPECT_EQ(cycle.nRunState, STATE_RUN);
    EXPECT_TRUE(vzt::has_message(messages(), "Err lenTmp:0 iread:5 cmdType:11 offset=0 datLen=0 !!!\n"));
    tick();
    EXPECT_EQ(node.described(), (std::vector<std::string>{"11", "11"}));
    EXPECT_EQ(cycle.transfer.dwLen, 1000u);
}

TEST_F(RootTick, ElapsedTimeOfZeroKeepsTheLastSpeed) {
    give_file(10);
    clockRuns = false;
    info.fSpeed = 12.5f;
    EXPECT_EQ(run_transfer(), 3);
    const long sec = static_cast<long>(kStartUs / 1000000);
    const std::string message = "Err timeStart.tv_sec:" + std::to_string(sec) +
                                ", timeStart.tv_usec:120000,timeEnd.tv_sec:" + std::to_string(sec) +
                                ", timeEnd.tv_usec:120000 !!!\n";
    EXPECT_TRUE(vzt::has_message(messages(), message));
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find("Speed:12.500 Bps"), std::string::npos);
}

TEST_F(RootTick, LongDelaysAndTimesStayExact) {
    give_file(1000);
    cycle.setup.delay = 3000000;  // 50 minutes: 3e9 microseconds
    node.script = [](size_t, const Bytes&, Bytes& reply) {
        reply.clear();
        return true;
    };
    EXPECT_EQ(run_transfer(), 1);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0], 3000000000LL);
    // Five delays have passed: 15000 s.
    ASSERT_EQ(result_lines().size(), 1u);
    EXPECT_NE(result_lines()[0].find(local(kStartUs) + "-" + local(kStartUs + 15000000000LL)), std::string::npos);
}

// Three transfers, a clean one, one with a damaged reply and one without a reply: the metrics
// count each under its outcome and agree with the result log's figures; the file is rewritten
// after each transfer.
TEST_F(RootTick, MetricsCountTransfersAsTheResultLogDoes) {
    give_file(1000);
    node.script = [this](size_t i, const Bytes& req, Bytes& reply) {
        if (i == 8) {  // the second transfer's second block
            reply = with_bad_lrc(node.answer(req));
            return true;
        }
        if (i == 13) {  // the third transfer's size query
            reply.clear();
            return true;
        }
        return false;
    };
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    const std::string path = dir / "prom/vedazazur_r.prom";
    _tag_MetricsIdentity_ id;
    id.port = "pts/9:115200,n,8,1";
    id.packetBytes = 256;
    CRootMetrics metrics(path, id);
    ASSERT_TRUE(metrics.Publish());
    cycle.setup.metrics = &metrics;
    auto value = [&](const std::string& series) { return vzt::metric_value(vzt::read_file(path), series); };
    const std::string succeeded = "vedazazur_transfers_total{outcome=\"succeeded\"}";
    const std::string retried = "vedazazur_transfers_total{outcome=\"retried\"}";
    const std::string failed = "vedazazur_transfers_total{outcome=\"failed\"}";

    EXPECT_EQ(value(succeeded) + value(retried) + value(failed), 0);
    EXPECT_EQ(value("vedazazur_last_success_timestamp_seconds"), 0);
    EXPECT_EQ(value("vedazazur_link_info{program=\"vedazazur_r\",port=\"pts/9:115200,n,8,1\",address=\"1\","
                    "delay_ms=\"100\",packet_bytes=\"256\"}"),
              1);

    ASSERT_EQ(run_transfer(), 6);
    const double firstEnd = (kStartUs + 1450000) / 1e6;
    EXPECT_EQ(value(succeeded), 1);
    EXPECT_EQ(value("vedazazur_fetched_bytes_total"), 1000);
    EXPECT_EQ(value("vedazazur_last_transfer_duration_seconds"), 1.45);
    EXPECT_DOUBLE_EQ(value("vedazazur_last_transfer_throughput_bytes_per_second"), 1000 / 1.45);
    EXPECT_DOUBLE_EQ(value("vedazazur_last_transfer_timestamp_seconds"), firstEnd);
    EXPECT_DOUBLE_EQ(value("vedazazur_last_success_timestamp_seconds"), firstEnd);

    for (int t = 2; t <= 3; ++t) {
        for (int i = 0; i < PAUSE_TICKS; ++i) {
            tick();
        }
        ASSERT_GT(run_transfer(), 0) << "transfer " << t;
        if (t == 2) {
            EXPECT_EQ(value(retried), 1) << "a success after an error";
        }
    }
    const double secondEnd = value("vedazazur_last_success_timestamp_seconds");
    EXPECT_GT(secondEnd, firstEnd);
    EXPECT_GT(value("vedazazur_last_transfer_timestamp_seconds"), secondEnd);
    EXPECT_EQ(value("vedazazur_last_transfer_duration_seconds"), 0.5);
    EXPECT_EQ(value("vedazazur_last_transfer_throughput_bytes_per_second"), 0);

    const std::vector<std::string> lines = result_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("[Succ(2)/66.67%,Fail(1)/33.33%]"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("[frame:total(13),err(2)]"), std::string::npos) << lines[2];
    EXPECT_EQ(value(succeeded), 1);
    EXPECT_EQ(value(retried), 1);
    EXPECT_EQ(value(failed), 1);
    EXPECT_EQ(value("vedazazur_fetched_bytes_total"), 2000);
    EXPECT_EQ(value("vedazazur_frames_total"), 13);
    EXPECT_EQ(value("vedazazur_frame_errors_total"), 2);
}

}  // namespace
