// The chart of a result log as an SVG picture: throughput of each successful transfer
// and the running success share over time, one stretch of the time axis per run.
#ifndef REPORT_CHART_H
#define REPORT_CHART_H

#include <ostream>
#include <string>

#include "ResultLog.h"

namespace vzreport {

// Writes a whole SVG document. Each transfer that succeeded without errors is one
// <circle class="ok">, each that succeeded after errors a <circle class="retried">, each
// failed one a <path class="fail"> in the strip under the plot.
void RenderSvg(std::ostream& out, const ResultLog& log, const std::string& source);

// Text with '&', '<', '>', '"' and '\'' replaced by XML entities.
std::string XmlEscape(const std::string& text);

}  // namespace vzreport

#endif
