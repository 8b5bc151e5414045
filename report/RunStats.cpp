// Statistics of one run of the result log.
#include "RunStats.h"

#include <algorithm>

namespace vzreport {

namespace {

void CountStates(const RunRec& run, RunStats& st) {
    long current = 0;
    long currentFirst = 0;
    for (const TransferRec& t : run.transfers) {
        ++st.nTransfers;
        st.llBytes += t.nDataSize;
        if (t.bSucc) {
            ++st.nSucc;
            current = 0;
            continue;
        }
        ++st.nFail;
        if (current++ == 0) {
            currentFirst = t.lineNo;
        }
        if (current > st.nLongestFailRun) {
            st.nLongestFailRun = current;
            st.nLongestFailFirstLine = currentFirst;
        }
    }
    if (st.nTransfers > 0) {
        st.fSuccPct = 100.0 * static_cast<double>(st.nSucc) / static_cast<double>(st.nTransfers);
        st.fFailPct = 100.0 * static_cast<double>(st.nFail) / static_cast<double>(st.nTransfers);
    }
}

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

void TakeSpeeds(const RunRec& run, RunStats& st) {
    std::vector<double> speeds;
    for (const TransferRec& t : run.transfers) {
        if (t.bSucc) {
            speeds.push_back(t.fSpeed);
        }
    }
    if (speeds.empty()) {
        return;
    }
    st.bHaveSpeed = true;
    st.fSpeedMin = *std::min_element(speeds.begin(), speeds.end());
    st.fSpeedMax = *std::max_element(speeds.begin(), speeds.end());
    st.fSpeedMedian = Median(std::move(speeds));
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

RunStats ComputeRunStats(const RunRec& run) {
    RunStats st;
    CountStates(run, st);
    TakeCounters(run, st);
    TakeSpeeds(run, st);
    TakeSpan(run, st);
    return st;
}

}  // namespace vzreport
