// Text, CSV and JSON forms of the report.
#include "Report.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "Format.h"

namespace vzreport {

namespace {

// Only a count of exactly 1 takes the singular: Plural(0, "run", "runs") gives "0 runs".
std::string Plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// startLineNo 0 is taken to mean the run built from lines before the first start line. A damaged
// start line still has its number, but no time.
std::string RunHeading(std::size_t number, const RunSummary& run) {
    std::string text = "Run " + std::to_string(number);
    if (run.startLineNo == 0) {
        return text + "  (lines before the first start line)";
    }
    if (!run.bHasStartTime) {
        return text + "  start line damaged (line " + std::to_string(run.startLineNo) + ")";
    }
    return text + "  started " + FormatDateTime(run.llStartTime, false) + "  (line " +
           std::to_string(run.startLineNo) + ")";
}

// `malformed` may hold fewer entries than nMalformed. The rest is only counted: with nMalformed 5
// and 3 entries, the text ends in "; and 2 more".
std::string MalformedList(const RunSummary& run) {
    if (run.nMalformed == 0) {
        return "0";
    }
    std::string text = std::to_string(run.nMalformed) + ": ";
    for (std::size_t i = 0; i < run.malformed.size(); ++i) {
        text += (i > 0 ? "; line " : "line ") + std::to_string(run.malformed[i].lineNo) + " " + run.malformed[i].why;
    }
    const long more = run.nMalformed - static_cast<long>(run.malformed.size());
    if (more > 0) {
        text += "; and " + std::to_string(more) + " more";
    }
    return text;
}

// Shows "-" when the run has no counters. Begun counts above the transfers read show their
// difference: begun 12 against 10 transfers gives "begun 12 (2 without a line)". An equal or lower
// count adds nothing.
std::string CountersText(const RunStats& st) {
    if (!st.bHaveCounters) {
        return "-";
    }
    std::string text = "begun " + std::to_string(st.nBegun);
    if (st.nBegun > static_cast<unsigned long>(st.nTransfers)) {
        text += " (" + std::to_string(st.nBegun - static_cast<unsigned long>(st.nTransfers)) + " without a line)";
    }
    return text + ", succeeded " + std::to_string(st.nProgSucc) + " (" + FormatPercent(st.fProgSuccPct) +
           "), failed " + std::to_string(st.nProgFail) + " (" + FormatPercent(st.fProgFailPct) + ")";
}

// The label is padded to 22 columns after two spaces so that the values line up. A longer label is
// not cut; it pushes its value to the right.
void Row(std::ostream& out, const char* label, const std::string& value) {
    out << Printf("  %-22s", label) << value << "\n";
}

// The totals are computed once by the caller and passed in as `st`. Rows whose figures the stats
// lack (no span, no speed, no counters) show "-".
void RenderRunText(std::ostream& out, std::size_t number, const RunSummary& run, const RunStats& st) {
    out << "\n" << RunHeading(number, run) << "\n";
    Row(out, "Time span", st.bHaveSpan ? FormatDateTime(st.llBegin, false) + " .. " +
                                             FormatDateTime(st.llEnd, false) + "  (" +
                                             FormatDuration(st.llEnd - st.llBegin) + ")"
                                       : "-");
    Row(out, "Transfers", std::to_string(st.nTransfers));
    Row(out, "Succeeded", std::to_string(st.nSucc) + "  (" + FormatPercent(st.fSuccPct) + ")");
    Row(out, "  after errors", std::to_string(st.nRetried));
    Row(out, "Failed", std::to_string(st.nFail) + "  (" + FormatPercent(st.fFailPct) + ")");
    Row(out, "Judged by state only", std::to_string(st.nByState));
    // A run with no failure run has no first line to name, so it shows a bare "0".
    Row(out, "Longest failure run", st.nLongestFailRun == 0
                                        ? std::string("0")
                                        : Printf("%ld  (from line %ld)", st.nLongestFailRun, st.nLongestFailFirstLine));
    Row(out, "Program counters", CountersText(st));
    Row(out, "Throughput (B/s)", st.bHaveSpeed ? "min " + FormatSpeed(st.fSpeedMin) + "   median " +
                                                     FormatSpeed(st.fSpeedMedian) + "   max " +
                                                     FormatSpeed(st.fSpeedMax)
                                               : "-");
    Row(out, "Bytes moved", std::to_string(st.llBytes));
    Row(out, "Frames", st.bHaveCounters ? Printf("total %lld, errors %lld", st.llFrameTotal, st.llFrameErr) : "-");
    Row(out, "Malformed lines", MalformedList(run));
}

std::string JsonString(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

// Returns members without braces; RenderRunJson places them inside the run object. The duration
// goes through FormatSeconds: 179600 ms gives 179.600.
std::string JsonSpan(const RunStats& st) {
    if (!st.bHaveSpan) {
        return "\"begin\": null, \"end\": null, \"duration_s\": null";
    }
    return "\"begin\": " + JsonString(FormatDateTime(st.llBegin, false)) +
           ", \"end\": " + JsonString(FormatDateTime(st.llEnd, false)) +
           ", \"duration_s\": " + FormatSeconds(st.llEnd - st.llBegin);
}

std::string JsonCounters(const RunStats& st) {
    if (!st.bHaveCounters) {
        return "null";
    }
    return "{\"begun\": " + std::to_string(st.nBegun) + ", \"succeeded\": " + std::to_string(st.nProgSucc) +
           ", \"succeeded_pct\": " + FormatShare(st.fProgSuccPct) + ", \"failed\": " + std::to_string(st.nProgFail) +
           ", \"failed_pct\": " + FormatShare(st.fProgFailPct) + "}";
}

std::string JsonSpeed(const RunStats& st) {
    if (!st.bHaveSpeed) {
        return "null";
    }
    return "{\"min\": " + FormatSpeed(st.fSpeedMin) + ", \"median\": " + FormatSpeed(st.fSpeedMedian) +
           ", \"max\": " + FormatSpeed(st.fSpeedMax) + "}";
}

// "count" is nMalformed, while "lines" holds only the entries kept in run.malformed, so the array
// can be shorter than the count.
std::string JsonMalformed(const RunSummary& run) {
    std::string text = "{\"count\": " + std::to_string(run.nMalformed) + ", \"lines\": [";
    for (std::size_t i = 0; i < run.malformed.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::string("{\"line\": ") + std::to_string(run.malformed[i].lineNo) +
                ", \"why\": " + JsonString(run.malformed[i].why) + "}";
    }
    return text + "]}";
}

// Writes no comma before or after the object. JsonReport::Run puts the separator in front of every
// run but the first.
void RenderRunJson(std::ostream& out, std::size_t number, const RunSummary& run) {
    const RunStats st = run.Stats();
    out << "    {\n";
    // start_line is null for the run of lines before the first start line (startLineNo 0), and
    // started is null when the start line had no readable time.
    out << "      \"run\": " << number << ", \"start_line\": "
        << (run.startLineNo == 0 ? std::string("null") : std::to_string(run.startLineNo)) << ", \"started\": "
        << (run.bHasStartTime ? JsonString(FormatDateTime(run.llStartTime, false)) : std::string("null")) << ",\n";
    out << "      " << JsonSpan(st) << ",\n";
    out << "      \"transfers\": " << st.nTransfers << ", \"succeeded\": " << st.nSucc
        << ", \"succeeded_pct\": " << FormatShare(st.fSuccPct) << ", \"retried\": " << st.nRetried
        << ", \"failed\": " << st.nFail << ", \"failed_pct\": " << FormatShare(st.fFailPct)
        << ", \"judged_by_state\": " << st.nByState << ",\n";
    out << "      \"longest_failure_run\": " << st.nLongestFailRun << ", \"longest_failure_run_line\": "
        << (st.nLongestFailRun == 0 ? std::string("null") : std::to_string(st.nLongestFailFirstLine)) << ",\n";
    out << "      \"counters\": " << JsonCounters(st) << ",\n";
    out << "      \"throughput_bps\": " << JsonSpeed(st) << ",\n";
    out << "      \"bytes\": " << st.llBytes << ",\n";
    out << "      \"frames\": "
        << (st.bHaveCounters ? Printf("{\"total\": %lld, \"errors\": %lld}", st.llFrameTotal, st.llFrameErr)
                             : std::string("null"))
        << ",\n";
    out << "      \"malformed\": " << JsonMalformed(run) << "\n";
    out << "    }";
}

// A missing value becomes an empty field, so every row keeps the same number of columns.
std::string CsvOptional(bool have, const std::string& value) { return have ? value : std::string(); }

// Fields are written in the order of the header from CsvReport's constructor. retried and
// judged_by_state come last, after malformed_lines, and must stay in step with that header.
void RenderRunCsv(std::ostream& out, std::size_t number, const RunSummary& run) {
    const RunStats st = run.Stats();
    out << number << "," << CsvOptional(run.startLineNo != 0, std::to_string(run.startLineNo)) << ","
        << CsvOptional(run.bHasStartTime, FormatDateTime(run.llStartTime, false)) << ","
        << CsvOptional(st.bHaveSpan, FormatDateTime(st.llBegin, false)) << ","
        << CsvOptional(st.bHaveSpan, FormatDateTime(st.llEnd, false)) << ","
        << CsvOptional(st.bHaveSpan, FormatSeconds(st.llEnd - st.llBegin)) << ",";
    out << st.nTransfers << "," << st.nSucc << "," << FormatShare(st.fSuccPct) << "," << st.nFail << ","
        << FormatShare(st.fFailPct) << "," << st.nLongestFailRun << ",";
    out << CsvOptional(st.bHaveCounters, std::to_string(st.nBegun)) << ","
        << CsvOptional(st.bHaveCounters, std::to_string(st.nProgSucc)) << ","
        << CsvOptional(st.bHaveCounters, std::to_string(st.nProgFail)) << ",";
    // Without speeds, ",,," writes the three empty speed fields together with the separator that
    // follows them.
    out << (st.bHaveSpeed ? FormatSpeed(st.fSpeedMin) + "," + FormatSpeed(st.fSpeedMedian) + "," +
                                FormatSpeed(st.fSpeedMax) + ","
                          : std::string(",,,"));
    out << st.llBytes << "," << CsvOptional(st.bHaveCounters, std::to_string(st.llFrameTotal)) << ","
        << CsvOptional(st.bHaveCounters, std::to_string(st.llFrameErr)) << "," << run.nMalformed << ",";
    // The malformed line numbers share one field, separated by spaces, so the commas of the row
    // stay unambiguous.
    for (std::size_t i = 0; i < run.malformed.size(); ++i) {
        out << (i > 0 ? " " : "") << run.malformed[i].lineNo;
    }
    out << "," << st.nRetried << "," << st.nByState << "\n";
}

// Text kept in memory up to a size, then in a temporary file (deleted when closed).
class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() {
        if (m_file != nullptr) std::fclose(m_file);
    }

    // Once the text held in memory reaches kInMemory, Spill moves it to the file. The file
    // therefore always holds the earlier text and m_mem the later text.
    void Write(const std::string& text) {
        m_mem += text;
        if (m_mem.size() >= kInMemory) Spill();
    }

    // Rewinds and copies the whole file first, then the text still in memory, which keeps the
    // order in which it was written.
    void CopyTo(std::ostream& out) {
        if (m_file != nullptr) {
            std::rewind(m_file);
            char buf[65536];
            for (std::size_t n = std::fread(buf, 1, sizeof buf, m_file); n > 0; n = std::fread(buf, 1, sizeof buf, m_file)) {
                out.write(buf, static_cast<std::streamsize>(n));
            }
        }
        out << m_mem;
    }

private:
    // 1 << 20 = 1048576 bytes kept in memory before spilling.
    static constexpr std::size_t kInMemory = 1 << 20;

    // If tmpfile fails, the text stays in memory and keeps growing, and every later Write tries
    // again. Memory is emptied only when fwrite took the whole text.
    void Spill() {
        if (m_file == nullptr) m_file = std::tmpfile();
        if (m_file == nullptr) return;  // no temporary file: the text stays in memory
        if (std::fwrite(m_mem.data(), 1, m_mem.size(), m_file) == m_mem.size()) m_mem.clear();
    }

    std::string m_mem;
    std::FILE* m_file = nullptr;
};

// The heading with the totals of all runs, then a block per run.
class TextReport : public ReportWriter {
public:
    TextReport(std::ostream& out, const std::string& source) : m_out(out), m_source(source) {}

    // The heading with the totals of all runs must come before the run blocks, but the totals are
    // known only at End. So each block is rendered to a string and spooled, and the totals are
    // added up here.
    void Run(const RunSummary& run) override {
        const RunStats st = run.Stats();
        ++m_runs;
        m_transfers += st.nTransfers;
        m_succ += st.nSucc;
        m_retried += st.nRetried;
        m_fail += st.nFail;
        m_malformed += run.nMalformed;
        std::ostringstream block;
        RenderRunText(block, m_runs, run, st);
        m_blocks.Write(block.str());
    }

    // With no runs, only the source line and the "No runs" sentence are written.
    void End() override {
        m_out << "Result log: " << m_source << "\n";
        if (m_runs == 0) {
            m_out << "No runs: the log holds no start line and no transfer line.\n";
            return;
        }
        // For example: "2 runs, 10 transfers (8 succeeded, 1 of them after errors, 2 failed), 0
        // malformed lines".
        m_out << Plural(static_cast<long long>(m_runs), "run", "runs") << ", "
              << Plural(m_transfers, "transfer", "transfers") << " (" << m_succ << " succeeded, " << m_retried
              << " of them after errors, " << m_fail << " failed), "
              << Plural(m_malformed, "malformed line", "malformed lines") << "\n";
        m_blocks.CopyTo(m_out);
    }

private:
    std::ostream& m_out;
    std::string m_source;
    Spool m_blocks;
    std::size_t m_runs = 0;
    long m_transfers = 0, m_succ = 0, m_retried = 0, m_fail = 0, m_malformed = 0;
};

class CsvReport : public ReportWriter {
public:
    // The header row is written when the writer is made, so a log without runs still gives the
    // header.
    explicit CsvReport(std::ostream& out) : m_out(out) {
        m_out << "run,start_line,started,begin,end,duration_s,transfers,succeeded,succeeded_pct,failed,failed_pct,"
                 "longest_failure_run,begun,counter_succeeded,counter_failed,speed_min_bps,speed_median_bps,"
                 "speed_max_bps,bytes,frames_total,frames_err,malformed,malformed_lines,retried,judged_by_state\n";
    }

    // The pre-increment numbers the runs from 1.
    void Run(const RunSummary& run) override { RenderRunCsv(m_out, ++m_runs, run); }
    void End() override {}

private:
    std::ostream& m_out;
    std::size_t m_runs = 0;
};

class JsonReport : public ReportWriter {
public:
    JsonReport(std::ostream& out, const std::string& source) : m_out(out) {
        m_out << "{\n  \"file\": " << JsonString(source) << ",\n  \"runs\": [";
    }

    // Every run but the first is preceded by ",\n", so the array never gets a trailing comma.
    void Run(const RunSummary& run) override {
        m_out << (m_runs > 0 ? ",\n" : "\n");
        RenderRunJson(m_out, ++m_runs, run);
    }

    // With no runs the array closes on the same line: "runs": [].
    void End() override { m_out << (m_runs == 0 ? "]\n}\n" : "\n  ]\n}\n"); }

private:
    std::ostream& m_out;
    std::size_t m_runs = 0;
};

// Each RunRec becomes a RunSummary through SummaryOf and is handed over in log order. End is
// called once, after the last run.
void RenderLog(ReportForm form, std::ostream& out, const ResultLog& log, const std::string& source) {
    const std::unique_ptr<ReportWriter> report = MakeReportWriter(form, out, source);
    for (const RunRec& run : log.runs) {
        report->Run(SummaryOf(run));
    }
    report->End();
}

}  // namespace

// Negative durations count as 0, and the milliseconds are dropped. Only the two largest units are
// shown: 3725000 ms is 3725 s, which gives "1 h 02 min", and 59999 ms gives "59 s".
std::string FormatDuration(long long ms) {
    const long long s = (ms < 0 ? 0 : ms) / 1000;
    if (s < 60) {
        return Printf("%lld s", s);
    }
    if (s < 3600) {
        return Printf("%lld min %02lld s", s / 60, s % 60);
    }
    if (s < 86400) {
        return Printf("%lld h %02lld min", s / 3600, s / 60 % 60);
    }
    return Printf("%lld d %02lld h", s / 86400, s / 3600 % 24);
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += Printf("\\u%04x", c);
        } else {
            out += ch;
        }
    }
    return out;
}

// Any ReportForm value that no case handles falls through to the text report, the same as Text.
std::unique_ptr<ReportWriter> MakeReportWriter(ReportForm form, std::ostream& out, const std::string& source) {
    switch (form) {
        case ReportForm::Csv: return std::unique_ptr<ReportWriter>(new CsvReport(out));
        case ReportForm::Json: return std::unique_ptr<ReportWriter>(new JsonReport(out, source));
        case ReportForm::Text: break;
    }
    return std::unique_ptr<ReportWriter>(new TextReport(out, source));
}

// A start line hands the run in progress to the writer before opening the next one, so runs reach
// the writer in the order of the log.
void ReportEvents::OnRunStart(long lineNo, bool hasTime, long long ms) {
    if (m_run) {
        m_report.Run(*m_run);
    }
    m_run.reset(new RunSummary);
    m_run->Start(lineNo, hasTime, ms);
}

void ReportEvents::OnTransfer(const TransferRec& rec) { Current().Add(rec); }

void ReportEvents::OnMalformed(long lineNo, const std::string& why) { Current().AddMalformed(lineNo, why); }

// The first transfer or malformed line before any start line opens a run without calling Start.
// That run collects the lines before the first start line.
RunSummary& ReportEvents::Current() {
    if (!m_run) {
        m_run.reset(new RunSummary);  // the lines before the first start line
    }
    return *m_run;
}

// Must be called once after the last event. The last run is handed over only here, and End then
// writes what closes the report.
void ReportEvents::Finish() {
    if (m_run) {
        m_report.Run(*m_run);
        m_run.reset();
    }
    m_report.End();
}

void RenderText(std::ostream& out, const ResultLog& log, const std::string& source) {
    RenderLog(ReportForm::Text, out, log, source);
}

// The CSV carries no name of its source, so an empty string is passed.
void RenderCsv(std::ostream& out, const ResultLog& log) { RenderLog(ReportForm::Csv, out, log, std::string()); }

void RenderJson(std::ostream& out, const ResultLog& log, const std::string& source) {
    RenderLog(ReportForm::Json, out, log, source);
}

}  // namespace vzreport
