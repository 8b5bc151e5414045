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
class CRootMetrics;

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

// What the cycle is given at start and never changes.
struct _tag_RootCycleSetup_ {
    Clora_corvex2_x* lora = nullptr;
    int fd = -1;
    int addr = 1;            // low 8 bits go into every request
    int delay = 100;         // milliseconds
    int packetSize = 256;    // 1 to 65535
    _tag_TestLogInfo_* testLogInfo = nullptr;  // the run's result record, written when a transfer closes
    std::string dataPath = "./tmp/vedazazur.dat";
    CRootMetrics* metrics = nullptr;  // counts every closed transfer and publishes it; none: no metrics
};

// Counters of the whole run: kept here only, copied into the result record when a transfer
// is closed.
struct _tag_RootRunCounters_ {
    uint32_t nIndex = 0;       // transfers begun (size queries sent)
    int64_t nSuccCount = 0;    // transfers ended by an end reply
    int64_t nFailCount = 0;    // failed transfers
    int64_t llFrameTotal = 0;  // replies of 5 bytes or more
    int64_t llFrameErr = 0;    // errors of the transfers begun before the current one, and of those closed
};

// What the link has shown in this run, for judging a reply that is a copy of the last block
// reply stored: the answer when the file repeats itself, or a duplicate of that reply.
struct _tag_RootLinkSeen_ {
    bool staleFrame = false;  // a reply to another request than the one just sent has come
    int blockRead = 0;        // latest read (1 to 5) that found the answer to a block request
                              // sent for the first time; 0: none yet
};

// State of the transfer under way; begin_transfer() resets it when the size query goes out.
struct _tag_RootTransfer_ {
    uint32_t dwLen = 0;      // size of the file being fetched; 0: no size yet
    uint32_t offset = 0;     // bytes received and stored so far
    uint16_t datLen = 0;     // block length asked for last
    unsigned char cmdType = 0;  // command of the request just sent
    bool repeated = false;   // it is the block request sent before, sent again
    uint32_t askedOffset = 0;  // offset of the last block request
    FILE* fpData = nullptr;
    int64_t nErrCount = 0;   // errors in this transfer
    bool succeeded = false;  // an end reply has ended it
    int nCopies = 0;         // replies that were copies of the last block reply stored
    int nHeld = 0;           // of those, copies held through the reads for another answer
    int64_t llHeldMs = 0;    // time the held copies that were answers after all cost
    struct timeval timeStart = {0, 0};
    struct timeval timeEnd = {0, 0};
};

// The frames going out and coming in.
struct _tag_RootCycleBuffers_ {
    unsigned char szSend[ROOT_TX_BUF] = {0};
    int iSendLen = 0;
    unsigned char szBuf[ROOT_RX_BUF] = {0};
    int iread = 0;
    unsigned char szLastBlock[ROOT_RX_BUF] = {0};  // the last block reply stored in this transfer
    int iLastBlockLen = 0;                         // its length; 0: none yet
};

// The cycle, held by main for the whole run.
struct _tag_RootCycle_ {
    _tag_RootCycleSetup_ setup;
    _tag_SysSeam_ clock;  // sleeps, reads the wall clock, runs the result log's shell
    int32_t nRunState = STATE_RUN;
    int32_t nPauseTicks = 0;
    _tag_RootRunCounters_ counters;
    _tag_RootLinkSeen_ link;
    _tag_RootTransfer_ transfer;
    _tag_RootCycleBuffers_ buffers;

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
