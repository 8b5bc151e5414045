// The report of a result log: readable text, CSV and JSON.
#ifndef REPORT_REPORT_H
#define REPORT_REPORT_H

#include <memory>
#include <ostream>
#include <string>

#include "LogStream.h"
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

// A report written run by run as the runs are read; the memory it holds does not grow with
// the log (the text form keeps its run blocks in a temporary file past a size, as its heading
// with the totals comes first).
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual void Run(const RunSummary& run) = 0;  // the runs in their order
    virtual void End() = 0;                       // after the last run
};

enum class ReportForm { Text, Csv, Json };

std::unique_ptr<ReportWriter> MakeReportWriter(ReportForm form, std::ostream& out, const std::string& source);

// The reader's events gathered into runs for a report; Finish() after the last line.
class ReportEvents : public LogEvents {
public:
    explicit ReportEvents(ReportWriter& report) : m_report(report) {}

    void OnRunStart(long lineNo, bool hasTime, long long ms) override;
    void OnTransfer(const TransferRec& rec) override;
    void OnMalformed(long lineNo, const std::string& why) override;
    void Finish();

private:
    RunSummary& Current();

    ReportWriter& m_report;
    std::unique_ptr<RunSummary> m_run;
};

// Text with '"', '\\' and control characters escaped for a JSON string (without the quotes).
std::string JsonEscape(const std::string& text);

}  // namespace vzreport

#endif
