// The node responder's request service.
#include "NodeService.h"

#include <sys/types.h>

#include <climits>
#include <cstring>

#include "NodeMetrics.h"
#include "lora_corvex2_x.h"
#include "tqLog.h"

namespace {

const char kNl[] = "\n";
const int64_t kTurnPauseUs = 50000;  // 50 ms after every turn
const int kSizeReplyLen = FRAME_OVERHEAD + SIZE_REPLY_PAYLOAD;

// Why a request that failed its checks is refused. The checks run in order (LRC, command,
// length field), but a read of fewer than 5 bytes is a piece of a frame whichever check it
// failed, and one that holds more bytes than the frame its length field gives is two requests
// run together, or one with bytes after it.
NodeRefusal refusal_reason(const FrameCheck& check, int iread) {
    if (iread < FRAME_OVERHEAD) {
        return NODE_REFUSED_FRAME;
    }
    switch (check.status) {
    case FRAME_BAD_LRC:
        return NODE_REFUSED_CHECKSUM;
    case FRAME_UNKNOWN_CMD:
        return NODE_REFUSED_COMMAND;
    default:
        return iread > static_cast<int>(check.len) + FRAME_OVERHEAD ? NODE_REFUSED_FRAME : NODE_REFUSED_LENGTH;
    }
}

}  // namespace

CNodeService::CNodeService(Clora_corvex2_x& lora, int fd, int addr, const std::string& datFile,
                           const _tag_SysSeam_& sys)
    : m_lora(lora),
      m_sys(sys),
      m_fd(fd),
      m_addr(static_cast<unsigned char>(addr & 0xFF)),
      m_datFile(datFile),
      m_fp(nullptr),
      m_iFileSize(0),
      m_szBuf(),
      m_txBuf() {
    // The wait limit is set once, here, and never again. The wait lowers it by the time each
    // wait spent (as select() on Linux does), so the 2 s are one budget shared by all turns:
    // once it is used up, every later wait returns at once and the loop is paced by its 50 ms
    // pause alone, looking at the port once per turn. The service relies on this; keep it.
    m_waitLimit.tv_sec = 2;
    m_waitLimit.tv_usec = 0;
}

CNodeService::~CNodeService() {
    if (m_fp != nullptr) {
        fclose(m_fp);
    }
}

void CNodeService::Run() {
    for (;;) {
        Turn();
    }
}

NodeTurn CNodeService::Turn() {
    NodeTurn result = NODE_TURN_IDLE;
    // A descriptor the wait cannot watch counts as a failed wait (see vz_wait_readable).
    if (m_sys.waitReadable(m_fd, m_waitLimit) > 0) {
        memset(m_szBuf, 0, sizeof m_szBuf);
        const int iread = m_lora.Read(m_fd, m_szBuf, NODE_RX_BUF, 0);
        result = Dispatch(iread);
    }
    if (m_metrics != nullptr) {
        timeval now;
        m_sys.now(now);
        m_metrics->Turn(now);
    }
    m_sys.sleepUs(kTurnPauseUs);
    return result;
}

// A request that came in, served or refused, into the metrics.
void CNodeService::CountRequest(const FrameCheck& check, int iread) {
    timeval now;
    m_sys.now(now);
    if (check.status == FRAME_OK) {
        m_metrics->Request(check.cmd, now);
    } else {
        m_metrics->Refused(refusal_reason(check, iread), now);
    }
}

NodeTurn CNodeService::Dispatch(int iread) {
    const FrameCheck check = frame_check_request(m_szBuf, iread);
    if (m_metrics != nullptr && check.status != FRAME_EMPTY) {
        CountRequest(check, iread);
    }
    switch (check.status) {
    case FRAME_EMPTY:
        trace_log("RtLog", "err iread:%d!!!%s", iread, kNl);
        return NODE_TURN_NO_DATA;
    case FRAME_BAD_LRC:
        trace_log("RtLog", "Err lrc:%02X,szBuf[iread-1]:%02X !!!%s", check.lrc, check.last, kNl);
        return NODE_TURN_REJECTED;
    case FRAME_UNKNOWN_CMD:
        trace_log("RtLog", "unKnow flag:%02X !!!%s", check.cmd, kNl);
        return NODE_TURN_REJECTED;
    case FRAME_BAD_LEN:
        trace_log("RtLog", "Err len:%d iread:%d !!!%s", check.len, iread, kNl);
        return NODE_TURN_REJECTED;
    case FRAME_OK:
        break;
    }
    if (check.cmd == CMD_START_QUEST) {
        ServeSizeQuery();
    } else if (check.cmd == CMD_DATA_BLOCK) {
        ServeBlock(frame_block_offset(m_szBuf), frame_block_datlen(m_szBuf));
    } else {
        ServeEnd();
    }
    return NODE_TURN_SERVED;
}

void CNodeService::ServeSizeQuery() {
    trace_log("RtLog", "*******Recv Quest ******!!!%s", kNl);
    if (m_fp == nullptr && !OpenDatFile()) {
        return;
    }
    if (MeasureFile() == -1) {
        return;
    }
    memset(m_txBuf, 0, sizeof m_txBuf);
    const int len = frame_size_reply(m_txBuf, m_addr, static_cast<uint32_t>(m_iFileSize));
    const int iwrite = WriteReply(len);
    trace_log("RtLog", "All Data size  iFileSize=%d Byte!!!%s", m_iFileSize, kNl);
    if (iwrite != kSizeReplyLen) {
        trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, kNl);
    }
}

void CNodeService::ServeBlock(uint32_t offset, uint16_t packSize) {
    if (m_fp == nullptr) {
        OpenDatFile();
    }
    if (m_fp != nullptr) {
        MeasureFile();
    }
    if (packSize > FRAME_MAX_BLOCK) {
        trace_log("RtLog", "Err packSize=%d !!!%s", packSize, kNl);
        packSize = FRAME_MAX_BLOCK;
    }
    // Sizes compare in unsigned 32-bit arithmetic: a failed measurement (-1) is then the
    // largest size, and an empty file never reaches the end-of-file line below.
    const uint32_t fileSize = static_cast<uint32_t>(m_iFileSize);
    if (offset < fileSize && fileSize < offset + packSize) {
        trace_log("RtLog", "Err offset=%ld !!!%s", static_cast<long>(offset), kNl);
        packSize = static_cast<uint16_t>(fileSize - offset);
    }
    if (m_fp == nullptr) {
        trace_log("RtLog", "err fp==NULL!!!%s", kNl);
        return;
    }
    memset(m_txBuf, 0, sizeof m_txBuf);
    const int iBlock_r = ReadBlock(offset, packSize);
    if (iBlock_r != packSize) {
        trace_log("RtLog", "Err iBlock_r=%d !!!%s", iBlock_r, kNl);
    }
    const int len = frame_block_reply_seal(m_txBuf, m_addr, packSize);
    const int iwrite = WriteReply(len);
    if (iwrite == len && m_metrics != nullptr) {
        m_metrics->Served(packSize);
    }
    if (iwrite != len) {
        trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, kNl);
    } else if (static_cast<uint32_t>(offset + packSize) >= fileSize - 1u) {
        trace_log("RtLog", "iFileSize:%d offset:%d packSize:%d!!!%s", m_iFileSize, static_cast<int>(offset),
                  static_cast<int>(packSize), kNl);
    }
}

void CNodeService::ServeEnd() {
    memset(m_txBuf, 0, sizeof m_txBuf);
    const int len = frame_end_reply(m_txBuf, m_addr, static_cast<uint32_t>(m_iFileSize));
    const int iwrite = WriteReply(len);
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
    if (iwrite != kSizeReplyLen) {
        trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, kNl);
    }
    trace_log("RtLog", "**********Data Sends End**********%s", kNl);
}

bool CNodeService::OpenDatFile() {
    m_fp = fopen(m_datFile.c_str(), "rb");
    if (m_fp == nullptr) {
        trace_log("RtLog", "Err Open %s!!!%s", m_datFile.c_str(), kNl);
        return false;
    }
    return true;
}

// Measures the open data file by seeking to its end; the result is kept in m_iFileSize.
// Positions are 64-bit (fseeko/ftello), so a large file is never mistaken for a small one
// on a 32-bit system; a file of 2 GiB or more does not fit the size the replies carry and
// counts as a failed measurement (-1), like a seek that fails.
int CNodeService::MeasureFile() {
    off_t end = -1;
    if (fseeko(m_fp, 0, SEEK_END) == 0) {
        end = ftello(m_fp);
    }
    if (end < 0 || end > INT_MAX) {
        m_iFileSize = -1;
        trace_log("RtLog", "Err iFileSize!!!%s", kNl);
    } else {
        m_iFileSize = static_cast<int>(end);
    }
    return m_iFileSize;
}

// Reads packSize bytes at offset into the reply, from byte 4 on. Returns the bytes read;
// the rest of the block stays zero. A failed seek reads nothing, so no bytes from another
// place of the file are ever served as the block.
int CNodeService::ReadBlock(uint32_t offset, uint16_t packSize) {
    if (fseeko(m_fp, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return 0;
    }
    return static_cast<int>(fread(m_txBuf + FRAME_HEAD_LEN, 1, packSize, m_fp));
}

int CNodeService::WriteReply(int len) {
    return m_lora.Write(m_fd, m_txBuf, len, 0);
}
