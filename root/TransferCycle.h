// The root tester's transfer cycle: a tick every 50 ms that fetches the node's data file
// block by block over the radio link and logs each finished transfer.
#ifndef ROOT_TRANSFERCYCLE_H
#define ROOT_TRANSFERCYCLE_H

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "OutputTestLog.h"
#include "frame.h"
#include "tqSeam.h"

class Clora_corvex2_x;

enum {
    STATE_RUN = 0,       // a request goes out in every tick
    STATE_PAUSE = 1001,  // quiet period between transfers
};

enum {
    ERR_LIMIT = 1199,    // a transfer whose error count exceeds this is abandoned
    PAUSE_TICKS = 600,   // ticks between two transfers
    REPLY_READS = 5,     // reads of one reply, `delay` apart
};

const int64_t TICK_SLEEP_US = 50000;

// Settings and state of the cycle, held by main for the whole run.
struct _tag_RootCycle_ {
    // Given at start.
    Clora_corvex2_x* lora = nullptr;
    int fd = -1;
    int addr = 1;
    int delay = 100;         // milliseconds
    int packetSize = 256;    // 1 to 65535
    _tag_TestLogInfo_* testLogInfo = nullptr;
    _tag_SysSeam_ clock;     // sleeps, reads the wall clock, runs the result log's shell
    std::string dataPath = "./tmp/vedazazur.dat";

    // State.
    int32_t nRunState = STATE_RUN;
    int32_t nPauseTicks = 0;
    uint32_t dwLen = 0;      // size of the file being fetched; 0: no size yet
    uint32_t offset = 0;     // bytes received and stored so far
    uint16_t datLen = 0;     // block length asked for last
    FILE* fpData = nullptr;
    int64_t nErrCount = 0;
    int64_t nSuccCount = 0;
    int64_t nFailCount = 0;
    struct timeval timeStart = {0, 0};
    struct timeval timeEnd = {0, 0};
    unsigned char szSend[ROOT_TX_BUF] = {0};
    int iSendLen = 0;
    unsigned char szBuf[ROOT_RX_BUF] = {0};
    int iread = 0;
    unsigned char szLastBlock[ROOT_RX_BUF] = {0};  // the last block reply stored in this transfer
    int iLastBlockLen = 0;                         // its length; 0: none yet

    _tag_RootCycle_() = default;
    _tag_RootCycle_(const _tag_RootCycle_&) = delete;
    _tag_RootCycle_& operator=(const _tag_RootCycle_&) = delete;
    ~_tag_RootCycle_();
};

// Prepares the cycle for the open port; the clock is left as it is (the system's unless set).
void transfer_init(_tag_RootCycle_& c, Clora_corvex2_x& lora, int fd, int addr, int delay, int packetSize,
                   _tag_TestLogInfo_& testLogInfo);

// One tick: the active part in STATE_RUN, the count-down in STATE_PAUSE, then the 50 ms sleep.
void transfer_tick(_tag_RootCycle_& c);

// Runs ticks for ever.
[[noreturn]] void transfer_cycle(_tag_RootCycle_& c);

#endif
