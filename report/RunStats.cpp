// Statistics of one run of the result log.
#include "RunStats.h"

#include <algorithm>

namespace vzreport {

namespace {

void TakeCounters(const RunRec& run, RunStats& st) {
    if (run.transfers.empty()) {
        return;
    }
    const TransferRec& last = run.transfers.back();
    st.bHaveCounters = true;
    st.nBegun = last.nIndex;
    st.nProgSucc = last.nSucc;
    st.nProgFail = last.nFail;
    st.fProgSuccPct = last.fSuccShare;
    st.fProgFailPct = last.fFailShare;
    st.llFrameTotal = last.llFrameTotal;
    st.llFrameErr = last.llFrameErr;
}

void TakeSpan(const RunRec& run, RunStats& st) {
    st.bHaveSpan = run.bHasStartTime || !run.transfers.empty();
    if (!st.bHaveSpan) {
        return;
    }
    st.llBegin = run.bHasStartTime ? run.llStartTime : run.transfers.front().llStart;
    st.llEnd = st.llBegin;
    for (const TransferRec& t : run.transfers) {
        st.llBegin = std::min(st.llBegin, t.llStart);
        st.llEnd = std::max(st.llEnd, t.llEnd);
    }
}

}  // namespace

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 != 0) {
        return upper;
    }
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

void TakeTally(const Tally& tally, RunStats& st) {
    st.nTransfers = tally.nTransfers;
    st.nSucc = tally.Successes();
    st.nRetried = tally.nRetried;
    st.nFail = tally.nFailed;
    st.nByState = tally.nByState;
    st.fSuccPct = tally.SuccessPct();
    st.fFailPct = tally.FailPct();
    st.nLongestFailRun = tally.nLongestFailRun;
    st.nLongestFailFirstLine = tally.nLongestFailFirstLine;
    st.llBytes = tally.llBytes;
    st.bHaveSpeed = tally.speeds.Count() > 0;
    st.fSpeedMin = tally.speeds.Min();
    st.fSpeedMedian = tally.speeds.Median();
    st.fSpeedMax = tally.speeds.Max();
}

RunStats ComputeRunStats(const RunRec& run) {
    RunStats st;
    Tally tally;
    for (const TransferRec& t : run.transfers) {
        tally.Add(t);
    }
    TakeTally(tally, st);
    TakeCounters(run, st);
    TakeSpan(run, st);
    return st;
}

}  // namespace vzreport
