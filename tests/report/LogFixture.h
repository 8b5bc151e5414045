// Small result logs for the report tests. Their lines come from the root tester's own line
// composition, with the shell's date given, so that the tests read what the root writes.
#ifndef TESTS_REPORT_LOGFIXTURE_H
#define TESTS_REPORT_LOGFIXTURE_H

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ResultLog.h"
#include "TestLogLine.h"

namespace vzfix {

// Start line with the shell's date "YYYY-MM-DD,HH:MM:SS".
inline std::string StartLine(const char* dateTime) {
    _tag_TestLogInfo_ info;
    std::memset(&info, 0, sizeof info);
    info.nLogType = LOG_TYPE_START;
    return TestLogLine(info, dateTime);
}

// One transfer as the root records it; the running counters are given as they stand
// after the transfer, the shares are computed from them.
struct Xfer {
    unsigned index;
    bool succ;
    int size;
    int nSucc;
    int nFail;
    const char* start;   // "YYYY-MM-DD HH:MM:SS.mmm"
    const char* end;
    double speed;
    long long frames;
    long long frameErr;
};

// The root's result record after the transfer.
inline _tag_TestLogInfo_ Record(const Xfer& x) {
    _tag_TestLogInfo_ info;
    std::memset(&info, 0, sizeof info);
    info.nLogType = LOG_TYPE_TRANSFER;
    std::snprintf(info.szTimeStart, sizeof info.szTimeStart, "%s", x.start);
    std::snprintf(info.szTimeEnd, sizeof info.szTimeEnd, "%s", x.end);
    info.nState = x.succ ? 1 : 0;
    info.nIndex = x.index;
    info.nSucc = x.nSucc;
    info.nFail = x.nFail;
    info.nDataSize = x.size;
    info.fSpeed = static_cast<float>(x.speed);
    info.llFrameTotal = x.frames;
    info.llFrameErr = x.frameErr;
    return info;
}

// The shell's date is the transfer's end without its milliseconds.
inline std::string TransferLine(const Xfer& x) {
    const std::string logTime = std::string(x.end).substr(0, 10) + "," + std::string(x.end).substr(11, 8);
    return TestLogLine(Record(x), logTime);
}

// Joins lines, each ended by `eol`.
inline std::string Join(const std::vector<std::string>& lines, const char* eol = "\r\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + eol;
    }
    return text;
}

inline vzreport::ResultLog Read(const std::string& text) {
    std::istringstream in(text);
    return vzreport::ReadResultLog(in);
}

// Line `index` of a run in which every transfer succeeded, with its CR LF: without errors,
// or (retried) after two errors, which makes its state Error while Succ(n) still rises.
inline std::string SuccessLine(unsigned index, bool retried = false) {
    return TransferLine({index, !retried, 1000, static_cast<int>(index), 0, "2022-12-09 10:00:01.000",
                         "2022-12-09 10:00:31.000", 33.333, 5LL * index, retried ? 2 : 0}) +
           "\r\n";
}

// A run of four transfers: Succ, Error (no reply), Succ, Succ; the third one with 40 B/s.
inline std::vector<std::string> NormalRun() {
    return {
        StartLine("2022-12-09,10:15:02"),
        TransferLine({1, true, 1000, 1, 0, "2022-12-09 10:15:05.120", "2022-12-09 10:15:35.120", 33.333, 5, 0}),
        TransferLine({2, false, 0, 1, 1, "2022-12-09 10:16:05.200", "2022-12-09 10:16:06.400", 33.333, 5, 1}),
        TransferLine({3, true, 1000, 2, 1, "2022-12-09 10:16:36.500", "2022-12-09 10:17:01.500", 40.0, 10, 1}),
        TransferLine({4, true, 1000, 3, 1, "2022-12-09 10:17:31.600", "2022-12-09 10:18:01.600", 33.333, 15, 1}),
    };
}

}  // namespace vzfix

#endif
