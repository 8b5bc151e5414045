// Figures of one run of the result log, as the report shows them.
#ifndef REPORT_RUNSTATS_H
#define REPORT_RUNSTATS_H

#include <string>
#include <vector>

#include "ResultLog.h"
#include "Tally.h"

namespace vzreport {

struct RunStats {
    // Each transfer line is one finished transfer, judged by its outcome.
    long nTransfers = 0;
    long nSucc = 0;                 // succeeded, with or without errors
    long nRetried = 0;              // of them, succeeded after errors
    long nFail = 0;
    long nByState = 0;              // judged by the state alone: the counters did not tell
    double fSuccPct = 0.0;          // of nTransfers; 0 when there are none
    double fFailPct = 0.0;
    long nLongestFailRun = 0;       // consecutive failed transfers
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
    // Throughput of the successful transfers (retried ones included), bytes per second.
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

// A run's start line, transfers counted and time span, taken in as its lines are read.
struct RunSpan {
    long startLineNo = 0;           // 0: the lines before the first start line
    bool bHasStartTime = false;
    long long llStartTime = 0;
    long nTransfers = 0;
    long long llFirstStart = 0;     // of the first transfer
    long long llMinStart = 0;
    long long llMaxEnd = 0;

    void Start(long lineNo, bool hasTime, long long ms);
    void Add(const TransferRec& t);
    // From the start line (or the first transfer) to the last transfer's end.
    void TakeSpan(RunStats& st) const;
};

// All a report shows of a run, taken in line by line without keeping the transfers: the
// memory does not grow with the run's length.
struct RunSummary : RunSpan {
    Tally tally;
    TransferRec last;               // the last transfer line: the program's own counters
    long nMalformed = 0;
    std::vector<MalformedRec> malformed;  // the first kMalformedListed of them

    void Add(const TransferRec& t);
    void AddMalformed(long lineNo, const std::string& why);
    RunStats Stats() const;
};

// The summary of a run read whole.
RunSummary SummaryOf(const RunRec& run);

RunStats ComputeRunStats(const RunRec& run);

// The figures of a tally as RunStats holds them (counts, shares, failure run, speeds, bytes).
void TakeTally(const Tally& tally, RunStats& st);

// Median of the values (mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);

}  // namespace vzreport

#endif
