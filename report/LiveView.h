// What a follower of the result log prints: one short line per transfer as it is appended,
// and summaries of all transfers seen (in between on request, and at the end).
#ifndef REPORT_LIVEVIEW_H
#define REPORT_LIVEVIEW_H

#include <ostream>
#include <string>

#include "LogStream.h"
#include "Tally.h"

namespace vzreport {

// Receives the reader's events and keeps the figures of everything it saw.
class LiveSink : public LogEvents {
public:
    void OnRunStart(long lineNo, bool hasTime, long long ms) override;
    void OnTransfer(const TransferRec& rec) override;
    void OnMalformed(long lineNo, const std::string& why) override;
    // The figures so far; `final` when nothing follows.
    virtual void Summary(bool final) = 0;

protected:
    virtual void ShowRunStart(long lineNo, bool hasTime, long long ms) = 0;
    virtual void ShowTransfer(const TransferRec& rec, long long sinceSuccessMs) = 0;
    virtual void ShowMalformed(long lineNo, const std::string& why) = 0;

    Tally m_tally;
    long m_nMalformed = 0;
    bool m_bHaveLast = false;
    long long m_llLastEnd = 0;  // end of the last transfer seen (ms)
};

// Time from the end of the last success before a transfer to the transfer's end: 0 for a
// success, -1 when no success came before.
long long SinceSuccess(const Tally& before, const TransferRec& rec);

// Plain text for a person at the console.
class LiveText : public LiveSink {
public:
    LiveText(std::ostream& out, std::string source) : m_out(out), m_source(std::move(source)) {}
    void Summary(bool final) override;

    // "#12  retried  1000 B  30.120 s  33.201 B/s  errors 3  success 91.67 %  since success 0 s"
    static std::string TransferText(const TransferRec& rec, double successPct, long long sinceSuccessMs);

protected:
    void ShowRunStart(long lineNo, bool hasTime, long long ms) override;
    void ShowTransfer(const TransferRec& rec, long long sinceSuccessMs) override;
    void ShowMalformed(long lineNo, const std::string& why) override;

private:
    std::ostream& m_out;
    std::string m_source;
};

// One line of summary: counts by outcome, success share, longest failure run, throughput.
std::string SummaryText(const Tally& tally, long malformed);

}  // namespace vzreport

#endif
