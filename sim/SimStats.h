// Counters of the simulator, printed as one JSON object.
#ifndef SIM_SIMSTATS_H
#define SIM_SIMSTATS_H

#include <cstdint>
#include <string>
#include <vector>

struct SimStats {
    explicit SimStats(int modules = 2)
        : framesFrom(modules, 0), bytesFrom(modules, 0), framesTo(modules, 0), bytesTo(modules, 0) {}

    // Data frames per module: taken from its port (towards its peer) and written to it.
    std::vector<int64_t> framesFrom, bytesFrom, framesTo, bytesTo;
    int64_t airPackets = 0;
    int64_t airtimeUs = 0;
    int64_t overflowBytes = 0;     // bytes dropped: the module buffer was full
    int64_t streamCuts = 0;        // deliveries cut at the buffer size from a long stream
    int64_t unrouted = 0;          // frames from a module without a peer
    int64_t droppedInConfig = 0;   // frames not delivered: the receiving module was in configuration
    int64_t writeShortBytes = 0;   // bytes a port did not take (its input was full)

    int64_t lost = 0, corrupted = 0, split = 0, lead0 = 0, duplicated = 0, late = 0;

    int64_t configReads = 0, configWrites = 0, configDone = 0, badAt = 0;
    int64_t hangups = 0;
};

// The counters as one JSON object on one line (no line end). `seed` and
// `uptimeMs` are reported with them.
std::string statsJson(const SimStats& s, uint64_t seed, int64_t uptimeMs);

#endif
