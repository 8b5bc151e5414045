// Round trips of the tester's requests and replies over the modelled link, and
// the smallest root `delay` with which each reply is in by one of the root's reads.
#ifndef SIM_SIMTIMING_H
#define SIM_SIMTIMING_H

#include <string>
#include <vector>

#include "SimOptions.h"

// Reads the root makes after a request, `delay` ms apart.
constexpr int ROOT_READS = 5;

struct TimingRow {
    std::string what;      // "size query", "block 256", "end"
    int requestBytes = 0;
    int replyBytes = 0;
    int blockBytes = 0;    // data bytes of a block reply, 0 otherwise
    double requestMs = 0;  // request written until it is in the node's port
    double replyMs = 0;    // reply written until it is in the root's port
    double roundTripMs = 0;  // request + node polling latency + reply
    int minDelayMs = 0;    // smallest delay whose fifth read finds the reply whole
    int firstReadDelayMs = 0;  // smallest delay whose first read finds it
    double bytesPerSecond = 0;  // block data rate of the root's cycle at minDelayMs
};

// Time from a frame of `bytes` bytes being written into module 0 until it is
// written whole into module 1's port, by the link model (faults off), in ms.
double frameDeliveryMs(const SimOptions& opt, int bytes);

std::vector<TimingRow> computeTiming(const SimOptions& opt);
std::string formatTiming(const SimOptions& opt, const std::vector<TimingRow>& rows);

#endif
