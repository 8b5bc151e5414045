// The reports of vedazazur_report over any log: text, CSV, JSON and the SVG chart.
//
// Input: one byte that picks the report (its value modulo 4: text, CSV, JSON, chart), then
// the log.
// Checked besides crashes:
// - each report written run by run as the lines are read (as the program writes it) is the
//   report of the log read whole; the chart read again from the bytes (two or three
//   readings) is the chart of the log read whole;
// - the text's totals count every transfer, the CSV has a row per run, the JSON parses with
//   a run for each, the SVG is closed.
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Chart.h"
#include "JsonCheck.h"
#include "LogStream.h"
#include "Report.h"
#include "ResultLog.h"
#include "fuzz_util.h"

using namespace vzreport;

namespace {

// A report as the program writes it: run by run, as the lines are read.
std::string Streamed(ReportForm form, const std::string& log) {
    std::ostringstream out;
    const std::unique_ptr<ReportWriter> writer = MakeReportWriter(form, out, "log");
    ReportEvents events(*writer);
    std::istringstream in(log);
    ReadLogBytes(in, events, -1);
    events.Finish();
    return out.str();
}

std::string StreamedChart(const std::string& log) {
    ChartLayout layout;
    std::istringstream in(log);
    const long long bytes = ReadLogBytes(in, layout, -1);
    std::ostringstream out;
    RenderSvg(out, layout, [&in, bytes](LogEvents& sink) {
        in.clear();
        in.seekg(0);
        ReadLogBytes(in, sink, bytes);
    }, "log");
    return out.str();
}

std::size_t CountLines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

long Transfers(const ResultLog& read) {
    long transfers = 0;
    for (const RunRec& run : read.runs) {
        transfers += static_cast<long>(run.transfers.size());
    }
    return transfers;
}

void CheckText(const std::string& log, const ResultLog& read) {
    std::ostringstream text;
    RenderText(text, read, "log");
    FUZZ_CHECK(text.str() == Streamed(ReportForm::Text, log));
    const long transfers = Transfers(read);
    const std::string totals = std::to_string(transfers) + (transfers == 1 ? " transfer (" : " transfers (");
    FUZZ_CHECK(read.runs.empty() || text.str().find(totals) != std::string::npos);
}

void CheckCsv(const std::string& log, const ResultLog& read) {
    std::ostringstream csv;
    RenderCsv(csv, read);
    FUZZ_CHECK(csv.str() == Streamed(ReportForm::Csv, log));
    FUZZ_CHECK(CountLines(csv.str()) == read.runs.size() + 1);
}

void CheckJson(const std::string& log, const ResultLog& read) {
    std::ostringstream json;
    RenderJson(json, read, "log");
    FUZZ_CHECK(json.str() == Streamed(ReportForm::Json, log));
    try {
        const vzfix::JVal doc = vzfix::ParseJson(json.str());
        FUZZ_CHECK(doc["runs"].arr.size() == read.runs.size());
    } catch (const std::exception&) {
        FUZZ_CHECK(!"the JSON report parses");
    }
}

void CheckSvg(const std::string& log, const ResultLog& read) {
    std::ostringstream svg;
    RenderSvg(svg, read, "log");
    FUZZ_CHECK(svg.str() == StreamedChart(log));
    const std::string end = "</svg>\n";
    FUZZ_CHECK(svg.str().size() > end.size() && svg.str().compare(svg.str().size() - end.size(), end.size(), end) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static void (*const kChecks[])(const std::string&, const ResultLog&) = {CheckText, CheckCsv, CheckJson, CheckSvg};
    const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream in(log);
    kChecks[data[0] % 4](log, ReadResultLog(in));
    return 0;
}
