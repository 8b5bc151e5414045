// Transfer cycle of the root tester. Each active tick builds one request, sends it, collects
// the reply, judges it, acts on it and closes the transfer when it has ended.
#include "TransferCycle.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "RootMetrics.h"
#include "lora_corvex2_x.h"
#include "tqLog.h"
#include "tqStartup.h"

namespace {

void sleep_delay(_tag_RootCycle_& c) {
    c.clock.sleepUs(static_cast<int64_t>(c.setup.delay) * 1000);
}

int64_t to_ms(const struct timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000 + static_cast<int64_t>(tv.tv_usec) / 1000;
}

// "%Y-%m-%d %H:%M:%S.mmm" in local time.
void format_time(const struct timeval& tv, char (&out)[64]) {
    memset(out, 0, sizeof out);
    const time_t sec = tv.tv_sec;
    struct tm t;
    memset(&t, 0, sizeof t);
    localtime_r(&sec, &t);
    const size_t n = strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &t);
    snprintf(out + n, sizeof out - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
}

void end_transfer(_tag_RootCycle_& c) {
    c.nRunState = STATE_PAUSE;
    c.nPauseTicks = PAUSE_TICKS;
}

void fail_transfer(_tag_RootCycle_& c) {
    c.counters.nFailCount++;
    end_transfer(c);
}

void close_data_file(_tag_RootTransfer_& t) {
    if (t.fpData != nullptr) {
        fclose(t.fpData);
        t.fpData = nullptr;
    }
}

// Leaves no transfer under way: the data file closed, no size known, no error pending.
void clear_transfer(_tag_RootCycle_& c) {
    close_data_file(c.transfer);
    c.transfer = _tag_RootTransfer_();
    c.buffers.iLastBlockLen = 0;
}

// The size query goes out: a new transfer begins. The errors of the one it replaces (a
// transfer abandoned after a refused size reply writes no line) still count in the run's
// error total.
void begin_transfer(_tag_RootCycle_& c) {
    c.counters.llFrameErr += c.transfer.nErrCount;
    clear_transfer(c);
    c.counters.nIndex++;
    c.clock.now(c.transfer.timeStart);
}

std::string parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Opens the data file empty, creating its directory when missing.
bool open_data_file(_tag_RootCycle_& c) {
    const std::string& path = c.setup.dataPath;
    FILE*& fp = c.transfer.fpData;
    fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        const std::string dir = parent_dir(path);
        if (!dir.empty()) {
            vz_make_dirs(dir);
        }
        fp = fopen(path.c_str(), "wb");
    }
    if (fp == nullptr) {
        const int err = errno;
        trace_log("RtLog", "Err fopen:%s %s !!!%s", path.c_str(), strerror(err), "\n");
        return false;
    }
    return true;
}

// A block request for `packet` bytes at offset, or the bytes that remain.
void build_block_request(_tag_RootTransfer_& t, _tag_RootCycleBuffers_& b, unsigned char addr, uint32_t packet) {
    const uint32_t remain = t.dwLen - t.offset;
    t.datLen = static_cast<uint16_t>(packet < remain ? packet : remain);
    b.iSendLen = frame_block_request(b.szSend, addr, t.offset, t.datLen);
    t.repeated = t.cmdType == CMD_DATA_BLOCK && t.askedOffset == t.offset;
    t.askedOffset = t.offset;
    t.cmdType = CMD_DATA_BLOCK;
}

// Build: a size query when no size is known, an end request once the whole file is stored,
// a block request otherwise.
void build_request(_tag_RootCycle_& c) {
    _tag_RootTransfer_& t = c.transfer;
    _tag_RootCycleBuffers_& b = c.buffers;
    memset(b.szSend, 0, sizeof b.szSend);
    const unsigned char addr = static_cast<unsigned char>(c.setup.addr & 0xFF);
    if (t.dwLen == 0) {
        b.iSendLen = frame_size_query(b.szSend, addr);
        t.cmdType = CMD_START_QUEST;
    } else if (t.offset >= t.dwLen) {
        b.iSendLen = frame_end_request(b.szSend, addr);
        t.cmdType = CMD_END_QUEST;
    } else {
        build_block_request(t, b, addr, static_cast<uint32_t>(c.setup.packetSize));
    }
}

void send_request(_tag_RootCycle_& c) {
    const int iwrite = c.setup.lora->Write(c.setup.fd, c.buffers.szSend, c.buffers.iSendLen, 0);
    if (iwrite != c.buffers.iSendLen) {
        trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, "\n");
    }
    sleep_delay(c);
}

void act_size_reply(_tag_RootCycle_& c) {
    _tag_RootTransfer_& t = c.transfer;
    t.dwLen = frame_size_value(c.buffers.szBuf);
    if (t.dwLen == 0) {
        return;
    }
    close_data_file(t);
    c.buffers.iLastBlockLen = 0;
    if (!open_data_file(c)) {
        t.nErrCount++;
        fail_transfer(c);
        return;
    }
    trace_log("RtLog", "Start Quest Data Size=%d Byte!!!%s", static_cast<int>(t.dwLen), "\n");
}

// Stores a block that has passed refuse_block; remembers its reply to know a copy of it.
void act_block_reply(_tag_RootCycle_& c, uint16_t lenTmp) {
    _tag_RootTransfer_& t = c.transfer;
    _tag_RootCycleBuffers_& b = c.buffers;
    const size_t iBlock_w = fwrite(b.szBuf + FRAME_HEAD_LEN, lenTmp, 1, t.fpData);
    if (iBlock_w != 1) {
        trace_log("RtLog", "Err iBlock_w=%d !!!%s", static_cast<int>(iBlock_w), "\n");
    }
    t.offset += lenTmp;
    fflush(t.fpData);
    memcpy(b.szLastBlock, b.szBuf, static_cast<size_t>(b.iread));
    b.iLastBlockLen = b.iread;
    if (t.offset >= t.dwLen) {
        trace_log("RtLog", "Get offset=%d Data Size=%d Byte!!!%s", static_cast<int>(t.offset),
                  static_cast<int>(t.dwLen), "\n");
    }
}

void act_end_reply(_tag_RootCycle_& c) {
    c.counters.nSuccCount++;
    c.transfer.succeeded = true;
    trace_log("RtLog", "End Quest !!!%s", "\n");
    end_transfer(c);
}

// Acts on the reply in szBuf, which has been taken as the answer to the request just sent.
void act_on_reply(_tag_RootCycle_& c) {
    const FrameCheck chk = frame_check_reply(c.buffers.szBuf, c.buffers.iread);
    switch (chk.cmd) {
    case CMD_START_QUEST:
        act_size_reply(c);
        break;
    case CMD_DATA_BLOCK:
        act_block_reply(c, chk.len);
        break;
    default:
        act_end_reply(c);
        break;
    }
}

// A block reply that cannot be stored. An empty block stores nothing; a block longer than
// the one asked for answers an earlier request (the node never serves more than it is asked),
// and its bytes do not belong at this offset. As datLen never exceeds what remains of the
// file, nothing is stored past dwLen.
bool refuse_block(const _tag_RootTransfer_& t, uint16_t lenTmp) {
    if (t.fpData == nullptr) {
        trace_log("RtLog", "Err fp==NULL !!!%s", "\n");
        return true;
    }
    if (lenTmp == 0) {
        trace_log("RtLog", "Err empty block offset=%ld datLen=%d !!!%s", static_cast<long>(t.offset), t.datLen, "\n");
        return true;
    }
    if (lenTmp > t.datLen) {
        trace_log("RtLog", "Err lenTmp=%d beyond datLen=%d offset=%ld, nothing stored !!!%s", lenTmp, t.datLen,
                  static_cast<long>(t.offset), "\n");
        return true;
    }
    return false;
}

// Why a reply of 5 bytes or more is refused.
enum RefusedAs {
    REFUSED_NOT = 0,  // the answer to the request just sent
    REFUSED_DAMAGED,  // damaged, cut, or of no known command
    REFUSED_STALE,    // a reply to another request: a duplicate or a late answer
};

// Two whole frames or more in one read: a duplicate came with the answer.
bool more_than_one_frame(const FrameCheck& chk, int iread) {
    return iread > static_cast<int>(chk.len) + FRAME_OVERHEAD;
}

// Logs why a reply of 5 bytes or more is refused. The bytes read must be exactly one correct
// frame of a known command whose length field fits, and its command must be the request's.
RefusedAs refuse_reply(const _tag_RootTransfer_& t, int iread, const FrameCheck& chk) {
    switch (chk.status) {
    case FRAME_BAD_LRC:
        trace_log("RtLog", "Err lrc:%02X,szBuf[iread-1]:%02X offset=%ld datLen=%d cmdType:%d iread:%d !!!%s", chk.lrc,
                  chk.last, static_cast<long>(t.offset), t.datLen, t.cmdType, iread, "\n");
        return REFUSED_DAMAGED;
    case FRAME_UNKNOWN_CMD:
        trace_log("RtLog", "unKnow flag:%02X !!!%s", chk.cmd, "\n");
        return REFUSED_DAMAGED;
    case FRAME_BAD_LEN:
        trace_log("RtLog", "Err lenTmp:%d iread:%d cmdType:%d offset=%ld datLen=%d !!!%s", chk.len, iread, chk.cmd,
                  static_cast<long>(t.offset), t.datLen, "\n");
        return more_than_one_frame(chk, iread) ? REFUSED_STALE : REFUSED_DAMAGED;
    default:
        break;
    }
    if (chk.cmd != t.cmdType) {
        trace_log("RtLog", "Err unexpected reply cmdType:%d to cmdType:%d offset=%ld datLen=%d iread:%d !!!%s", chk.cmd,
                  t.cmdType, static_cast<long>(t.offset), t.datLen, iread, "\n");
        return REFUSED_STALE;
    }
    if (chk.cmd != CMD_DATA_BLOCK || !refuse_block(t, chk.len)) {
        return REFUSED_NOT;
    }
    return chk.len > t.datLen ? REFUSED_STALE : REFUSED_DAMAGED;
}

// What one read brought.
enum ReplyVerdict {
    REPLY_NOTHING,  // no byte
    REPLY_SHORT,    // 1 to 4 bytes: no reply
    REPLY_REFUSED,  // a reply that is damaged or answers another request: one error
    REPLY_COPY,     // a copy of the last block reply stored: the answer, or a duplicate
    REPLY_TAKEN,    // the answer to the request just sent
};

bool same_as_last_block(const _tag_RootCycleBuffers_& b) {
    return b.iLastBlockLen > 0 && b.iread == b.iLastBlockLen &&
           memcmp(b.szBuf, b.szLastBlock, static_cast<size_t>(b.iread)) == 0;
}

ReplyVerdict judge_read(_tag_RootCycle_& c) {
    const _tag_RootCycleBuffers_& b = c.buffers;
    if (b.iread <= 0) {
        return REPLY_NOTHING;
    }
    const FrameCheck chk = frame_check_reply(b.szBuf, b.iread);
    if (b.iread < FRAME_OVERHEAD || chk.status == FRAME_EMPTY) {
        return REPLY_SHORT;
    }
    c.counters.llFrameTotal++;
    const RefusedAs refused = refuse_reply(c.transfer, b.iread, chk);
    if (refused != REFUSED_NOT) {
        c.link.staleFrame = c.link.staleFrame || refused == REFUSED_STALE;
        c.transfer.nErrCount++;
        return REPLY_REFUSED;
    }
    return chk.cmd == CMD_DATA_BLOCK && same_as_last_block(b) ? REPLY_COPY : REPLY_TAKEN;
}

// A copy of the last block reply is the answer when the file repeats itself, and a duplicate
// of that reply when the link delivered it twice and the second one came after the next
// request: stored, it would put that block again at the next offset (a block reply carries no
// offset). Only waiting for another answer tells them apart. A copy is always kept until the
// next read, which costs nothing: an answer is followed by a sleep of `delay` anyway. If that
// read brings nothing, the copy is taken then, while the link has delivered no reply to another
// request in this run and no block answer in this run has come at a later read than the copy
// did; otherwise it is held through the remaining reads, which costs them.
bool hold_copy(const _tag_RootLinkSeen_& link, int heldAt) {
    return link.staleFrame || link.blockRead == 0 || heldAt < link.blockRead;
}

// The read at which the answer to a block request sent for the first time came, for the
// latest of the run. Neither the answer to a request sent again (the answer to the first one
// may have been on its way) nor a held copy taken after the reads (it may have been a
// duplicate whose answer was lost) tells when answers come.
void note_block_read(_tag_RootLinkSeen_& link, int attempt) {
    if (attempt > link.blockRead) {
        link.blockRead = attempt;
    }
}

void read_reply(_tag_RootCycle_& c) {
    _tag_RootCycleBuffers_& b = c.buffers;
    memset(b.szBuf, 0, sizeof b.szBuf);
    b.iread = c.setup.lora->Read(c.setup.fd, b.szBuf, ROOT_RX_BUF, 0);
}

// The answer has come: a copy of the last block held before it was a stale duplicate.
void take_answer(_tag_RootCycle_& c, bool heldCopy) {
    if (heldCopy) {
        trace_log("RtLog", "Err stale block offset=%ld datLen=%d: a copy of the last one, dropped !!!%s",
                  static_cast<long>(c.transfer.offset), c.transfer.datLen, "\n");
        c.transfer.nErrCount++;
        c.link.staleFrame = true;
    }
    act_on_reply(c);
}

// No reply: nothing in all five reads, or 1 to 4 bytes in the first read that found any. The
// transfer fails; the message gives the count of the read that ended the reads.
void no_reply(_tag_RootCycle_& c) {
    _tag_RootTransfer_& t = c.transfer;
    trace_log("RtLog", "cmdType:%d iread:%d offset:%ld datLen:%d Err!!!%s", t.cmdType, c.buffers.iread,
              static_cast<long>(t.offset), t.datLen, "\n");
    t.nErrCount++;
    fail_transfer(c);
}

// What the reads of one reply have met so far.
struct ReplyReads {
    std::vector<unsigned char> held;  // a copy of the last block reply stored, kept
    int heldAt = 0;                   // the read that found it
    bool refused = false;             // a reply refused
};

// After the read that followed a kept copy: true when the copy is to be taken now, because
// that read brought nothing and the copy need not wait (see hold_copy); otherwise the copy is
// held through the remaining reads.
bool take_copy_now(_tag_RootCycle_& c, const ReplyReads& r, int attempt) {
    if (r.held.empty() || attempt != r.heldAt + 1) {
        return false;
    }
    if (c.buffers.iread <= 0 && !hold_copy(c.link, r.heldAt)) {
        return true;
    }
    c.transfer.nHeld++;
    return false;
}

// Nothing but the kept copy came: the file holds the same bytes twice in a row. Held through
// the reads, it cost all of them after the one that followed it.
void take_held_copy(_tag_RootCycle_& c, const ReplyReads& r, int lastRead) {
    _tag_RootCycleBuffers_& b = c.buffers;
    memset(b.szBuf, 0, sizeof b.szBuf);
    memcpy(b.szBuf, r.held.data(), r.held.size());
    b.iread = static_cast<int>(r.held.size());
    if (lastRead > r.heldAt + 1) {
        c.transfer.llHeldMs += static_cast<int64_t>(lastRead - r.heldAt - 1) * c.setup.delay;
    }
    act_on_reply(c);
}

// Judges the read just made, the attempt-th. True when it ends the reads: the answer to the
// request, or a first read of 1 to 4 bytes, where the reply, if one is coming, is judged on its
// first part. A copy of the last block is kept (see hold_copy).
bool judge_and_act(_tag_RootCycle_& c, ReplyReads& r, int attempt) {
    const bool firstWithBytes = !r.refused && r.held.empty();
    const ReplyVerdict v = judge_read(c);
    if (v == REPLY_COPY && r.held.empty()) {
        c.transfer.nCopies++;
        r.held.assign(c.buffers.szBuf, c.buffers.szBuf + c.buffers.iread);
        r.heldAt = attempt;
        return false;
    }
    if (v == REPLY_TAKEN) {
        if (c.transfer.cmdType == CMD_DATA_BLOCK && !c.transfer.repeated) {
            note_block_read(c.link, attempt);
        }
        take_answer(c, !r.held.empty());
        return true;
    }
    if (v == REPLY_SHORT && firstWithBytes) {
        no_reply(c);
        return true;
    }
    r.refused = r.refused || v == REPLY_REFUSED;
    return false;
}

// The reads of one reply, at most five, `delay` apart. A read that finds the answer to the
// request ends them (after one more sleep of `delay` unless it was the fifth), and so does a
// first read of fewer than 5 bytes. A refused reply does not: the answer may still come, and
// it would otherwise arrive after the request has been sent again and be taken for the answer
// to the request after it. A copy of the last block (see hold_copy) is dropped when another
// answer comes, and taken when none does.
void receive_and_judge(_tag_RootCycle_& c) {
    ReplyReads r;
    int attempt = 1;
    for (;; ++attempt) {
        read_reply(c);
        if (judge_and_act(c, r, attempt)) {
            if (attempt < REPLY_READS) {
                sleep_delay(c);
            }
            return;
        }
        if (take_copy_now(c, r, attempt) || attempt == REPLY_READS) {
            break;
        }
        sleep_delay(c);
    }
    if (!r.held.empty()) {
        take_held_copy(c, r, attempt);
    } else if (!r.refused) {
        no_reply(c);
    }
}

// Close, the times: start and end into the record, and the speed when time has passed.
void record_times(_tag_RootCycle_& c, _tag_TestLogInfo_& info) {
    _tag_RootTransfer_& t = c.transfer;
    c.clock.now(t.timeEnd);
    format_time(t.timeStart, info.szTimeStart);
    format_time(t.timeEnd, info.szTimeEnd);
    const int64_t elapsed = to_ms(t.timeEnd) - to_ms(t.timeStart);
    if (elapsed > 0) {
        info.fSpeed = static_cast<float>(info.nDataSize) * 1000.0f / static_cast<float>(elapsed);
    } else {
        trace_log("RtLog",
                  "Err timeStart.tv_sec:%ld, timeStart.tv_usec:%ld,timeEnd.tv_sec:%ld, timeEnd.tv_usec:%ld !!!%s",
                  static_cast<long>(t.timeStart.tv_sec), static_cast<long>(t.timeStart.tv_usec),
                  static_cast<long>(t.timeEnd.tv_sec), static_cast<long>(t.timeEnd.tv_usec), "\n");
    }
}

// Close, the counts: the transfer's errors join the run's total, and the run counters are
// copied into the record.
void record_counts(_tag_RootCycle_& c, _tag_TestLogInfo_& info) {
    _tag_RootRunCounters_& run = c.counters;
    run.llFrameErr += c.transfer.nErrCount;
    info.nIndex = run.nIndex;
    info.nSucc = static_cast<int32_t>(run.nSuccCount);
    info.nFail = static_cast<int32_t>(run.nFailCount);
    info.llFrameTotal = run.llFrameTotal;
    info.llFrameErr = run.llFrameErr;
    info.nState = c.transfer.nErrCount == 0 ? 1 : 0;
}

// Replies that were copies of the last block stored, how many of them were held, and the time
// the held ones that were answers after all cost the transfer; once per transfer that met any.
void log_copies(const _tag_RootTransfer_& t) {
    if (t.nCopies > 0) {
        trace_log("RtLog", "Copies of the last block:%d held:%d cost:%ld ms !!!%s", t.nCopies, t.nHeld,
                  static_cast<long>(t.llHeldMs), "\n");
    }
}

// Close, what the metrics take from the transfer, once its record is filled.
_tag_TransferFacts_ transfer_facts(const _tag_RootTransfer_& t, const _tag_TestLogInfo_& info) {
    _tag_TransferFacts_ f;
    f.succeeded = t.succeeded;
    f.nErrCount = t.nErrCount;
    f.nBytes = t.offset;
    f.timeStart = t.timeStart;
    f.timeEnd = t.timeEnd;
    f.llFrameTotal = info.llFrameTotal;
    f.llFrameErr = info.llFrameErr;
    return f;
}

// Close: fills the result record of the transfer that has just ended and appends its line.
void close_transfer(_tag_RootCycle_& c) {
    _tag_TestLogInfo_& info = *c.setup.testLogInfo;
    info.nDataSize = static_cast<int32_t>(c.transfer.offset);
    record_times(c, info);
    record_counts(c, info);
    log_copies(c.transfer);
    const _tag_TransferFacts_ facts = transfer_facts(c.transfer, info);
    clear_transfer(c);  // its errors are counted: the next size query must not add them again
    info.nLogType = LOG_TYPE_TRANSFER;
    OutputTestLog(info, c.clock);
    // After the result line, so the metrics file is never ahead of the result log.
    if (c.setup.metrics != nullptr) {
        c.setup.metrics->Transfer(facts);
        c.setup.metrics->Publish();
    }
}

void active_tick(_tag_RootCycle_& c) {
    if (c.transfer.dwLen == 0) {
        begin_transfer(c);
    }
    build_request(c);
    send_request(c);
    receive_and_judge(c);
    if (c.transfer.nErrCount > ERR_LIMIT && c.nRunState == STATE_RUN) {
        fail_transfer(c);
    }
    if (c.nRunState == STATE_PAUSE) {
        close_transfer(c);
    }
}

void pause_tick(_tag_RootCycle_& c) {
    if (c.nPauseTicks > 0) {
        c.nPauseTicks--;
    }
    if (c.nPauseTicks == 0) {
        c.nRunState = STATE_RUN;
    }
}

}  // namespace

_tag_RootCycle_::~_tag_RootCycle_() {
    close_data_file(transfer);
}

void transfer_init(_tag_RootCycle_& c, Clora_corvex2_x& lora, int fd, int addr, int delay, int packetSize,
                   _tag_TestLogInfo_& testLogInfo) {
    c.setup.lora = &lora;
    c.setup.fd = fd;
    c.setup.addr = addr;
    c.setup.delay = delay;
    c.setup.packetSize = packetSize;
    c.setup.testLogInfo = &testLogInfo;
}

void transfer_tick(_tag_RootCycle_& c) {
    const int32_t nTickState = c.nRunState;
    if (nTickState == STATE_RUN) {
        active_tick(c);
    } else if (nTickState == STATE_PAUSE) {
        pause_tick(c);
    }
    c.clock.sleepUs(TICK_SLEEP_US);
}

void transfer_cycle(_tag_RootCycle_& c) {
    for (;;) {
        transfer_tick(c);
    }
}
