// Reconciling a soak run: for every link, its result log against its root's and node's trace
// logs and the simulator's counters of that link, transfer by transfer (the counters are
// printed every second, so the faults of each transfer's time span are known), and the files
// the roots stored against the nodes' files.
#ifndef REPORT_SOAKCHECK_H
#define REPORT_SOAKCHECK_H

#include <array>
#include <string>
#include <vector>

#include "ResultLog.h"

namespace vzsoak {

// The simulator's counters of one direction of a link.
enum Counter { kFrames, kDelivered, kLost, kCorrupted, kSplit, kLead0, kDup, kLate, kOverflow, kCounterKinds };
struct Direction {
    std::array<long long, kCounterKinds> v{};
    long long operator[](Counter c) const { return v[c]; }
};
// ab: from the root's module to the node's; ba: back.
struct LinkCounters {
    Direction ab, ba;
};
LinkCounters operator-(const LinkCounters& a, const LinkCounters& b);

// One line of the simulator's counters.
struct SimSnapshot {
    long long uptimeMs = 0;
    long long droppedInConfig = 0;
    long long lateOver2ms = 0;     // the simulator's writes more than 2 ms late, all links
    long long latenessMaxUs = 0;   // the latest of them so far
    std::vector<LinkCounters> links;
};
bool ParseSimStats(const std::string& line, SimSnapshot& out);

// The counters of link `link` over [fromMs, toMs] of the simulator's uptime, widened to the
// snapshots around it (the last one at or before fromMs, the first one at or after toMs).
LinkCounters WindowCounters(const std::vector<SimSnapshot>& snaps, int link, long long fromMs, long long toMs);
// The simulator's writes (all links) more than 2 ms late over the same span, and the latest
// write of the run so far before and after it (µs).
struct Lateness {
    long long over2ms = 0, maxBeforeUs = 0, maxAfterUs = 0;
};
Lateness WindowLateness(const std::vector<SimSnapshot>& snaps, long long fromMs, long long toMs);

// A trace log message: its time (ms, whole seconds) and its text, continuation lines included.
struct TraceMsg {
    long long ms = 0;
    std::string text;
};
// The messages of a trace log's text, from its last start line ("~~~Start" ...) on.
std::vector<TraceMsg> ParseTrace(const std::string& text);

// What the root's trace says about one transfer: every message from the end of the transfer
// before it to its own end (an end reply, a missing reply, a data file it could not create).
struct Segment {
    enum class End { Open, Success, Missing, NoFile };
    End end = End::Open;
    int missCmd = 0;          // of a missing reply: the request's command and the bytes read
    int missIread = 0;
    long long damaged = 0;    // replies refused
    long long stale = 0;      // copies of the last block dropped
    long long errorsOwn = 0;  // damaged and stale after the transfer's own size reply
    long long copiesHeld = 0; // copies of the last block held through the reads
    long long firstMs = 0, lastMs = 0;
    std::vector<std::string> messages;
};
std::vector<Segment> SplitRootTrace(const std::vector<TraceMsg>& msgs);

// A request the node refused (damaged, not exactly one frame, too short).
bool IsNodeRefusal(const std::string& text);

// One link of the run and what it left.
struct LinkRun {
    int index = 0;
    long long fileSize = 0;
    std::string kind;
    int packet = 256;
    bool dupOn = true;
    std::vector<vzreport::TransferRec> lines;  // the transfer lines of the last run
    std::vector<std::string> rawLines;         // the same lines as written
    std::vector<Segment> segments;
    std::vector<TraceMsg> nodeTrace;
    LinkCounters final;                        // the simulator's final counters of the link
};

// Something no relation explains: a link, the transfer index (0 for the link as a whole),
// what does not hold, and the lines involved.
struct Finding {
    int link = 0;
    long index = 0;
    std::string what;
    std::vector<std::string> lines;
};

// Totals of one link from its files.
struct LinkTally {
    long long transfers = 0, successes = 0, failures = 0, frames = 0, errors = 0;
    long long nodeRefusals = 0, missing = 0, damaged = 0, stale = 0;
    long long failLost = 0, failRefused = 0, failCut = 0;  // failures by cause
};

// Checks every transfer of a link against its trace segment and the faults the simulator drew
// in its time span (simStartMs: the simulator's start on the result log's clock), then the
// link's totals against the simulator's final counters. Findings are appended.
LinkTally ReconcileLink(const LinkRun& run, const std::vector<SimSnapshot>& snaps, long long simStartMs,
                        std::vector<Finding>& findings);

// A stored file that differs from the node's, judged block by block: the blocks that differ,
// and whether each holds the bytes of an earlier block of the node's file (a reply to an older
// request stored at a later offset).
struct WrongFile {
    std::vector<long long> badOffsets;
    std::vector<long long> sourceOffsets;  // the earlier block each bad one equals, or -1
    bool allOlderBlocks = false;
};
WrongFile JudgeWrongFile(const std::string& stored, const std::string& node, int packet);

}  // namespace vzsoak

#endif
