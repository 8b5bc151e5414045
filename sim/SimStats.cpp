#include "SimStats.h"

#include <cstdio>
#include <sstream>

namespace {

void field(std::ostringstream& os, const char* name, int64_t v) {
    os << ",\"" << name << "\":" << v;
}

}  // namespace

std::string statsJson(const SimStats& s, uint64_t seed, int64_t uptimeMs) {
    std::ostringstream os;
    os << "{\"seed\":" << seed;
    field(os, "uptime_ms", uptimeMs);
    field(os, "modules", static_cast<int64_t>(s.framesFrom.size()));
    const int n = static_cast<int>(s.framesFrom.size());
    for (int m = 0; m < n; ++m) {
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
    os << "}";
    return os.str();
}
