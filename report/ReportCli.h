// Command line of vedazazur_report.
#ifndef REPORT_REPORTCLI_H
#define REPORT_REPORTCLI_H

#include <istream>
#include <ostream>
#include <string>

namespace vzreport {

enum class ReportFormat { Text, Csv, Json, JsonStream };

struct ReportOptions {
    ReportFormat format = ReportFormat::Text;
    bool bFollow = false;   // follow the log as it grows (text or JsonStream)
    std::string strInput;   // empty: DefaultLogPath(); "-": standard input
    std::string strSvg;     // empty: no chart
    bool bHelp = false;
};

extern const char kUsage[];

// Fills opt from the arguments after the program name. Returns "" when they are
// usable, else a message naming the fault.
std::string ParseReportArgs(int argc, const char* const* argv, ReportOptions& opt);

// "<VORODOZOR_HOME>/logVedaZazur.txt", or "/opt/VoroDozor/logVedaZazur.txt" when the
// variable is unset or empty.
std::string DefaultLogPath();

// Reads the log named by opt (stdin for "-"), writes the report to out and the chart
// to its file. Returns the exit status: 0, or 1 when the log cannot be read or the
// chart cannot be written (with a message on err). With bFollow, follows the log until
// SIGINT or SIGTERM (see FollowLog).
int RunReport(const ReportOptions& opt, std::istream& stdinStream, std::ostream& out, std::ostream& err);

// Follows the log named by opt, writing a line (or JSON object) per transfer appended to
// out; a summary on SIGQUIT, and a final one on SIGINT or SIGTERM, which end it with
// status 0. Says "following <log>" on err once it is watching. Status 1 when the log
// cannot be followed.
int FollowLog(const ReportOptions& opt, std::ostream& out, std::ostream& err);

}  // namespace vzreport

#endif
