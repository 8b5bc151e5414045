// Running figures over transfers.
#include "Tally.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vzreport {

namespace {

// Multiplicative hash: the bin times a fixed odd 64-bit constant, shifted down 32 bits and masked,
// so the slot count must be a power of two (it starts at 16 and only doubles).
std::size_t SlotOf(long long bin, std::size_t mask) {
    std::uint64_t h = static_cast<std::uint64_t>(bin) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h >> 32) & mask;
}

}  // namespace

// A limit below 2 is raised to 2.
SpeedCounts::SpeedCounts(std::size_t maxDistinct) : m_maxDistinct(maxDistinct < 2 ? 2 : maxDistinct) {}

void SpeedCounts::Add(double bps) {
    // Speeds are kept as whole thousandths of a B/s, e.g. 1234.5678 B/s becomes 1234568; min and
    // max are taken from this exact value before any binning.
    const long long value = std::llround(bps * 1000.0);
    m_min = m_nCount == 0 || value < m_min ? value : m_min;
    m_max = m_nCount == 0 || value > m_max ? value : m_max;
    ++m_nCount;
    // The bin is the value shifted by the current width: with m_shift 2, 1234568 goes to bin
    // 308642.
    Insert(value >> m_shift, 1);
}

void SpeedCounts::Insert(long long bin, std::size_t count) {
    // The table doubles while under the limit so that it stays at most half full; once the limit
    // is reached it keeps its size and new bins widen instead.
    if (m_nUsed < m_maxDistinct && 2 * (m_nUsed + 1) > m_slots.size()) {
        Rehash(m_slots.empty() ? 16 : 2 * m_slots.size(), 0);
    }
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing; a free slot always exists because the table is at most half full, so the
    // loop ends.
    for (std::size_t i = SlotOf(bin, mask);; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.count == 0) {
            if (m_nUsed == m_maxDistinct) {
                // Merging bins pairwise (bin >> 1) frees slots; the bin being inserted was
                // computed at the old width, so it is halved too, and the retry can widen again if
                // needed.
                Rehash(m_slots.size(), 1);  // one more distinct bin than allowed: wider bins
                Insert(bin >> 1, count);
                return;
            }
            slot.bin = bin;
            slot.count = count;
            ++m_nUsed;
            return;
        }
        if (slot.bin == bin) {
            slot.count += count;
            return;
        }
    }
}

void SpeedCounts::Rehash(std::size_t slots, int shiftMore) {
    // `old` takes the current slots through the swap, leaving a fresh table of the requested size;
    // each old entry is reinserted at the new width, and equal bins add their counts.
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    m_nUsed = 0;
    m_shift += shiftMore;
    for (const Slot& slot : old) {
        if (slot.count != 0) {
            Insert(slot.bin >> shiftMore, slot.count);
        }
    }
}

// With bin width 4, bin 308642 covers 1234568..1234571; if m_max is 1234569 the range is clipped
// there, giving (1234568 + 1234569) / 2000 = 1234.5685.
double SpeedCounts::BinValue(long long bin) const {
    if (m_shift == 0) {
        return static_cast<double>(bin) / 1000.0;
    }
    const long long low = std::max(bin * BinWidth(), m_min);
    const long long high = std::min(bin * BinWidth() + BinWidth() - 1, m_max);
    return (static_cast<double>(low) + static_cast<double>(high)) / 2000.0;
}

double SpeedCounts::Min() const { return m_nCount == 0 ? 0.0 : static_cast<double>(m_min) / 1000.0; }

double SpeedCounts::Max() const { return m_nCount == 0 ? 0.0 : static_cast<double>(m_max) / 1000.0; }

// Walks the sorted bins with a running count. mid is the 0-based index of the upper middle value;
// for an even count, index mid-1 gives the lower one. With 4 values in bins A:1, B:2, C:1, mid is
// 2, both indexes fall in B, and the result is B.
double SpeedCounts::Median() const {
    if (m_nCount == 0) {
        return 0.0;
    }
    std::vector<Slot> bins;
    bins.reserve(m_nUsed);
    for (const Slot& slot : m_slots) {
        if (slot.count != 0) bins.push_back(slot);
    }
    std::sort(bins.begin(), bins.end(), [](const Slot& a, const Slot& b) { return a.bin < b.bin; });
    const std::size_t mid = m_nCount / 2;
    double lower = 0.0;
    std::size_t seen = 0;
    for (const Slot& slot : bins) {
        const std::size_t before = seen;
        seen += slot.count;
        if (m_nCount % 2 == 0 && before <= mid - 1 && mid - 1 < seen) {
            lower = BinValue(slot.bin);
        }
        if (mid < seen) {
            return m_nCount % 2 != 0 ? BinValue(slot.bin) : (lower + BinValue(slot.bin)) / 2.0;
        }
    }
    return Max();
}

// Every transfer adds to the bytes and the by-state count. A failure lengthens the current streak,
// and the longest run is replaced only by a strictly longer one, so ties keep the earlier run. Any
// other outcome ends the streak and adds its speed.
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
    // Any outcome other than Failed or Retried counts as a plain success.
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
