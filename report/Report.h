// The report of a result log: readable text, CSV and JSON.
#ifndef REPORT_REPORT_H
#define REPORT_REPORT_H

#include <ostream>
#include <string>

#include "ResultLog.h"
#include "RunStats.h"

namespace vzreport {

// "5 s", "4 min 09 s", "2 h 05 min", "3 d 07 h".
std::string FormatDuration(long long ms);

// A block of label/value rows per run, after a heading with the totals.
// `source` names the file read in the heading.
void RenderText(std::ostream& out, const ResultLog& log, const std::string& source);

// A header row, then one row per run.
void RenderCsv(std::ostream& out, const ResultLog& log);

// One object: {"file": source, "runs": [ {...}, ... ]}.
void RenderJson(std::ostream& out, const ResultLog& log, const std::string& source);

// Text with '"', '\\' and control characters escaped for a JSON string (without the quotes).
std::string JsonEscape(const std::string& text);

}  // namespace vzreport

#endif
