// Running figures over a sequence of transfers: counts by outcome, the longest stretch of
// failures, bytes, and the throughput of the successful transfers with an exact median in
// memory that does not grow with the number of transfers.
#ifndef REPORT_TALLY_H
#define REPORT_TALLY_H

#include <cstddef>
#include <vector>

#include "ResultLog.h"

namespace vzreport {

// Throughputs counted by value. The root prints a speed with three decimals, so the values
// a log can hold are thousandths of a B/s: one count per distinct value keeps the median
// exact, and the memory grows with the number of distinct speeds (one per millisecond of
// transfer time at most, for a given file size), not with the number of transfers.
// Values with more decimals are taken to the nearest thousandth.
//
// The distinct values are held up to a limit (kExactSpeeds by default). Past it, values are
// counted in bins of 2, 4, 8, ... thousandths (twice as wide each time the limit is reached
// again), so the memory stays bounded whatever the count; the median is then the middle of
// its bin, within half a bin of the exact one. Min and max stay exact.
class SpeedCounts {
public:
    explicit SpeedCounts(std::size_t maxDistinct = kExactSpeeds);

    void Add(double bps);
    std::size_t Count() const { return m_nCount; }
    std::size_t Distinct() const { return m_nUsed; }  // bins in use: distinct values while exact
    // Thousandths of a B/s per bin: 1 while the median is exact.
    long long BinWidth() const { return 1LL << m_shift; }
    // All three are 0 when nothing was added. The median of an even count is the mean of
    // the middle two.
    double Min() const;
    double Max() const;
    double Median() const;

    static constexpr std::size_t kExactSpeeds = 65536;

private:
    struct Slot {
        long long bin = 0;
        std::size_t count = 0;  // 0: the slot is free
    };

    void Insert(long long bin, std::size_t count);
    void Rehash(std::size_t slots, int shiftMore);
    double BinValue(long long bin) const;  // B/s: the value, or the middle of the bin

    std::vector<Slot> m_slots;  // open addressing, at most half full
    std::size_t m_nUsed = 0;
    std::size_t m_nCount = 0;
    std::size_t m_maxDistinct;
    int m_shift = 0;
    long long m_min = 0;        // thousandths of a B/s, exact
    long long m_max = 0;
};

struct Tally {
    long nTransfers = 0;
    long nSucceeded = 0;            // without errors
    long nRetried = 0;              // succeeded after errors
    long nFailed = 0;
    long nByState = 0;              // judged by the state alone: the counters did not tell
    long nFailStreak = 0;           // failures in a row up to the last transfer
    long nFailStreakFirstLine = 0;
    long nLongestFailRun = 0;
    long nLongestFailFirstLine = 0; // line where the longest stretch begins (0: none, or unknown)
    long long llBytes = 0;          // over all transfers, failed ones included
    SpeedCounts speeds;             // of the successful transfers, retried ones included
    bool bHaveSuccess = false;
    long long llLastSuccessEnd = 0; // end of the last successful transfer (ms)

    void Add(const TransferRec& rec);
    long Successes() const { return nSucceeded + nRetried; }
    double SuccessPct() const;      // of nTransfers; 0 when there are none
    double FailPct() const;
};

}  // namespace vzreport

#endif
