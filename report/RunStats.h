// Figures of one run of the result log, as the report shows them.
#ifndef REPORT_RUNSTATS_H
#define REPORT_RUNSTATS_H

#include "ResultLog.h"

namespace vzreport {

struct RunStats {
    // From the lines' states: each transfer line is one finished transfer.
    long nTransfers = 0;
    long nSucc = 0;
    long nFail = 0;
    double fSuccPct = 0.0;          // of nTransfers; 0 when there are none
    double fFailPct = 0.0;
    long nLongestFailRun = 0;       // consecutive "Error" lines
    long nLongestFailFirstLine = 0; // line number where that stretch begins (0: none)
    // The program's own running counters, from the run's last transfer line.
    bool bHaveCounters = false;
    unsigned long nBegun = 0;       // nIndex: transfers begun, with or without a line
    long long nProgSucc = 0;
    long long nProgFail = 0;
    double fProgSuccPct = 0.0;      // as printed in the line
    double fProgFailPct = 0.0;
    long long llFrameTotal = 0;
    long long llFrameErr = 0;
    // Throughput of the successful transfers, bytes per second.
    bool bHaveSpeed = false;
    double fSpeedMin = 0.0;
    double fSpeedMedian = 0.0;
    double fSpeedMax = 0.0;
    long long llBytes = 0;          // bytes received over all transfers of the run
    // From the start line (or the first transfer) to the last transfer's end.
    bool bHaveSpan = false;
    long long llBegin = 0;
    long long llEnd = 0;
};

RunStats ComputeRunStats(const RunRec& run);

// Median of the values (mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);

}  // namespace vzreport

#endif
