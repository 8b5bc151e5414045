// Faults on the link, injected by the simulator at a known seed, against what the programs
// make of them. For every fault the result log is checked against the root's trace log and
// the simulator's counters: every failed transfer has its missing reply, err(...) is the
// number of damaged or stale replies the root refused plus the missing ones, every success
// ended with an end reply and stored the node's file whole.
//
// The link is the simulator's --fast one (a frame arrives 5 ms after its last byte), the
// node looks at its port every 50 ms, and the root's delay is 200 ms: a reply is in the
// root's port about 10 to 65 ms after its request, well before the first read at 200 ms, and
// the next request is written about 450 ms after the last one (two delays and the 50 ms
// tick). The split and duplicate gaps are chosen against these times (see each case).
//
// A node file of 1000 bytes in blocks of 256 makes six exchanges a transfer: the size query,
// four blocks, the end request. The seeds are chosen so that the faults hit both a request
// and a reply within two transfers; the counters show that they did.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "link_test.h"

namespace {

using vzt::counter;
using vzt::SimStats;
using vzt::TransferLine;

const int kDelay = 200;
const int kPacket = 256;
const size_t kFileSize = 1000;
const int kRootRxBuf = 1024;  // the root reads at most this much at once

// What the root's trace log says about the replies it judged.
struct RootSaw {
    size_t endReplies = 0;  // "End Quest !!!": transfers that ended with an end reply
    size_t missing = 0;     // no usable reply (fewer than 5 bytes after five reads)
    size_t damaged = 0;     // replies of 5 bytes or more that were refused
    size_t twoFrames = 0;   // of those, reads that held a whole reply and more (or filled szBuf)
    size_t stale = 0;       // copies of the last block reply dropped when the answer came
    size_t fopenErrors = 0;
};

RootSaw root_saw(const std::vector<std::string>& trace) {
    RootSaw s;
    const std::regex missing("^cmdType:\\d+ iread:\\d+ offset:\\d+ datLen:\\d+ Err!!!\n$");
    const std::regex damaged("^(Err lrc:|unKnow flag:|Err unexpected reply|Err lenTmp|Err empty block|Err fp==NULL)");
    const std::regex lenTmp("^Err lenTmp:(\\d+) iread:(\\d+) ");
    const std::regex iread(" iread:(\\d+) ");
    for (const std::string& m : trace) {
        std::smatch g;
        if (m == "End Quest !!!\n") {
            ++s.endReplies;
        } else if (std::regex_match(m, missing)) {
            ++s.missing;
        } else if (m.compare(0, 16, "Err stale block ") == 0) {
            ++s.stale;
        } else if (std::regex_search(m, damaged)) {
            ++s.damaged;
            if (std::regex_search(m, g, lenTmp) ? std::stoi(g[2].str()) >= std::stoi(g[1].str()) + 5 + 5
                                                : std::regex_search(m, g, iread) && std::stoi(g[1].str()) >= kRootRxBuf) {
                ++s.twoFrames;
            }
        } else if (m.compare(0, 10, "Err fopen:") == 0) {
            ++s.fopenErrors;
        }
    }
    return s;
}

// Requests the node refused (each gets no reply).
size_t node_refused(const std::vector<std::string>& trace) {
    return vzt::count_prefix(trace, "Err lrc:") + vzt::count_prefix(trace, "unKnow flag:") +
           vzt::count_prefix(trace, "Err len:") + vzt::count_prefix(trace, "err iread:");
}

class LinkFaults : public vzt::LinkTest {
protected:
    void SetUp() override { prepare(kFileSize, 11); }

    // Runs the link with `faults` until `n` transfers have ended, then stops it and collects
    // the result log, both trace logs and the simulator's final counters.
    void run(const std::vector<std::string>& faults, size_t n, int delay = kDelay, bool fast = true) {
        std::vector<std::string> options;
        if (fast) {
            options.push_back("--fast");
        }
        options.insert(options.end(), faults.begin(), faults.end());
        start_link(options, delay, kPacket);
        ASSERT_FALSE(HasFatalFailure());
        lines = await_transfers(n);
        ASSERT_EQ(lines.size(), n);
        stats = stop_all_for_stats();
        saw = root_saw(root_trace());
        refused = node_refused(node_trace());
        check_accounting();
    }

    // What holds whatever the fault: the result log against the root's trace and the counts
    // of requests and replies the simulator carried.
    void check_accounting() {
        ASSERT_FALSE(lines.empty());
        const TransferLine& last = lines.back();
        long prevSucc = 0, prevFail = 0;
        for (const TransferLine& t : lines) {
            const long succ = t.nSucc - prevSucc, fail = t.nFail - prevFail;
            EXPECT_EQ(succ + fail, 1) << "transfer " << t.index << " neither or both succeeded and failed";
            if (succ == 1) {
                EXPECT_EQ(t.dataSize, static_cast<long>(kFileSize)) << "transfer " << t.index;
            }
            EXPECT_FALSE(t.succ && succ != 1) << "transfer " << t.index << " is Succ without a success";
            prevSucc = t.nSucc;
            prevFail = t.nFail;
        }
        EXPECT_EQ(static_cast<size_t>(last.nSucc), saw.endReplies) << "a success without an end reply";
        EXPECT_EQ(static_cast<size_t>(last.nFail), saw.missing) << "a failure without a missing reply";
        EXPECT_EQ(saw.fopenErrors, 0u);
        EXPECT_EQ(last.frameErr, static_cast<long long>(saw.damaged + saw.stale + saw.missing))
            << "err(...) is not the damaged, stale and missing replies the root saw";
        // total(...) counts every reply judged: the refused ones and the answers taken, at most
        // one a request that did not go without a reply.
        taken = last.frameTotal - static_cast<long long>(saw.damaged + saw.stale);
        EXPECT_LE(taken, counter(stats, "frames_0to1") - static_cast<long long>(saw.missing));
        EXPECT_EQ(counter(stats, "dropped_in_config"), 0);
        EXPECT_EQ(counter(stats, "overflow_bytes"), 0);
    }

    // Requests that reached the node whole, each answered once.
    long long requests_answered() const {
        return counter(stats, "delivered_frames_0to1") - static_cast<long long>(refused);
    }

    // Requests that got no reply, and requests sent again after their replies were all refused.
    long long unanswered() const { return counter(stats, "frames_0to1") - taken; }

    std::vector<TransferLine> lines;
    SimStats stats;
    RootSaw saw;
    size_t refused = 0;
    long long taken = 0;  // answers taken
};

// A lost request or reply leaves the root without a reply: the transfer fails at once, with one
// error. Seed 3 loses a reply in the first transfer; the second fetches the file.
TEST_F(LinkFaults, LostFrameFailsItsTransfer) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "3", "--loss", "0.08"}, 2));
    ASSERT_GT(counter(stats, "lost"), 0);
    EXPECT_EQ(saw.missing, static_cast<size_t>(counter(stats, "lost")));
    EXPECT_EQ(unanswered(), static_cast<long long>(saw.missing));
    EXPECT_EQ(saw.damaged, 0u);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(counter(stats, "frames_1to0"), counter(stats, "delivered_frames_0to1")) << "a request not answered";
    EXPECT_EQ(lines[0].nFail, 1);
    EXPECT_EQ(lines[1].nSucc, 1);
}

// A corrupted request fails the node's LRC check and gets no reply: the transfer fails. A
// corrupted reply fails the root's check: one error, and the same request goes out again.
// Seed 9 corrupts a block reply and then a request in the first transfer, and the size reply
// and a block reply of the second, which succeeds.
TEST_F(LinkFaults, CorruptedRequestFailsCorruptedReplyIsCountedAndAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "9", "--corrupt", "0.12"}, 2));
    const size_t lrcErrors = vzt::count_prefix(root_trace(), "Err lrc:");
    EXPECT_EQ(lrcErrors, saw.damaged);
    EXPECT_EQ(static_cast<size_t>(counter(stats, "corrupted")), refused + lrcErrors);
    EXPECT_EQ(saw.missing, refused) << "each corrupted request is one failed transfer";
    EXPECT_EQ(unanswered(), static_cast<long long>(refused + lrcErrors)) << "a corrupted reply not asked for again";
    EXPECT_EQ(counter(stats, "frames_1to0"), requests_answered());
    EXPECT_GT(refused, 0u);
    EXPECT_GE(lrcErrors, 2u);
    EXPECT_EQ(lines[1].nSucc, 1);
}

// A split frame arrives in two writes 300 ms apart. A split request is two pieces the node
// refuses, so no reply: the transfer fails. The first piece of a split reply has arrived by
// the root's first read at 200 ms and the second by the next read at 400 ms (it comes at
// 310..365 ms): a first piece of 1 to 4 bytes is no reply and fails the transfer; otherwise
// each piece of 5 bytes or more is refused (one error), and as nothing else comes the same
// request goes out again in the next tick. Seed 12 splits a request in the first transfer
// and a reply in the second, cut past its first 4 bytes.
TEST_F(LinkFaults, SplitRequestFailsSplitReplyIsAskedForAgain) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "12", "--split", "0.15", "--split-gap-ms", "300"}, 2));
    ASSERT_EQ(refused % 2, 0u) << "a split request is refused twice";
    const size_t splitRequests = refused / 2;
    const size_t splitReplies = static_cast<size_t>(counter(stats, "split")) - splitRequests;
    EXPECT_EQ(saw.missing, splitRequests);
    EXPECT_EQ(unanswered(), static_cast<long long>(splitRequests + splitReplies));
    EXPECT_GE(saw.damaged, splitReplies) << "a split reply with no piece refused";
    EXPECT_LE(saw.damaged, 2 * splitReplies);
    EXPECT_EQ(counter(stats, "frames_1to0"), counter(stats, "delivered_frames_0to1") - static_cast<long long>(refused));
    EXPECT_GT(splitRequests, 0u);
    EXPECT_GT(splitReplies, 0u);
    EXPECT_EQ(lines[1].nSucc, 1);
}

// The driver drops a 0x00 that comes first in a read: a leading zero changes nothing.
TEST_F(LinkFaults, LeadingZeroChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "5", "--lead0", "0.5"}, 1));
    EXPECT_GE(counter(stats, "lead0"), 3);
    EXPECT_TRUE(lines[0].succ);
    EXPECT_EQ(lines[0].frameErr, 0);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(unanswered(), 0);
    EXPECT_EQ(counter(stats, "frames_1to0"), counter(stats, "frames_0to1"));
}

// Duplicates that arrive between the read that takes the reply and the next request's write
// are discarded by that write. With a delay of 250 ms the first read is at 250 ms and the
// next request is written at about 550 ms; a duplicate 430 ms after its frame arrives at
// 440..495 ms. A duplicated request is answered twice, and the second answer may itself be
// duplicated: that one arrives at 870..925 ms, after the next exchange's first read (800 ms)
// and before the write after it (1100 ms). A duplicate after an end reply waits through the
// pause until the next transfer's first write. No error.
TEST_F(LinkFaults, DuplicateBeforeTheNextRequestIsDiscarded) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "5", "--dup", "0.5", "--dup-gap-ms", "430"}, 1, 250));
    const long long dupRequests = counter(stats, "delivered_frames_0to1") - counter(stats, "frames_0to1");
    const long long dupReplies = counter(stats, "delivered_frames_1to0") - counter(stats, "frames_1to0");
    EXPECT_EQ(counter(stats, "duplicated"), dupRequests + dupReplies);
    EXPECT_GT(dupRequests, 0);
    EXPECT_GT(dupReplies, 0);
    EXPECT_EQ(counter(stats, "frames_1to0"), counter(stats, "delivered_frames_0to1")) << "a request not answered";
    EXPECT_TRUE(lines[0].succ);
    EXPECT_EQ(lines[0].frameErr, 0);
    EXPECT_EQ(unanswered(), 0);
}

// A duplicate 490 ms after its frame reaches the root's port at 500..555 ms, after the next
// request's write (about 450 ms) and with the reply to that request (460..515 ms): the first
// read at about 650 ms takes both. A read of two whole replies passes the LRC check (each
// sums to 0), so it is told apart by its length and refused as damaged; the same request goes
// out again (and its duplicates may pile up with it, up to a read that fills the root's
// 1024 bytes). Taking the first of the two would store the previous block at the new offset.
// A duplicated request may reach the node with the next request in one read: refused, no
// reply. Duplicates of duplicates make the exact sequence depend on the node's polling, so
// the counts are bounded rather than fixed: every refusal, the root's or the node's, uses up
// at least one frame that only a duplicate put on the link. Whichever way the transfer ends,
// nothing stale is stored (compared after a success).
TEST_F(LinkFaults, DuplicateWithTheNextReplyIsRefused) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "1", "--dup", "0.25", "--dup-gap-ms", "490"}, 1));
    EXPECT_GT(saw.twoFrames, 0u) << "no read of two replies";
    EXPECT_LE(static_cast<long long>(saw.damaged + saw.stale + refused), counter(stats, "duplicated"));
    size_t twoRequests = 0;
    const std::regex lenMessage("^Err len:(\\d+) iread:(\\d+) !!!\n$");
    for (const std::string& m : node_trace()) {
        std::smatch g;
        twoRequests += std::regex_match(m, g, lenMessage) && std::stoi(g[2].str()) >= std::stoi(g[1].str()) + 10;
    }
    EXPECT_EQ(twoRequests, refused) << "a refused request that was not two";
}

// On the modelled link a 261-byte block reply is in the root's port 525 to 575 ms after its
// request (the node looks at its port every 50 ms), so with a delay of 180 ms the root takes
// it at its third or fourth read and writes the next request 230 ms later: 230 to 410 ms
// after the reply came. A duplicate 500 ms after its frame then arrives 90 to 270 ms after
// that request, alone: the answer to it comes 460 ms after the request at the earliest (the
// shorter last block), after the second read at 360 ms. A copy of the size reply (in the
// port 75 to 125 ms after the query, taken at the first read) arrives about 165 to 215 ms
// after the first block request. Read first, a duplicate would be taken for the answer, and
// each later reply for the answer to the request after its own. A duplicated size reply is
// refused as a reply to another request, a copy of the last block reply is held and dropped
// when the answer comes, a copy of a full block in answer to the shorter last one is refused
// as longer than asked; in each case the reads go on and take the answer.
//
// Seed 1031 duplicates the size reply and the first three block replies, and no request. A
// duplicated request is answered twice, and on this half-duplex link the second answer can
// hold the channel when the root's next request is ready: that request waits for it, and
// its answer comes a whole block's air time later, which with these times can be after the
// fifth read (see docs/reliability.md). That is not what this test is about, so it checks
// that no request was duplicated.
TEST_F(LinkFaults, DuplicateAfterTheNextRequestOnTheModelledLinkIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "1031", "--dup", "0.3", "--dup-gap-ms", "500"}, 1, 180, false));
    ASSERT_EQ(counter(stats, "delivered_frames_0to1"), counter(stats, "frames_0to1")) << "a request duplicated";
    EXPECT_EQ(lines[0].nSucc, 1);
    EXPECT_GT(saw.stale, 0u);
    EXPECT_GT(saw.damaged, 0u);
    EXPECT_EQ(vzt::count_prefix(root_trace(), "Err lrc:"), 0u);
    EXPECT_LE(static_cast<long long>(saw.damaged + saw.stale), counter(stats, "duplicated"));
}

// A frame 2000 ms late comes after the root's fifth read (1000 ms): the transfer fails. The
// late frame, or the node's answer to a late request, waits in the root's port through the
// pause and is discarded by the next transfer's first write, which then succeeds.
// Seed 11 delays a request of the first transfer.
TEST_F(LinkFaults, LateFrameFailsItsTransferAndIsDiscardedAfterThePause) {
    ASSERT_NO_FATAL_FAILURE(run({"--seed", "11", "--late", "0.08", "--late-ms", "2000"}, 2));
    ASSERT_GT(counter(stats, "late"), 0);
    EXPECT_EQ(saw.missing, static_cast<size_t>(counter(stats, "late")));
    EXPECT_EQ(unanswered(), static_cast<long long>(saw.missing));
    EXPECT_EQ(saw.damaged, 0u);
    EXPECT_EQ(counter(stats, "frames_1to0"), counter(stats, "delivered_frames_0to1")) << "a request not answered";
    EXPECT_EQ(lines[0].nFail, 1);
    EXPECT_TRUE(lines[1].succ) << "the second transfer met the late frame";
}

}  // namespace
