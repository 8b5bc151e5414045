// Command line of vedazazur_report: options, input file, outputs.
#include "ReportCli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Chart.h"
#include "Report.h"
#include "ResultLog.h"

namespace vzreport {

const char kUsage[] =
    "usage: vedazazur_report [--csv | --json] [--svg FILE] [LOG]\n"
    "Summarises the link test result log per run.\n"
    "  LOG         result log to read; \"-\" reads standard input;\n"
    "              default: $VORODOZOR_HOME/logVedaZazur.txt, else /opt/VoroDozor/logVedaZazur.txt\n"
    "  --csv       one CSV row per run, after a header row\n"
    "  --json      one JSON object with a \"runs\" array\n"
    "  --svg FILE  also draw throughput and success over time into FILE (SVG)\n"
    "  -h, --help  show this text\n";

namespace {

bool SetFormat(ReportOptions& opt, ReportFormat format, std::string& error) {
    if (opt.format != ReportFormat::Text && opt.format != format) {
        error = "--csv and --json exclude each other";
        return false;
    }
    opt.format = format;
    return true;
}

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
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    return "";
}

int WriteChart(const ResultLog& log, const ReportOptions& opt, const std::string& source, std::ostream& err) {
    std::ofstream chart(opt.strSvg, std::ios::out | std::ios::trunc | std::ios::binary);
    if (chart.is_open()) {
        RenderSvg(chart, log, source);
        chart.close();
    }
    if (!chart) {
        err << "vedazazur_report: cannot write " << opt.strSvg << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

std::string ParseReportArgs(int argc, const char* const* argv, ReportOptions& opt) {
    std::string error;
    bool haveInput = false;
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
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
    return "";
}

std::string DefaultLogPath() {
    const char* home = std::getenv("VORODOZOR_HOME");
    const std::string dir = home != nullptr && home[0] != '\0' ? home : "/opt/VoroDozor";
    return dir + (dir.back() == '/' ? "" : "/") + "logVedaZazur.txt";
}

int RunReport(const ReportOptions& opt, std::istream& stdinStream, std::ostream& out, std::ostream& err) {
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
    const ResultLog log = ReadResultLog(fromStdin ? stdinStream : file);
    switch (opt.format) {
        case ReportFormat::Csv: RenderCsv(out, log); break;
        case ReportFormat::Json: RenderJson(out, log, source); break;
        case ReportFormat::Text: RenderText(out, log, source); break;
    }
    out.flush();
    return opt.strSvg.empty() ? 0 : WriteChart(log, opt, source, err);
}

}  // namespace vzreport
