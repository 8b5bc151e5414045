// The root tester's metrics.
#include "RootMetrics.h"

#include <utility>

namespace {

// Written over whatever `program` the caller put in the identity, so every metrics file of this
// tester carries the same program name.
const char kProgram[] = "vedazazur_r";

// Whole microseconds in 64 bits; for example {2, 500000} gives 2500000.
int64_t to_us(const struct timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

// One counter family with three labelled samples, so their sum is the count of transfers closed.
void add_transfers(CMetricsText& t, int64_t succeeded, int64_t retried, int64_t failed) {
    const char* name = "vedazazur_transfers_total";
    t.Family(name, "counter",
             "Transfers closed, by outcome: succeeded without an error, succeeded after errors (retried), failed.");
    t.Sample(name, {{"outcome", "succeeded"}}, static_cast<double>(succeeded));
    t.Sample(name, {{"outcome", "retried"}}, static_cast<double>(retried));
    t.Sample(name, {{"outcome", "failed"}}, static_cast<double>(failed));
}

// A family with a single sample that carries no labels.
void add_one(CMetricsText& t, const char* name, const char* type, const char* help, double value) {
    t.Family(name, type, help);
    t.Sample(name, {}, value);
}

}  // namespace

CRootMetrics::CRootMetrics(const std::string& path, _tag_MetricsIdentity_ id) : m_file(path), m_id(std::move(id)) {
    m_id.program = kProgram;
}

// A failed transfer adds no bytes and leaves the last-success time alone. Frame figures are
// assigned rather than added, because the facts already carry the run's totals.
void CRootMetrics::Transfer(const _tag_TransferFacts_& f) {
    const double end = vz_metric_seconds(f.timeEnd);
    // From whole microseconds: the difference of two Unix times as doubles loses digits.
    const int64_t elapsedUs = to_us(f.timeEnd) - to_us(f.timeStart);
    if (!f.succeeded) {
        m_failed++;
    } else {
        (f.nErrCount == 0 ? m_succeeded : m_retried)++;
        m_fetchedBytes += f.nBytes;
        m_lastSuccess = end;
    }
    m_frames = f.llFrameTotal;
    m_frameErrors = f.llFrameErr;
    // Start {10, 900000} and end {12, 400000} give 1500000 µs, which is 1.5 s, and 3000 bytes then
    // give 2000 B/s. A zero or negative span sets both the duration and the throughput to 0.
    m_lastDuration = elapsedUs > 0 ? static_cast<double>(elapsedUs) / 1e6 : 0;
    m_lastThroughput = m_lastDuration > 0 ? static_cast<double>(f.nBytes) / m_lastDuration : 0;
    m_lastEnd = end;
}

// Rebuilt from the members on each call: the identity first, then the families in a fixed order.
std::string CRootMetrics::Text() const {
    CMetricsText t;
    vz_metrics_identity(t, m_id);
    add_transfers(t, m_succeeded, m_retried, m_failed);
    add_one(t, "vedazazur_fetched_bytes_total", "counter", "Bytes of the data file stored by successful transfers.",
            static_cast<double>(m_fetchedBytes));
    add_one(t, "vedazazur_frames_total", "counter", "Replies of 5 bytes or more received.",
            static_cast<double>(m_frames));
    add_one(t, "vedazazur_frame_errors_total", "counter", "Errors of the transfers, as the result log counts them.",
            static_cast<double>(m_frameErrors));
    add_one(t, "vedazazur_last_transfer_duration_seconds", "gauge", "Time the last transfer took.", m_lastDuration);
    add_one(t, "vedazazur_last_transfer_throughput_bytes_per_second", "gauge",
            "Bytes stored by the last transfer over the time it took.", m_lastThroughput);
    add_one(t, "vedazazur_last_transfer_timestamp_seconds", "gauge",
            "Unix time the last transfer ended; 0 before the first.", m_lastEnd);
    add_one(t, "vedazazur_last_success_timestamp_seconds", "gauge",
            "Unix time the last successful transfer ended; 0 before the first.", m_lastSuccess);
    return t.Text();
}

// The counts stay as they are when the write fails; the next Publish writes them all again.
bool CRootMetrics::Publish() {
    return m_file.Write(Text());
}
