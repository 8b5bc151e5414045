// Module configuration exchange: reads the module's block ("ATCB..FF\r" requests), then
// writes the block loaded from the configuration file in three chunks ("ATCM..\r", "ATOK\r").
#include "lora_corvex2_x.h"
#include "lora_line.h"

#include "BufHelper.h"
#include "tqLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

enum {
    REPLY_CAPACITY = 1024,  // bytes collected per reply
    CHUNK_SIZE = 40,        // data bytes per write request
    REQUEST_SIZE = 6 + 2 * CHUNK_SIZE + 1 + 1,
};

// One write system call, started again only when a signal interrupted it before any byte went.
ssize_t write_request(int fd, const char* request, size_t len) {
    ssize_t n;
    do {
        n = write(fd, request, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Builds "ATCM", two hex digits of the offset, 2k hex digits of the chunk and a carriage
// return; returns the request length.
int build_write_request(char* szCmd, int offset, const unsigned char* chunk, int k) {
    szCmd[0] = 'A';
    szCmd[1] = 'T';
    szCmd[2] = 'C';
    szCmd[3] = 'M';
    szCmd[4] = CBufHelper::hex2asciiHigh(static_cast<unsigned char>(offset));
    szCmd[5] = CBufHelper::hex2asciiLow(static_cast<unsigned char>(offset));
    int n = CBufHelper::HexStr2AsciiStr(szCmd + 6, reinterpret_cast<const char*>(chunk), k, 0);
    szCmd[6 + n] = '\r';
    szCmd[7 + n] = '\0';
    return 7 + n;
}

}  // namespace

// The module answers a request within this pause; its reply is collected after it.
void Clora_corvex2_x::exchangePause() {
    m_sys.sleepUs(static_cast<int64_t>(LORA_EXCHANGE_PAUSE_MS) * 1000);
}

int Clora_corvex2_x::initLora(std::string file) {
    if (m_fd < 0) {
        trace_log("RtLog", "m_fd:%d Err!!!%s", m_fd, "\n");
        return -1;
    }
    if (loadCfgini(file) < 0) {
        return -1;
    }
    tcflush(m_fd, TCIOFLUSH);
    if (readPhase() < 0) {
        return -1;
    }
    tcflush(m_fd, TCIOFLUSH);
    writePhase();
    return 0;
}

// Reads the module's block until replies have counted 118 bytes; -1 at the first reply that
// is missing, too short or not an "ATCB" reply.
int Clora_corvex2_x::readPhase() {
    // One spare byte keeps a full reply terminated; the decode buffer takes one byte per
    // field of the longest possible data part plus the terminating NUL.
    unsigned char szBuf[REPLY_CAPACITY + 1];
    char szHex[REPLY_CAPACITY + 2];
    char szCmd[16];
    int offset = 0;
    do {
        snprintf(szCmd, sizeof szCmd, "ATCB%02XFF\r", static_cast<unsigned>(offset));
        (void)write_request(m_fd, szCmd, 9);
        exchangePause();
        memset(szBuf, 0, sizeof szBuf);
        int iread = Read(m_fd, szBuf, REPLY_CAPACITY, 0);
        if (iread <= 7 || memcmp(szBuf, "ATCB", 4) != 0) {
            trace_log("RtLog", "iread:%d Err!!!%s", iread, "\n");
            return -1;
        }
        memset(szHex, 0, sizeof szHex);
        const int dataLen = iread > 10 ? iread - 10 : 0;
        offset += CBufHelper::AsciiStr2HexStr(szHex, reinterpret_cast<const char*>(szBuf) + 8, dataLen);
    } while (offset < LORA_CFG_BLOCK_SIZE);
    return 0;
}

// Writes the block in chunks of 40 bytes (40, 40, 38); failures are logged, not retried.
void Clora_corvex2_x::writePhase() {
    unsigned char block[LORA_CFG_BLOCK_SIZE];
    memcpy(block, m_cfgBlock, sizeof block);
    unsigned char szBuf[REPLY_CAPACITY + 1];
    char szCmd[REQUEST_SIZE];
    int offset = 0;
    int chunk = CHUNK_SIZE;
    do {
        if (offset + chunk > LORA_CFG_BLOCK_SIZE) {
            chunk = LORA_CFG_BLOCK_SIZE - offset;
        }
        const int len = build_write_request(szCmd, offset, block + offset, chunk);
        offset += chunk;
        const int iwrite = static_cast<int>(write_request(m_fd, szCmd, static_cast<size_t>(len)));
        if (iwrite != len) {
            trace_log("RtLog", "err iwrite:%d!!!%s", iwrite, "\n");
        }
        exchangePause();
        memset(szBuf, 0, sizeof szBuf);
        int iread = Read(m_fd, szBuf, REPLY_CAPACITY, 0);
        if (iread <= 3) {
            trace_log("RtLog", "iread:%d Err!!!%s", iread, "\n");
        } else if (strcmp(reinterpret_cast<const char*>(szBuf), "ATOK\r") != 0) {
            trace_log("RtLog", "err dat:%s !!!%s", reinterpret_cast<const char*>(szBuf), "\n");
        }
    } while (offset < LORA_CFG_BLOCK_SIZE);
}
