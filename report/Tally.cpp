// Running figures over transfers.
#include "Tally.h"

#include <cmath>

namespace vzreport {

void SpeedCounts::Add(double bps) {
    ++m_counts[std::llround(bps * 1000.0)];
    ++m_nCount;
}

double SpeedCounts::Min() const { return m_counts.empty() ? 0.0 : static_cast<double>(m_counts.begin()->first) / 1000.0; }

double SpeedCounts::Max() const { return m_counts.empty() ? 0.0 : static_cast<double>(m_counts.rbegin()->first) / 1000.0; }

double SpeedCounts::At(std::size_t rank) const {
    std::size_t seen = 0;
    for (const auto& kv : m_counts) {
        seen += kv.second;
        if (rank < seen) {
            return static_cast<double>(kv.first) / 1000.0;
        }
    }
    return Max();
}

double SpeedCounts::Median() const {
    if (m_nCount == 0) {
        return 0.0;
    }
    const std::size_t mid = m_nCount / 2;
    return m_nCount % 2 != 0 ? At(mid) : (At(mid - 1) + At(mid)) / 2.0;
}

void Tally::Add(const TransferRec& rec) {
    ++nTransfers;
    llBytes += rec.nDataSize;
    nByState += rec.bByState ? 1 : 0;
    if (rec.outcome == Outcome::Failed) {
        ++nFailed;
        if (nFailStreak++ == 0) {
            nFailStreakFirstLine = rec.lineNo;
        }
        if (nFailStreak > nLongestFailRun) {
            nLongestFailRun = nFailStreak;
            nLongestFailFirstLine = nFailStreakFirstLine;
        }
        return;
    }
    ++(rec.outcome == Outcome::Retried ? nRetried : nSucceeded);
    nFailStreak = 0;
    speeds.Add(rec.fSpeed);
    bHaveSuccess = true;
    llLastSuccessEnd = rec.llEnd;
}

double Tally::SuccessPct() const {
    return nTransfers > 0 ? 100.0 * static_cast<double>(Successes()) / static_cast<double>(nTransfers) : 0.0;
}

double Tally::FailPct() const {
    return nTransfers > 0 ? 100.0 * static_cast<double>(nFailed) / static_cast<double>(nTransfers) : 0.0;
}

}  // namespace vzreport
