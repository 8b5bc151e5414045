// The root tester's metrics: transfers by outcome, bytes fetched, frames and the last transfer,
// written to the metrics file at start and after every transfer.
#ifndef ROOT_ROOTMETRICS_H
#define ROOT_ROOTMETRICS_H

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "tqMetrics.h"

// What the metrics take from one closed transfer.
struct _tag_TransferFacts_ {
    bool succeeded = false;      // ended by an end reply
    int64_t nErrCount = 0;       // errors in the transfer
    uint32_t nBytes = 0;         // bytes received and stored
    struct timeval timeStart = {0, 0};
    struct timeval timeEnd = {0, 0};
    int64_t llFrameTotal = 0;    // the run's figures as the result line gives them
    int64_t llFrameErr = 0;
};

class CRootMetrics {
public:
    // `id.program` is set here; the file is written by Publish() only.
    CRootMetrics(const std::string& path, _tag_MetricsIdentity_ id);

    // Counts a closed transfer.
    void Transfer(const _tag_TransferFacts_& f);
    // The whole metrics text as it stands.
    std::string Text() const;
    // Writes the text to the metrics file; true when the file now holds it.
    bool Publish();

private:
    CMetricsFile m_file;
    _tag_MetricsIdentity_ m_id;
    int64_t m_succeeded = 0;   // without any error
    int64_t m_retried = 0;     // after errors
    int64_t m_failed = 0;
    int64_t m_fetchedBytes = 0;
    int64_t m_frames = 0;
    int64_t m_frameErrors = 0;
    double m_lastDuration = 0;
    double m_lastThroughput = 0;
    double m_lastEnd = 0;
    double m_lastSuccess = 0;
};

#endif
