// Command line of vedazazur_report: options, input file, outputs.
#include "ReportCli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "Chart.h"
#include "EventStream.h"
#include "LogStream.h"
#include "Report.h"
#include "ResultLog.h"

namespace vzreport {

const char kUsage[] =
    "usage: vedazazur_report [--csv | --json | --json-stream] [--svg FILE] [LOG]\n"
    "       vedazazur_report --follow [--json-stream] [LOG]\n"
    "Summarises the link test result log per run, or follows it as it grows.\n"
    "  LOG            result log to read; \"-\" reads standard input;\n"
    "                 default: $VORODOZOR_HOME/logVedaZazur.txt, else /opt/VoroDozor/logVedaZazur.txt\n"
    "  --csv          one CSV row per run, after a header row\n"
    "  --json         one JSON object with a \"runs\" array\n"
    "  --json-stream  one JSON object per line: start of a run, transfer, summary\n"
    "  --svg FILE     also draw throughput and success over time into FILE (SVG)\n"
    "  --follow       print each transfer as it is appended, through rotation, like tail -F;\n"
    "                 a summary on SIGQUIT (Ctrl-\\), a last one on SIGINT or SIGTERM\n"
    "  -h, --help     show this text\n";

namespace {

// Text is the default and so never conflicts. Repeating the same format flag is accepted, but two
// different ones are an error: "--json --json" passes, while "--csv --json" fails.
bool SetFormat(ReportOptions& opt, ReportFormat format, std::string& error) {
    if (opt.format != ReportFormat::Text && opt.format != format) {
        error = "--csv, --json and --json-stream exclude each other";
        return false;
    }
    opt.format = format;
    return true;
}

// Only one positional log name is allowed. The second one ends parsing with an error that names
// it.
bool TakeInput(ReportOptions& opt, const std::string& arg, bool& haveInput, std::string& error) {
    if (haveInput) {
        error = "more than one log named: " + arg;
        return false;
    }
    opt.strInput = arg;
    haveInput = true;
    return true;
}

// Opens the log for reading; "" when it is open, else the reason.
std::string OpenLog(const std::string& path, std::ifstream& file) {
    // stat runs before opening, so a missing path reports the stat error and a directory is
    // rejected with the EISDIR text.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        // errno may be zero if the stream fails without a system error, so a fixed message stands
        // in for the strerror text.
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    return "";
}

// What --follow cannot go with; "" when the options fit together.
std::string FollowFault(const ReportOptions& opt) {
    if (!opt.bFollow) {
        return "";
    }
    // This is called only after every argument has been read, so these conflicts are found
    // whatever order the options came in.
    if (opt.format == ReportFormat::Csv || opt.format == ReportFormat::Json) {
        return "--follow prints text or, with --json-stream, JSON lines";
    }
    if (!opt.strSvg.empty()) {
        return "--follow draws no chart";
    }
    if (opt.strInput == "-") {
        return "--follow follows a file by its name, not standard input";
    }
    return "";
}

// Gives each event to two sinks.
class TeeEvents : public LogEvents {
public:
    // `second` is null when no chart is drawn. Every event then reaches `first` alone, and `first`
    // always gets it before `second`.
    TeeEvents(LogEvents& first, LogEvents* second) : m_first(first), m_second(second) {}

    void OnRunStart(long lineNo, bool hasTime, long long ms) override {
        m_first.OnRunStart(lineNo, hasTime, ms);
        if (m_second != nullptr) m_second->OnRunStart(lineNo, hasTime, ms);
    }
    void OnTransfer(const TransferRec& rec) override {
        m_first.OnTransfer(rec);
        if (m_second != nullptr) m_second->OnTransfer(rec);
    }
    void OnMalformed(long lineNo, const std::string& why) override {
        m_first.OnMalformed(lineNo, why);
        if (m_second != nullptr) m_second->OnMalformed(lineNo, why);
    }

private:
    LogEvents& m_first;
    LogEvents* m_second;
};

// Standard input copied into a temporary file that is read twice for a chart; the name is
// removed at once, the open file stays.
std::string CopyToTemporary(std::istream& in, std::ifstream& copy) {
    const char* dir = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty. The six X's are the template that mkstemp
    // fills in place through &path[0].
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/vedazazur_report.XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // The file mkstemp created is reopened by name as a stream, and the descriptor is closed right
    // after because the stream does the writing.
    std::ofstream to(path, std::ios::out | std::ios::binary);
    close(fd);
    to << in.rdbuf();
    to.close();
    copy.open(path, std::ios::in | std::ios::binary);
    // After unlink the data is still reachable through `copy` until that stream closes, so nothing
    // is left behind in the directory.
    unlink(path.c_str());
    // `to` is tested after close, so a failed write or close of the copy also yields the error.
    return to && copy.is_open() ? "" : "cannot copy standard input";
}

// The chart drawn from the layout taken in by the first reading, reading `in` a second time
// up to the bytes that the first one read (the root may be appending meanwhile).
int WriteChart(const ChartLayout& layout, std::istream& in, long long bytes, const ReportOptions& opt,
               const std::string& source, std::ostream& err) {
    // If the file cannot be opened, the stream is already in a failed state and the check below
    // reports it.
    std::ofstream chart(opt.strSvg, std::ios::out | std::ios::trunc | std::ios::binary);
    if (chart.is_open()) {
        // Each replay clears the eof state and seeks back to 0, so the replay can be called more
        // than once. It reads only `bytes` bytes, so lines appended after the first reading appear
        // neither in the layout nor in the marks.
        const LogReplay replay = [&in, bytes](LogEvents& sink) {
            in.clear();
            in.seekg(0);
            ReadLogBytes(in, sink, bytes);
        };
        RenderSvg(chart, layout, replay, source);
        chart.close();
    }
    if (!chart) {
        err << "vedazazur_report: cannot write " << opt.strSvg << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}

ReportForm FormOf(ReportFormat format) {
    // JsonStream maps to Text here, but Report never asks for it because it handles that format
    // with JsonEventStream.
    return format == ReportFormat::Csv ? ReportForm::Csv
                                       : format == ReportFormat::Json ? ReportForm::Json : ReportForm::Text;
}

// The whole log read once for the report (and the chart's layout), then once more for the
// chart's marks.
int Report(const ReportOptions& opt, std::istream& in, const std::string& source, std::ostream& out,
           std::ostream& err) {
    ChartLayout layout;
    // A null chart makes TeeEvents pass events to the report alone.
    ChartLayout* chart = opt.strSvg.empty() ? nullptr : &layout;
    long long bytes = 0;
    if (opt.format == ReportFormat::JsonStream) {
        JsonEventStream events(out, source);
        TeeEvents tee(events, chart);
        // The byte count returned here is what WriteChart later uses to stop its second reading at
        // the same point.
        bytes = ReadLogBytes(in, tee, -1);
        events.Summary(true);
    } else {
        const std::unique_ptr<ReportWriter> report = MakeReportWriter(FormOf(opt.format), out, source);
        ReportEvents events(*report);
        TeeEvents tee(events, chart);
        bytes = ReadLogBytes(in, tee, -1);
        events.Finish();
    }
    // The report is flushed before the chart is written, so it is already out even when the chart
    // file fails.
    out.flush();
    return chart == nullptr ? 0 : WriteChart(layout, in, bytes, opt, source, err);
}

}  // namespace

std::string ParseReportArgs(int argc, const char* const* argv, ReportOptions& opt) {
    std::string error;
    bool haveInput = false;
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
        // "-", an empty argument, anything not starting with '-', and every argument after "--"
        // are taken as the log name.
        if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
            ok = TakeInput(opt, arg, haveInput, error);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "-h" || arg == "--help") {
            opt.bHelp = true;
        } else if (arg == "--csv") {
            ok = SetFormat(opt, ReportFormat::Csv, error);
        } else if (arg == "--json") {
            ok = SetFormat(opt, ReportFormat::Json, error);
        } else if (arg == "--json-stream") {
            ok = SetFormat(opt, ReportFormat::JsonStream, error);
        } else if (arg == "--follow") {
            opt.bFollow = true;
        } else if (arg == "--svg" && i + 1 < argc && argv[i + 1][0] != '\0') {
            opt.strSvg = argv[++i];
        } else if (arg.compare(0, 6, "--svg=") == 0 && arg.size() > 6) {
            opt.strSvg = arg.substr(6);
        } else if (arg == "--svg" || arg == "--svg=") {
            error = "--svg needs a file name";
            ok = false;
        } else {
            error = "unknown option " + arg;
            ok = false;
        }
        if (!ok) {
            return error;
        }
    }
    // --help does not stop parsing, so a later bad option still returns its error.
    return FollowFault(opt);
}

std::string DefaultLogPath() {
    const char* home = std::getenv("VORODOZOR_HOME");
    const std::string dir = home != nullptr && home[0] != '\0' ? home : "/opt/VoroDozor";
    // A trailing '/' on the variable is not doubled. For example, "/srv/vd/" gives
    // "/srv/vd/logVedaZazur.txt".
    return dir + (dir.back() == '/' ? "" : "/") + "logVedaZazur.txt";
}

int RunReport(const ReportOptions& opt, std::istream& stdinStream, std::ostream& out, std::ostream& err) {
    // Follow mode opens the log itself by name, so none of the opening below applies to it.
    if (opt.bFollow) {
        return FollowLog(opt, out, err);
    }
    const std::string path = opt.strInput.empty() ? DefaultLogPath() : opt.strInput;
    const bool fromStdin = path == "-";
    std::ifstream file;
    if (!fromStdin) {
        const std::string why = OpenLog(path, file);
        if (!why.empty()) {
            err << "vedazazur_report: cannot read the result log " << path << ": " << why << "\n";
            return 1;
        }
    }
    const std::string source = fromStdin ? "standard input" : path;
    // A chart needs a second reading from byte 0, which standard input cannot seek to. Its
    // contents are therefore copied into `file` first.
    if (fromStdin && !opt.strSvg.empty()) {
        const std::string why = CopyToTemporary(stdinStream, file);
        if (!why.empty()) {
            err << "vedazazur_report: cannot keep standard input for the chart: " << why << "\n";
            return 1;
        }
    }
    // Standard input is read directly only when no chart is wanted. Otherwise `file` holds either
    // the named log or the copy.
    return Report(opt, fromStdin && opt.strSvg.empty() ? stdinStream : file, source, out, err);
}

}  // namespace vzreport
