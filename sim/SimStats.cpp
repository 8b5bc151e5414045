/*
 * Turns the simulator's counters into one line of JSON and keeps the histogram behind its lateness
 * keys. SimLateness::Add clamps a value, maps it to a bucket through Bucket and grows the bucket
 * vector only as far as that bucket. Percentile walks the buckets cumulatively and reports the
 * edge given by BucketEnd, capped by the exact maximum. statsJson writes the global keys, the
 * totals for each direction whose peer m^1 exists, and the lateness summary, then the links array
 * built by linksArray and dirFields.
 */
#include "SimStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Histogram layout: fine steps where the real-time target lies, coarse ones above.
const int64_t kFineStepUs = 10;
const int64_t kFineEndUs = 10 * 1000;
const int64_t kCoarseStepUs = 1000;
const int64_t kCoarseEndUs = 1000 * 1000;
// With these values there are 1000 fine buckets and 990 coarse ones, so index 1990 is the one
// bucket for 1 s and above.
const size_t kFineBuckets = kFineEndUs / kFineStepUs;
const size_t kCoarseBuckets = (kCoarseEndUs - kFineEndUs) / kCoarseStepUs;

// Every key is written with a leading comma, so each object must open with a key written another
// way, as seed and link are.
void field(std::ostringstream& os, const char* name, int64_t v) {
    os << ",\"" << name << "\":" << v;
}

// Key names are the base name with the direction appended, e.g. lost_ab; sent counts and faults
// come from the sender, delivered counts from `to`.
void dirFields(std::ostringstream& os, const SimStats& s, int from, int to, const char* dir) {
    const SimDirCounts& c = s.from[static_cast<size_t>(from)];
    const std::string d = dir;
    const struct {
        const char* name;
        int64_t value;
    } fields[] = {
        {"frames_", s.framesFrom[from]},       {"bytes_", s.bytesFrom[from]},
        {"delivered_frames_", s.framesTo[to]}, {"delivered_bytes_", s.bytesTo[to]},
        {"lost_", c.lost},                     {"corrupted_", c.corrupted},
        {"split_", c.split},                   {"lead0_", c.lead0},
        {"duplicated_", c.duplicated},         {"late_", c.late},
        {"overflow_bytes_", c.overflowBytes},  {"collisions_", c.collisions},
        {"collision_lost_frames_", c.collisionLostFrames},
    };
    for (const auto& f : fields) {
        field(os, (f.name + d).c_str(), f.value);
    }
}

// One object per pair of modules: a is the even module, b its peer.
void linksArray(std::ostringstream& os, const SimStats& s) {
    const int n = static_cast<int>(s.framesFrom.size());
    os << ",\"links\":[";
    // Only whole pairs get an entry: with 3 modules only a = 0 runs, and module 2 is left out.
    for (int a = 0; a + 1 < n; a += 2) {
        os << (a > 0 ? ",{" : "{") << "\"link\":" << a / 2;
        field(os, "a", a);
        field(os, "b", a + 1);
        dirFields(os, s, a, a + 1, "ab");
        dirFields(os, s, a + 1, a, "ba");
        os << "}";
    }
    os << "]";
}

}  // namespace

// The buckets up to the highest one used; those above it are empty (most links never write
// late, and a link is made for every fuzz input and test).
SimLateness::SimLateness() = default;

// Example: 25 us lands in fine bucket 2; 12345 us lands in 1000 + 2 = 1002; 1 s or more lands in
// the last bucket.
size_t SimLateness::Bucket(int64_t us) {
    if (us < kFineEndUs) {
        return static_cast<size_t>(us / kFineStepUs);
    }
    if (us < kCoarseEndUs) {
        return kFineBuckets + static_cast<size_t>((us - kFineEndUs) / kCoarseStepUs);
    }
    return kFineBuckets + kCoarseBuckets;
}

// Bucket 2 ends at 30 us and bucket 1002 at 13000 us, the exclusive ends of their ranges; the top
// bucket reports INT64_MAX, which Percentile caps by the maximum.
int64_t SimLateness::BucketEnd(size_t b) {
    if (b < kFineBuckets) {
        return static_cast<int64_t>(b + 1) * kFineStepUs;
    }
    if (b < kFineBuckets + kCoarseBuckets) {
        return kFineEndUs + static_cast<int64_t>(b - kFineBuckets + 1) * kCoarseStepUs;
    }
    return INT64_MAX;
}

void SimLateness::Add(int64_t us) {
    // A negative lateness, a write earlier than its time, counts as 0 us.
    us = std::max<int64_t>(us, 0);
    const size_t b = Bucket(us);
    if (b >= m_buckets.size()) {
        m_buckets.resize(b + 1, 0);
    }
    ++m_buckets[b];
    ++m_count;
    m_max = std::max(m_max, us);
    if (us > kLimitUs) {
        ++m_overLimit;
    }
}

int64_t SimLateness::Percentile(double q) const {
    if (m_count == 0) {
        return 0;
    }
    // The 1-based position of the quantile, at least 1: with 3 values and q 0.5 it is ceil(1.5) =
    // 2.
    const int64_t rank = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(q * static_cast<double>(m_count))));
    int64_t seen = 0;
    for (size_t b = 0; b < m_buckets.size(); ++b) {
        seen += m_buckets[b];
        if (seen >= rank) {
            // The edge can lie above every value in its bucket; if all values were 25 us, the edge
            // 30 is cut back to 25.
            return std::min(BucketEnd(b), m_max);
        }
    }
    // Reached only when the rank exceeds the bucket total, as with q above 1.
    return m_max;
}

std::string statsJson(const SimStats& s, uint64_t seed, int64_t uptimeMs) {
    std::ostringstream os;
    os << "{\"seed\":" << seed;
    field(os, "uptime_ms", uptimeMs);
    field(os, "modules", static_cast<int64_t>(s.framesFrom.size()));
    const int n = static_cast<int>(s.framesFrom.size());
    for (int m = 0; m < n; ++m) {
        // Peers pair by flipping the lowest bit (0 with 1, 2 with 3); a module without one, like 2
        // of 3, gets no direction keys.
        const int peer = (m ^ 1) < n ? (m ^ 1) : -1;
        if (peer < 0) {
            continue;
        }
        const std::string dir = std::to_string(m) + "to" + std::to_string(peer);
        field(os, ("frames_" + dir).c_str(), s.framesFrom[m]);
        field(os, ("bytes_" + dir).c_str(), s.bytesFrom[m]);
        field(os, ("delivered_frames_" + dir).c_str(), s.framesTo[peer]);
        field(os, ("delivered_bytes_" + dir).c_str(), s.bytesTo[peer]);
    }
    field(os, "air_packets", s.airPackets);
    char airtime[48];
    // Microseconds shown as milliseconds with three decimals: 12345 us becomes 12.345.
    snprintf(airtime, sizeof airtime, "%.3f", static_cast<double>(s.airtimeUs) / 1000.0);
    os << ",\"airtime_ms\":" << airtime;
    field(os, "lost", s.lost);
    field(os, "corrupted", s.corrupted);
    field(os, "split", s.split);
    field(os, "lead0", s.lead0);
    field(os, "duplicated", s.duplicated);
    field(os, "late", s.late);
    field(os, "overflow_bytes", s.overflowBytes);
    field(os, "stream_cuts", s.streamCuts);
    field(os, "unrouted", s.unrouted);
    field(os, "dropped_in_config", s.droppedInConfig);
    field(os, "write_short_bytes", s.writeShortBytes);
    field(os, "config_reads", s.configReads);
    field(os, "config_writes", s.configWrites);
    field(os, "config_done", s.configDone);
    field(os, "bad_at", s.badAt);
    field(os, "hangups", s.hangups);
    // Added after the keys above, so that readers of those keep working.
    field(os, "collisions", s.collisions);
    field(os, "collision_lost_frames", s.collisionLostFrames);
    field(os, "lateness_writes", s.lateness.Count());
    field(os, "lateness_p50_us", s.lateness.Percentile(0.50));
    field(os, "lateness_p99_us", s.lateness.Percentile(0.99));
    field(os, "lateness_max_us", s.lateness.Max());
    field(os, "lateness_over_2ms", s.lateness.OverLimit());
    linksArray(os, s);
    os << "}";
    return os.str();
}
