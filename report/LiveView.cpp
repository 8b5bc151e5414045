// The follower's lines and summaries.
#include "LiveView.h"

#include "Format.h"
#include "Report.h"

namespace vzreport {

// Must be given the tally as it stood before `rec` was added. For example, if the last success
// ended at 120000 ms, a failed transfer ending at 150500 ms gives 30500.
long long SinceSuccess(const Tally& before, const TransferRec& rec) {
    if (IsSuccess(rec.outcome)) {
        return 0;
    }
    return before.bHaveSuccess ? rec.llEnd - before.llLastSuccessEnd : -1;
}

void LiveSink::OnRunStart(long lineNo, bool hasTime, long long ms) { ShowRunStart(lineNo, hasTime, ms); }

void LiveSink::OnTransfer(const TransferRec& rec) {
    // Taken before Add, so that `before` describes only the transfers ahead of this one.
    const long long since = SinceSuccess(m_tally, rec);
    m_tally.Add(rec);
    m_bHaveLast = true;
    m_llLastEnd = rec.llEnd;
    // Runs after Add, so the success share that LiveText shows already counts this transfer.
    ShowTransfer(rec, since);
}

void LiveSink::OnMalformed(long lineNo, const std::string& why) {
    ++m_nMalformed;
    ShowMalformed(lineNo, why);
}

// The throughput part appears only when some speed was recorded. The state-only and malformed
// parts appear only when their counts are above zero. A count of exactly 1 takes the singular ("1
// transfer: ").
std::string SummaryText(const Tally& t, long malformed) {
    std::string text = std::to_string(t.nTransfers) + (t.nTransfers == 1 ? " transfer: " : " transfers: ") +
                       std::to_string(t.Successes()) + " succeeded (" + std::to_string(t.nRetried) +
                       " after errors), " + std::to_string(t.nFailed) + " failed, success " +
                       FormatPercent(t.SuccessPct()) + ", longest failure run " + std::to_string(t.nLongestFailRun);
    if (t.speeds.Count() > 0) {
        text += ", throughput min/median/max " + FormatSpeed(t.speeds.Min()) + "/" + FormatSpeed(t.speeds.Median()) +
                "/" + FormatSpeed(t.speeds.Max()) + " B/s";
    }
    if (t.nByState > 0) {
        text += ", " + std::to_string(t.nByState) + " judged by state only";
    }
    if (malformed > 0) {
        text += ", " + std::to_string(malformed) + (malformed == 1 ? " malformed line" : " malformed lines");
    }
    return text;
}

std::string LiveText::TransferText(const TransferRec& rec, double successPct, long long sinceSuccessMs) {
    const std::string errors = rec.llErrors < 0 ? "?" : std::to_string(rec.llErrors);
    // FormatDuration drops the milliseconds. The -1 that SinceSuccess gives when no success came
    // before prints as "-".
    const std::string since = sinceSuccessMs < 0 ? "-" : FormatDuration(sinceSuccessMs);
    // The %lu and %lld conversions are checked against these arguments through the printf format
    // attribute on Printf.
    return Printf("#%-6lu %-9s %7lld B %10s s %11s B/s  errors %-4s success %8s  since success %s", rec.nIndex,
                  OutcomeName(rec.outcome), rec.nDataSize, FormatSeconds(rec.llEnd - rec.llStart).c_str(),
                  FormatSpeed(rec.fSpeed).c_str(), errors.c_str(), FormatPercent(successPct).c_str(), since.c_str());
}

// The line number is not shown. A damaged start line has no time, so a note stands in place of the
// date.
void LiveText::ShowRunStart(long, bool hasTime, long long ms) {
    m_out << "--- run started " << (hasTime ? FormatDateTime(ms, false) : std::string("(start line damaged)"))
          << " ---\n";
}

void LiveText::ShowTransfer(const TransferRec& rec, long long sinceSuccessMs) {
    m_out << TransferText(rec, m_tally.SuccessPct(), sinceSuccessMs) << "\n";
}

// lineNo is 0 when line numbers are not known (a log followed from its middle), so the text says
// "a line" instead.
void LiveText::ShowMalformed(long lineNo, const std::string& why) {
    m_out << (lineNo > 0 ? "line " + std::to_string(lineNo) : std::string("a line")) << " not read: " << why << "\n";
}

// FollowLog calls this with false on SIGQUIT while following, and with true once at the end. Only
// the final call adds the heading with the source path.
void LiveText::Summary(bool final) {
    if (final) {
        m_out << "--- " << m_source << " ---\n";
    }
    m_out << SummaryText(m_tally, m_nMalformed) << "\n";
}

}  // namespace vzreport
