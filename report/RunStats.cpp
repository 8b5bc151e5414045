// Statistics of one run of the result log.
#include "RunStats.h"

#include <algorithm>

namespace vzreport {

namespace {

// With no transfers the run has no last line, so bHaveCounters and every counter field keep their
// zero defaults; otherwise all of them are copied from the last transfer line, because its
// counters are running totals over the whole run.
void TakeCounters(const RunSummary& run, RunStats& st) {
    if (run.nTransfers == 0) {
        return;
    }
    const TransferRec& last = run.last;
    st.bHaveCounters = true;
    st.nBegun = last.nIndex;
    st.nProgSucc = last.nSucc;
    st.nProgFail = last.nFail;
    st.fProgSuccPct = last.fSuccShare;
    st.fProgFailPct = last.fFailShare;
    st.llFrameTotal = last.llFrameTotal;
    st.llFrameErr = last.llFrameErr;
}

}  // namespace

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    // The vector is taken by value, so the reordering does not reach the caller. nth_element
    // leaves the mid-th smallest value at values[mid] with no larger value before it, so for an
    // even count the lower middle is the largest of the first half: for {4, 1, 3, 2}, mid is 2,
    // upper is 3, lower is 2 and the median is 2.5.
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

void RunSpan::Start(long lineNo, bool hasTime, long long ms) {
    *this = RunSpan{};
    startLineNo = lineNo;
    bHasStartTime = hasTime;
    llStartTime = hasTime ? ms : 0;
}

void RunSpan::Add(const TransferRec& t) {
    // The post-increment tests the old count, so the first transfer seeds the earliest start and
    // the latest end instead of comparing them with the zero defaults, which would otherwise win
    // the minimum.
    if (nTransfers++ == 0) {
        llFirstStart = llMinStart = t.llStart;
        llMaxEnd = t.llEnd;
        return;
    }
    llMinStart = std::min(llMinStart, t.llStart);
    llMaxEnd = std::max(llMaxEnd, t.llEnd);
}

void RunSpan::TakeSpan(RunStats& st) const {
    st.bHaveSpan = bHasStartTime || nTransfers > 0;
    if (!st.bHaveSpan) {
        return;
    }
    // Begin is the start line's time when it is known, else the first transfer's start, and it is
    // then widened to cover every transfer: a start line at 5000 with transfers spanning 4000 to
    // 9000 gives 4000 to 9000.
    st.llBegin = bHasStartTime ? llStartTime : llFirstStart;
    st.llEnd = st.llBegin;
    if (nTransfers > 0) {
        st.llBegin = std::min(st.llBegin, llMinStart);
        st.llEnd = std::max(st.llEnd, llMaxEnd);
    }
}

void RunSummary::Add(const TransferRec& t) {
    RunSpan::Add(t);
    tally.Add(t);
    last = t;
}

void RunSummary::AddMalformed(long lineNo, const std::string& why) {
    ++nMalformed;
    if (malformed.size() < kMalformedListed) {
        malformed.push_back(MalformedRec{lineNo, why});
    }
}

RunStats RunSummary::Stats() const {
    RunStats st;
    TakeTally(tally, st);
    TakeCounters(*this, st);
    TakeSpan(st);
    return st;
}

RunSummary SummaryOf(const RunRec& run) {
    RunSummary sum;
    sum.Start(run.startLineNo, run.bHasStartTime, run.llStartTime);
    for (const TransferRec& t : run.transfers) {
        sum.Add(t);
    }
    // The malformed count and the already capped list are copied from the run as they are, not
    // passed through AddMalformed.
    sum.nMalformed = run.nMalformed;
    sum.malformed = run.malformed;
    return sum;
}

RunStats ComputeRunStats(const RunRec& run) { return SummaryOf(run).Stats(); }

}  // namespace vzreport
