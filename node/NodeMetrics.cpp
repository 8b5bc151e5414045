// The node responder's metrics.
#include "NodeMetrics.h"

#include <utility>

#include "frame.h"

namespace {

// The constructor writes this into the identity, over whatever program the caller gave.
const char kProgram[] = "vedazazur_n";
// Label values in the order of m_requests, whose index is the command minus CMD_START_QUEST.
const char* const kCommands[3] = {"size", "block", "end"};
// Indexed by NodeRefusal, so this order must follow the enum's.
const char* const kReasons[NODE_REFUSED_REASONS] = {"checksum", "length", "command", "frame"};

// The seconds are cast before the multiply, so the product is taken in 64 bits even with a 32-bit
// time_t.
int64_t to_us(const struct timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

}  // namespace

CNodeMetrics::CNodeMetrics(const std::string& path, _tag_MetricsIdentity_ id) : m_file(path), m_id(std::move(id)) {
    m_id.program = kProgram;
    m_id.packetBytes = -1;
}

// Every request, served or refused, stamps the last-request gauge and marks the counts for the
// next Turn.
void CNodeMetrics::Changed(const struct timeval& now) {
    m_lastRequest = vz_metric_seconds(now);
    m_changed = true;
}

void CNodeMetrics::Request(unsigned char cmd, const struct timeval& now) {
    // A command outside the range is not counted, but the time is still stamped and a write
    // becomes due.
    if (cmd >= CMD_START_QUEST && cmd <= CMD_END_QUEST) {
        m_requests[cmd - CMD_START_QUEST]++;
    }
    Changed(now);
}

void CNodeMetrics::Refused(NodeRefusal why, const struct timeval& now) {
    // As in Request, an out-of-range reason counts nothing but still stamps the time.
    if (why >= 0 && why < NODE_REFUSED_REASONS) {
        m_refused[why]++;
    }
    Changed(now);
}

void CNodeMetrics::Served(int bytes) {
    // Zero or negative byte counts leave the flag alone, so they never cause a write.
    if (bytes > 0) {
        m_servedBytes += bytes;
        m_changed = true;
    }
}

std::string CNodeMetrics::Text() const {
    CMetricsText t;
    vz_metrics_identity(t, m_id);
    t.Family("vedazazur_node_requests_total", "counter", "Requests that passed their checks, by command.");
    for (int i = 0; i < 3; ++i) {
        t.Sample("vedazazur_node_requests_total", {{"command", kCommands[i]}}, static_cast<double>(m_requests[i]));
    }
    t.Family("vedazazur_node_refused_requests_total", "counter",
             "Requests dropped unanswered, by reason: checksum (LRC), length (length field), command (unknown), "
             "frame (fewer than 5 bytes, or more than one frame).");
    for (int i = 0; i < NODE_REFUSED_REASONS; ++i) {
        t.Sample("vedazazur_node_refused_requests_total", {{"reason", kReasons[i]}},
                 static_cast<double>(m_refused[i]));
    }
    t.Family("vedazazur_node_served_bytes_total", "counter", "Data bytes sent in block replies.");
    t.Sample("vedazazur_node_served_bytes_total", {}, static_cast<double>(m_servedBytes));
    t.Family("vedazazur_node_last_request_timestamp_seconds", "gauge",
             "Unix time the last request, served or refused, came in; 0 before the first.");
    t.Sample("vedazazur_node_last_request_timestamp_seconds", {}, m_lastRequest);
    return t.Text();
}

bool CNodeMetrics::Publish(const struct timeval& now) {
    // The try is noted before writing, so a failing file waits the full interval too.
    m_written = true;
    m_lastWriteUs = to_us(now);
    m_changed = !m_file.Write(Text());  // a failed write is tried again when the next one is due
    return !m_changed;
}

void CNodeMetrics::Turn(const struct timeval& now) {
    if (!m_changed) {
        return;
    }
    const int64_t since = to_us(now) - m_lastWriteUs;
    // For example, last write at 100 s: at 108 s since is 8 s and nothing is written; at 110 s it
    // is written. A negative since restarts the interval at once.
    if (!m_written || since >= kIntervalUs || since < 0) {
        Publish(now);
    }
}
