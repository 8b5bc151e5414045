// Small result logs for the report tests, written the way the root tester writes them.
#ifndef TESTS_REPORT_LOGFIXTURE_H
#define TESTS_REPORT_LOGFIXTURE_H

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ResultLog.h"

namespace vzfix {

inline std::string StartLine(const char* dateTime) {
    return std::string("~~~~~~~~~~~=[Start Test][") + dateTime + "]~~~~~~~~~~";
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

inline std::string TransferLine(const Xfer& x) {
    const double succShare = static_cast<double>(static_cast<float>(x.nSucc)) * 100.0 / x.index;
    const double failShare = static_cast<double>(static_cast<float>(x.nFail)) * 100.0 / x.index;
    const std::string logTime = std::string(x.end).substr(0, 10) + "," + std::string(x.end).substr(11, 8);
    char text[512];
    std::snprintf(text, sizeof text,
                  "%u=[log][%s][state:%s][DataSize:%d][Succ(%d)/%.2f%%,Fail(%d)/%.2f%%][time:(%s-%s),"
                  "Speed:%.3f Bps][frame:total(%lld),err(%lld)]",
                  x.index, logTime.c_str(), x.succ ? "Succ" : "Error", x.size, x.nSucc, succShare, x.nFail,
                  failShare, x.start, x.end, x.speed, x.frames, x.frameErr);
    return text;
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
