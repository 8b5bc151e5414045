// Transfer cycle of the root tester. Each active tick builds one request, sends it, collects
// the reply, judges it, acts on it and closes the transfer when it has ended.
#include "TransferCycle.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "lora_corvex2_x.h"
#include "tqLog.h"
#include "tqStartup.h"

namespace {

void sleep_delay(_tag_RootCycle_& c) {
    c.clock.sleepUs(static_cast<int64_t>(c.delay) * 1000);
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

unsigned char request_cmd(const _tag_RootCycle_& c) {
    return c.szSend[1];
}

void end_transfer(_tag_RootCycle_& c) {
    c.nRunState = STATE_PAUSE;
    c.nPauseTicks = PAUSE_TICKS;
}

void fail_transfer(_tag_RootCycle_& c) {
    c.nFailCount++;
    end_transfer(c);
}

void close_data_file(_tag_RootCycle_& c) {
    if (c.fpData != nullptr) {
        fclose(c.fpData);
        c.fpData = nullptr;
    }
}

std::string parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Opens the data file empty, creating its directory when missing.
bool open_data_file(_tag_RootCycle_& c) {
    c.fpData = fopen(c.dataPath.c_str(), "wb");
    if (c.fpData == nullptr) {
        const std::string dir = parent_dir(c.dataPath);
        if (!dir.empty()) {
            vz_make_dirs(dir);
        }
        c.fpData = fopen(c.dataPath.c_str(), "wb");
    }
    if (c.fpData == nullptr) {
        const int err = errno;
        trace_log("RtLog", "Err fopen:%s %s !!!%s", c.dataPath.c_str(), strerror(err), "\n");
        return false;
    }
    return true;
}

// Build: a size query when no size is known (a new transfer begins), an end request once the
// whole file is stored, a block request otherwise.
void build_request(_tag_RootCycle_& c) {
    memset(c.szSend, 0, sizeof c.szSend);
    const unsigned char addr = static_cast<unsigned char>(c.addr & 0xFF);
    if (c.dwLen == 0) {
        c.iSendLen = frame_size_query(c.szSend, addr);
        // A size query sent again after a refused reply begins a new transfer: the errors of
        // the one it replaces, which writes no line, still count in the run's error total.
        c.testLogInfo->llFrameErr += c.nErrCount;
        c.nErrCount = 0;
        c.testLogInfo->nIndex++;
        c.clock.now(c.timeStart);
        c.datLen = 0;
    } else if (c.offset >= c.dwLen) {
        c.iSendLen = frame_end_request(c.szSend, addr);
    } else {
        const uint32_t remain = c.dwLen - c.offset;
        const uint32_t want = static_cast<uint32_t>(c.packetSize) < remain ? static_cast<uint32_t>(c.packetSize) : remain;
        c.datLen = static_cast<uint16_t>(want);
        c.iSendLen = frame_block_request(c.szSend, addr, c.offset, c.datLen);
    }
}

void send_request(_tag_RootCycle_& c) {
    const int iwrite = c.lora->Write(c.fd, c.szSend, c.iSendLen, 0);
    if (iwrite != c.iSendLen) {
        trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, "\n");
    }
    sleep_delay(c);
}

void act_size_reply(_tag_RootCycle_& c) {
    c.dwLen = frame_size_value(c.szBuf);
    if (c.dwLen == 0) {
        return;
    }
    close_data_file(c);
    c.iLastBlockLen = 0;
    if (!open_data_file(c)) {
        c.nErrCount++;
        fail_transfer(c);
        return;
    }
    trace_log("RtLog", "Start Quest Data Size=%d Byte!!!%s", static_cast<int>(c.dwLen), "\n");
}

// Stores a block that has passed refuse_block; remembers its reply to know a copy of it.
void act_block_reply(_tag_RootCycle_& c, uint16_t lenTmp) {
    const size_t iBlock_w = fwrite(c.szBuf + FRAME_HEAD_LEN, lenTmp, 1, c.fpData);
    if (iBlock_w != 1) {
        trace_log("RtLog", "Err iBlock_w=%d !!!%s", static_cast<int>(iBlock_w), "\n");
    }
    c.offset += lenTmp;
    fflush(c.fpData);
    memcpy(c.szLastBlock, c.szBuf, static_cast<size_t>(c.iread));
    c.iLastBlockLen = c.iread;
    if (c.offset >= c.dwLen) {
        trace_log("RtLog", "Get offset=%d Data Size=%d Byte!!!%s", static_cast<int>(c.offset),
                  static_cast<int>(c.dwLen), "\n");
    }
}

void act_end_reply(_tag_RootCycle_& c) {
    c.nSuccCount++;
    trace_log("RtLog", "End Quest !!!%s", "\n");
    end_transfer(c);
}

// Acts on the reply in szBuf, which has been taken as the answer to the request just sent.
void act_on_reply(_tag_RootCycle_& c) {
    const FrameCheck chk = frame_check_reply(c.szBuf, c.iread);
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
bool refuse_block(_tag_RootCycle_& c, uint16_t lenTmp) {
    if (c.fpData == nullptr) {
        trace_log("RtLog", "Err fp==NULL !!!%s", "\n");
        return true;
    }
    if (lenTmp == 0) {
        trace_log("RtLog", "Err empty block offset=%ld datLen=%d !!!%s", static_cast<long>(c.offset), c.datLen, "\n");
        return true;
    }
    if (lenTmp > c.datLen) {
        trace_log("RtLog", "Err lenTmp=%d beyond datLen=%d offset=%ld, nothing stored !!!%s", lenTmp, c.datLen,
                  static_cast<long>(c.offset), "\n");
        return true;
    }
    return false;
}

// Logs why a reply of 5 bytes or more is refused; false when it answers the request just sent.
// The bytes read must be exactly one correct frame of a known command whose length field fits,
// and its command must be the request's: a reply to another request is a duplicate or a late
// answer to an earlier request.
bool refuse_reply(_tag_RootCycle_& c, const FrameCheck& chk) {
    switch (chk.status) {
    case FRAME_BAD_LRC:
        trace_log("RtLog", "Err lrc:%02X,szBuf[iread-1]:%02X offset=%ld datLen=%d cmdType:%d iread:%d !!!%s", chk.lrc,
                  chk.last, static_cast<long>(c.offset), c.datLen, request_cmd(c), c.iread, "\n");
        return true;
    case FRAME_UNKNOWN_CMD:
        trace_log("RtLog", "unKnow flag:%02X !!!%s", chk.cmd, "\n");
        return true;
    case FRAME_BAD_LEN:
        trace_log("RtLog", "Err lenTmp:%d iread:%d cmdType:%d offset=%ld datLen=%d !!!%s", chk.len, c.iread, chk.cmd,
                  static_cast<long>(c.offset), c.datLen, "\n");
        return true;
    default:
        break;
    }
    if (chk.cmd != request_cmd(c)) {
        trace_log("RtLog", "Err unexpected reply cmdType:%d to cmdType:%d offset=%ld datLen=%d iread:%d !!!%s", chk.cmd,
                  request_cmd(c), static_cast<long>(c.offset), c.datLen, c.iread, "\n");
        return true;
    }
    return chk.cmd == CMD_DATA_BLOCK && refuse_block(c, chk.len);
}

// What one read brought.
enum ReplyVerdict {
    REPLY_NOTHING,  // no byte
    REPLY_SHORT,    // 1 to 4 bytes: no reply
    REPLY_REFUSED,  // a reply that is damaged or answers another request: one error
    REPLY_HELD,     // a copy of the last block reply stored: a duplicate, or the same bytes again
    REPLY_TAKEN,    // the answer to the request just sent
};

bool same_as_last_block(const _tag_RootCycle_& c) {
    return c.iLastBlockLen > 0 && c.iread == c.iLastBlockLen &&
           memcmp(c.szBuf, c.szLastBlock, static_cast<size_t>(c.iread)) == 0;
}

ReplyVerdict judge_read(_tag_RootCycle_& c) {
    if (c.iread <= 0) {
        return REPLY_NOTHING;
    }
    const FrameCheck chk = frame_check_reply(c.szBuf, c.iread);
    if (c.iread < FRAME_OVERHEAD || chk.status == FRAME_EMPTY) {
        return REPLY_SHORT;
    }
    c.testLogInfo->llFrameTotal++;
    if (refuse_reply(c, chk)) {
        c.nErrCount++;
        return REPLY_REFUSED;
    }
    return chk.cmd == CMD_DATA_BLOCK && same_as_last_block(c) ? REPLY_HELD : REPLY_TAKEN;
}

// The reads of one reply, at most five, `delay` apart. A read that finds the answer to the
// request ends them (after one more sleep of `delay` unless it was the fifth). A refused reply
// does not: the answer may still come, and it would otherwise arrive after the request has
// been sent again and be taken for the answer to the request after it. A copy of the last
// block stored is held: a duplicate of that block's reply, unless nothing else comes, in which
// case the file holds the same bytes twice in a row and the copy is the answer.
void receive_and_judge(_tag_RootCycle_& c) {
    std::vector<unsigned char> held;
    int shortRead = 0;
    bool refused = false;
    for (int attempt = 1;; ++attempt) {
        memset(c.szBuf, 0, sizeof c.szBuf);
        c.iread = c.lora->Read(c.fd, c.szBuf, ROOT_RX_BUF, 0);
        const ReplyVerdict v = judge_read(c);
        if (v == REPLY_TAKEN) {
            if (!held.empty()) {
                trace_log("RtLog", "Err stale block offset=%ld datLen=%d: a copy of the last one, dropped !!!%s",
                          static_cast<long>(c.offset), c.datLen, "\n");
                c.nErrCount++;
            }
            act_on_reply(c);
            if (attempt < REPLY_READS) {
                sleep_delay(c);
            }
            return;
        }
        if (v == REPLY_HELD && held.empty()) {
            held.assign(c.szBuf, c.szBuf + c.iread);
        }
        refused = refused || v == REPLY_REFUSED;
        shortRead = v == REPLY_SHORT ? c.iread : shortRead;
        if (attempt == REPLY_READS) {
            break;
        }
        sleep_delay(c);
    }
    if (!held.empty()) {
        memset(c.szBuf, 0, sizeof c.szBuf);
        memcpy(c.szBuf, held.data(), held.size());
        c.iread = static_cast<int>(held.size());
        act_on_reply(c);
    } else if (!refused) {
        c.iread = shortRead > 0 ? shortRead : c.iread;
        trace_log("RtLog", "cmdType:%d iread:%d offset:%ld datLen:%d Err!!!%s", request_cmd(c), c.iread,
                  static_cast<long>(c.offset), c.datLen, "\n");
        c.nErrCount++;
        fail_transfer(c);
    }
}

// Close: fills the result record of the transfer that has just ended and appends its line.
void close_transfer(_tag_RootCycle_& c) {
    _tag_TestLogInfo_& info = *c.testLogInfo;
    c.clock.now(c.timeEnd);
    info.nSucc = static_cast<int32_t>(c.nSuccCount);
    info.nFail = static_cast<int32_t>(c.nFailCount);
    info.nDataSize = static_cast<int32_t>(c.offset);
    format_time(c.timeStart, info.szTimeStart);
    format_time(c.timeEnd, info.szTimeEnd);
    const int64_t elapsed = to_ms(c.timeEnd) - to_ms(c.timeStart);
    if (elapsed > 0) {
        info.fSpeed = static_cast<float>(info.nDataSize) * 1000.0f / static_cast<float>(elapsed);
    } else {
        trace_log("RtLog",
                  "Err timeStart.tv_sec:%ld, timeStart.tv_usec:%ld,timeEnd.tv_sec:%ld, timeEnd.tv_usec:%ld !!!%s",
                  static_cast<long>(c.timeStart.tv_sec), static_cast<long>(c.timeStart.tv_usec),
                  static_cast<long>(c.timeEnd.tv_sec), static_cast<long>(c.timeEnd.tv_usec), "\n");
    }
    info.nState = c.nErrCount == 0 ? 1 : 0;
    info.llFrameErr += c.nErrCount;
    c.nErrCount = 0;  // counted: the next size query must not add them again
    c.dwLen = 0;
    c.offset = 0;
    close_data_file(c);
    info.nLogType = LOG_TYPE_TRANSFER;
    OutputTestLog(info, c.clock);
}

void active_tick(_tag_RootCycle_& c) {
    build_request(c);
    send_request(c);
    receive_and_judge(c);
    if (c.nErrCount > ERR_LIMIT && c.nRunState == STATE_RUN) {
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
    close_data_file(*this);
}

void transfer_init(_tag_RootCycle_& c, Clora_corvex2_x& lora, int fd, int addr, int delay, int packetSize,
                   _tag_TestLogInfo_& testLogInfo) {
    c.lora = &lora;
    c.fd = fd;
    c.addr = addr;
    c.delay = delay;
    c.packetSize = packetSize;
    c.testLogInfo = &testLogInfo;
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
