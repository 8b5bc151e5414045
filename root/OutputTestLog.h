// Result log of the root tester: one start line per run and one line per finished transfer,
// appended to the file named by `testLogFile` through the shell's printf and date.
#ifndef ROOT_OUTPUTTESTLOG_H
#define ROOT_OUTPUTTESTLOG_H

#include <cstdint>
#include <string>

#include "tqSeam.h"

enum {
    LOG_TYPE_START = 0,     // start line of a run
    LOG_TYPE_TRANSFER = 1,  // line of a finished transfer
};

// The run's one result record: cleared at start-up, then only added to by the transfer cycle.
struct _tag_TestLogInfo_ {
    int32_t nLogType;       // LOG_TYPE_START or LOG_TYPE_TRANSFER
    char szTimeStart[64];   // "%Y-%m-%d %H:%M:%S.mmm", local time the transfer began
    char szTimeEnd[64];     // same form, local time the transfer ended
    int32_t nState;         // 1: the transfer ended without any error
    uint32_t nIndex;        // transfers begun so far (size queries sent)
    int32_t nSucc;          // transfers ended by an end reply so far
    int32_t nFail;          // failed transfers so far
    int32_t nDataSize;      // bytes received and stored in the transfer just ended
    float fSpeed;           // its throughput, bytes per second
    int64_t llFrameTotal;   // replies of 5 bytes or more so far
    int64_t llFrameErr;     // sum of the error counts of the transfers ended so far
};

// Path of the result log; <home>/logVedaZazur.txt, set by main at start-up.
extern std::string testLogFile;

// Appends the line the record's nLogType asks for through the shell `sys` runs, and waits for
// it. Always returns 0.
int OutputTestLog(const _tag_TestLogInfo_& testLogInfo, const _tag_SysSeam_& sys = vz_system_seam());

#endif
