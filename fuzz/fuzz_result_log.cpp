// The result log as vedazazur_report reads it: LogStream (the reader under every report and
// under --follow), the outcome of each transfer, and the whole reports (text, CSV, JSON, the
// SVG chart) over any bytes.
//
// Input: one byte that seeds the sizes of the chunks the log is fed in, then the log.
// Checked besides crashes:
// - the same bytes fed in chunks of any size give the same events as fed whole, and the
//   whole-log reader gives them too;
// - an outcome fits its state: "Succ" is a success without errors, a success after errors
//   was told by the counters, and errors are counted only where they are known;
// - each report written run by run as the lines are read (as the program writes them) is the
//   report of the log read whole; the chart read again from the bytes is the chart of the
//   log read whole;
// - the text's totals count every transfer and malformed line, the CSV has a row per run, the
//   JSON parses, the SVG is closed.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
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

std::string Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return std::string(buf) + "\n";
}

// Every event as a line of text, every field of a transfer in it.
class Recorder : public LogEvents {
public:
    void OnRunStart(long lineNo, bool hasTime, long long ms) override {
        ++runStarts;
        text += Line("S %ld %d %lld", lineNo, hasTime ? 1 : 0, ms);
    }

    void OnTransfer(const TransferRec& t) override {
        ++transfers;
        CheckOutcome(t);
        text += Line("T %ld %lu %lld %d %lld %lld %lld %a %a %lld %lld %a %lld %lld %d %d %lld", t.lineNo, t.nIndex,
                     t.llLogTime, t.bSucc ? 1 : 0, t.nDataSize, t.nSucc, t.nFail, t.fSuccShare, t.fFailShare,
                     t.llStart, t.llEnd, t.fSpeed, t.llFrameTotal, t.llFrameErr, static_cast<int>(t.outcome),
                     t.bByState ? 1 : 0, t.llErrors);
    }

    void OnMalformed(long lineNo, const std::string& why) override {
        ++malformed;
        text += Line("M %ld", lineNo) + why + "\n";
    }

    std::string text;
    long runStarts = 0;
    long transfers = 0;
    long malformed = 0;

private:
    static void CheckOutcome(const TransferRec& t) {
        if (t.bSucc) {
            FUZZ_CHECK(t.outcome == Outcome::Succeeded && t.llErrors == 0);
            return;
        }
        FUZZ_CHECK(t.outcome != Outcome::Succeeded);
        FUZZ_CHECK(t.outcome != Outcome::Retried || !t.bByState);
        FUZZ_CHECK(t.llErrors == -1 || (!t.bByState && t.llErrors > 0));
    }
};

// Chunk sizes from 1 to 64 bytes, now and then a large one, from a small generator.
std::string FedInChunks(const std::string& log, unsigned seed) {
    Recorder rec;
    LogStream stream(rec);
    std::size_t pos = 0;
    unsigned x = seed * 2654435761u + 1;
    while (pos < log.size()) {
        x = x * 1103515245u + 12345u;
        const std::size_t n = (x >> 16) % 8 == 0 ? 4096 : 1 + (x >> 16) % 64;
        const std::size_t take = std::min(n, log.size() - pos);
        stream.Feed(log.data() + pos, take);
        pos += take;
    }
    stream.Finish();
    return rec.text;
}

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

void CheckReports(const std::string& log, const ResultLog& read, const Recorder& whole) {
    std::ostringstream text, csv, json, svg;
    RenderText(text, read, "log");
    RenderCsv(csv, read);
    RenderJson(json, read, "log");
    RenderSvg(svg, read, "log");
    FUZZ_CHECK(text.str() == Streamed(ReportForm::Text, log));
    FUZZ_CHECK(csv.str() == Streamed(ReportForm::Csv, log));
    FUZZ_CHECK(json.str() == Streamed(ReportForm::Json, log));
    FUZZ_CHECK(svg.str() == StreamedChart(log));

    long transfers = 0, malformed = 0;
    for (const RunRec& run : read.runs) {
        transfers += static_cast<long>(run.transfers.size());
        malformed += run.nMalformed;
    }
    FUZZ_CHECK(transfers == whole.transfers && malformed == whole.malformed);
    const std::string totals = std::to_string(transfers) + (transfers == 1 ? " transfer (" : " transfers (");
    FUZZ_CHECK(read.runs.empty() || text.str().find(totals) != std::string::npos);
    FUZZ_CHECK(CountLines(csv.str()) == read.runs.size() + 1);
    try {
        const vzfix::JVal doc = vzfix::ParseJson(json.str());
        FUZZ_CHECK(doc["runs"].arr.size() == read.runs.size());
    } catch (const std::exception&) {
        FUZZ_CHECK(!"the JSON report parses");
    }
    const std::string end = "</svg>\n";
    FUZZ_CHECK(svg.str().size() > end.size() && svg.str().compare(svg.str().size() - end.size(), end.size(), end) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);

    Recorder whole;
    LogStream stream(whole);
    stream.Feed(log.data(), log.size());
    stream.Finish();
    FUZZ_CHECK(FedInChunks(log, data[0]) == whole.text);

    Recorder alongside;
    std::istringstream in(log);
    const ResultLog read = ReadResultLog(in, &alongside);
    FUZZ_CHECK(alongside.text == whole.text);
    FUZZ_CHECK(read.runs.size() >= static_cast<std::size_t>(whole.runStarts));

    CheckReports(log, read, whole);
    return 0;
}
