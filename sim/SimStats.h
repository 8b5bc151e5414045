// Counters of the simulator, printed as one JSON object.
#ifndef SIM_SIMSTATS_H
#define SIM_SIMSTATS_H

#include <cstdint>
#include <string>
#include <vector>

// How late the data writes went out against the time the link model gave them:
// a histogram (10 us steps up to 10 ms, 1 ms steps up to 1 s, one bucket above),
// the exact largest value, and the count above 2 ms.
class SimLateness {
public:
    SimLateness();
    void Add(int64_t us);
    int64_t Count() const { return m_count; }
    int64_t Max() const { return m_max; }
    int64_t OverLimit() const { return m_overLimit; }
    // Upper bound of the bucket that holds the q-quantile (0 < q <= 1), at most
    // Max(); 0 when nothing was added.
    int64_t Percentile(double q) const;

    // A write later than this misses the simulator's real-time target.
    static constexpr int64_t kLimitUs = 2000;

private:
    static size_t Bucket(int64_t us);
    static int64_t BucketEnd(size_t b);

    std::vector<int64_t> m_buckets;
    int64_t m_count = 0;
    int64_t m_max = 0;
    int64_t m_overLimit = 0;
};

// Counters of one direction of a link, kept per sending module.
struct SimDirCounts {
    int64_t lost = 0, corrupted = 0, split = 0, lead0 = 0, duplicated = 0, late = 0;
    int64_t overflowBytes = 0;        // bytes the sending module dropped, its buffer full
    int64_t collisions = 0;           // packets lost because another overlapped them on air
    int64_t collisionLostFrames = 0;  // frames of which no packet was left to deliver
};

struct SimStats {
    explicit SimStats(int modules = 2)
        : framesFrom(modules, 0), bytesFrom(modules, 0), framesTo(modules, 0), bytesTo(modules, 0),
          from(static_cast<size_t>(modules)) {}

    // Data frames per module: taken from its port (towards its peer) and written to it.
    std::vector<int64_t> framesFrom, bytesFrom, framesTo, bytesTo;
    // Faults, buffer and channel losses per sending module.
    std::vector<SimDirCounts> from;
    int64_t airPackets = 0;
    int64_t airtimeUs = 0;
    int64_t overflowBytes = 0;     // bytes dropped: the module buffer was full
    int64_t streamCuts = 0;        // deliveries cut at the buffer size from a long stream
    int64_t unrouted = 0;          // frames from a module without a peer
    int64_t droppedInConfig = 0;   // frames not delivered: the receiving module was in configuration
    int64_t writeShortBytes = 0;   // bytes a port did not take (its input was full)

    int64_t lost = 0, corrupted = 0, split = 0, lead0 = 0, duplicated = 0, late = 0;
    int64_t collisions = 0, collisionLostFrames = 0;

    int64_t configReads = 0, configWrites = 0, configDone = 0, badAt = 0;
    int64_t hangups = 0;

    SimLateness lateness;          // of data writes
};

// The counters as one JSON object on one line (no line end). `seed` and
// `uptimeMs` are reported with them.
std::string statsJson(const SimStats& s, uint64_t seed, int64_t uptimeMs);

#endif
