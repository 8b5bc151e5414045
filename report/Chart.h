// The chart of a result log as an SVG picture: throughput of each successful transfer
// and the running success share over time, one stretch of the time axis per run.
#ifndef REPORT_CHART_H
#define REPORT_CHART_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "LogStream.h"
#include "ResultLog.h"
#include "RunStats.h"
#include "Tally.h"

namespace vzreport {

// Writes a whole SVG document. Each transfer that succeeded without errors is one
// <circle class="ok">, each that succeeded after errors a <circle class="retried">, each
// failed one a <path class="fail"> in the strip under the plot.
void RenderSvg(std::ostream& out, const ResultLog& log, const std::string& source);

// What the chart's layout needs of the whole log, taken in as its lines are read: each run's
// span and count of transfers, and the figures of all transfers. The memory grows with the
// number of runs, not of transfers.
class ChartLayout : public LogEvents {
public:
    void OnRunStart(long lineNo, bool hasTime, long long ms) override;
    void OnTransfer(const TransferRec& rec) override;
    void OnMalformed(long lineNo, const std::string& why) override;

    const std::vector<RunSpan>& Runs() const { return m_runs; }
    const Tally& All() const { return m_all; }
    double MaxSpeed() const { return m_maxSpeed; }

private:
    RunSpan& Current();

    std::vector<RunSpan> m_runs;
    Tally m_all;
    double m_maxSpeed = 0;
};

// Gives the events of the same log again, from its first line.
using LogReplay = std::function<void(LogEvents& sink)>;

// The chart of a log whose layout was read already: `replay` reads the log a second time
// for the marks (a column's figures are kept per column, not per transfer).
void RenderSvg(std::ostream& out, const ChartLayout& layout, const LogReplay& replay, const std::string& source);

// The events of a log read whole: its runs' start lines, transfers and listed malformed lines.
void ReplayLog(const ResultLog& log, LogEvents& sink);

// Text with '&', '<', '>', '"' and '\'' replaced by XML entities.
std::string XmlEscape(const std::string& text);

}  // namespace vzreport

#endif
