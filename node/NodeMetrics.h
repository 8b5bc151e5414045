// The node responder's metrics: requests by command, refused requests by reason, bytes served
// and the time of the last request, written at start and then at most every 10 s while they
// change.
#ifndef NODE_NODEMETRICS_H
#define NODE_NODEMETRICS_H

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "tqMetrics.h"

// Why a request was refused.
enum NodeRefusal {
    NODE_REFUSED_CHECKSUM = 0,  // the LRC does not match
    NODE_REFUSED_LENGTH,        // the length field runs past the bytes read, or is too short for the command
    NODE_REFUSED_COMMAND,       // no known command
    NODE_REFUSED_FRAME,         // not one whole frame: fewer than 5 bytes, or more than the frame
    NODE_REFUSED_REASONS
};

class CNodeMetrics {
public:
    static const int64_t kIntervalUs = 10000000;  // least time between two writes

    // `id.program` and `id.packetBytes` are set here; the file is written by Publish() only.
    CNodeMetrics(const std::string& path, _tag_MetricsIdentity_ id);

    // A request with a known command (11, 12 or 13) has passed its checks.
    void Request(unsigned char cmd, const struct timeval& now);
    void Refused(NodeRefusal why, const struct timeval& now);
    // Data bytes of a block reply written whole.
    void Served(int bytes);

    std::string Text() const;
    // Writes the file now; true when it now holds the text. Either way the next write is due
    // 10 s later, a failed one then tried again even if nothing has changed.
    bool Publish(const struct timeval& now);
    // Writes the file when the counts have changed since the last write and that write is
    // 10 s old or more (or in the future: the clock has been set back).
    void Turn(const struct timeval& now);

private:
    void Changed(const struct timeval& now);

    CMetricsFile m_file;
    _tag_MetricsIdentity_ m_id;
    int64_t m_requests[3] = {0, 0, 0};  // size, block, end
    int64_t m_refused[NODE_REFUSED_REASONS] = {0, 0, 0, 0};
    int64_t m_servedBytes = 0;
    double m_lastRequest = 0;
    bool m_changed = false;
    bool m_written = false;       // a write has been tried
    int64_t m_lastWriteUs = 0;    // when
};

#endif
