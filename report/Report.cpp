// Text, CSV and JSON forms of the report.
#include "Report.h"

#include <vector>

#include "Format.h"

namespace vzreport {

namespace {

std::string Plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string RunHeading(std::size_t number, const RunRec& run) {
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

std::string MalformedList(const RunRec& run) {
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

void Row(std::ostream& out, const char* label, const std::string& value) {
    out << Printf("  %-22s", label) << value << "\n";
}

void RenderRunText(std::ostream& out, std::size_t number, const RunRec& run) {
    const RunStats st = ComputeRunStats(run);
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

std::string JsonMalformed(const RunRec& run) {
    std::string text = "{\"count\": " + std::to_string(run.nMalformed) + ", \"lines\": [";
    for (std::size_t i = 0; i < run.malformed.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::string("{\"line\": ") + std::to_string(run.malformed[i].lineNo) +
                ", \"why\": " + JsonString(run.malformed[i].why) + "}";
    }
    return text + "]}";
}

void RenderRunJson(std::ostream& out, std::size_t number, const RunRec& run) {
    const RunStats st = ComputeRunStats(run);
    out << "    {\n";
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

std::string CsvOptional(bool have, const std::string& value) { return have ? value : std::string(); }

void RenderRunCsv(std::ostream& out, std::size_t number, const RunRec& run) {
    const RunStats st = ComputeRunStats(run);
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
    out << (st.bHaveSpeed ? FormatSpeed(st.fSpeedMin) + "," + FormatSpeed(st.fSpeedMedian) + "," +
                                FormatSpeed(st.fSpeedMax) + ","
                          : std::string(",,,"));
    out << st.llBytes << "," << CsvOptional(st.bHaveCounters, std::to_string(st.llFrameTotal)) << ","
        << CsvOptional(st.bHaveCounters, std::to_string(st.llFrameErr)) << "," << run.nMalformed << ",";
    for (std::size_t i = 0; i < run.malformed.size(); ++i) {
        out << (i > 0 ? " " : "") << run.malformed[i].lineNo;
    }
    out << "," << st.nRetried << "," << st.nByState << "\n";
}

}  // namespace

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

void RenderText(std::ostream& out, const ResultLog& log, const std::string& source) {
    long transfers = 0, succ = 0, retried = 0, fail = 0, malformed = 0;
    for (const RunRec& run : log.runs) {
        const RunStats st = ComputeRunStats(run);
        transfers += st.nTransfers;
        succ += st.nSucc;
        retried += st.nRetried;
        fail += st.nFail;
        malformed += run.nMalformed;
    }
    out << "Result log: " << source << "\n";
    if (log.runs.empty()) {
        out << "No runs: the log holds no start line and no transfer line.\n";
        return;
    }
    out << Plural(static_cast<long long>(log.runs.size()), "run", "runs") << ", "
        << Plural(transfers, "transfer", "transfers") << " (" << succ << " succeeded, " << retried
        << " of them after errors, " << fail << " failed), "
        << Plural(malformed, "malformed line", "malformed lines") << "\n";
    for (std::size_t i = 0; i < log.runs.size(); ++i) {
        RenderRunText(out, i + 1, log.runs[i]);
    }
}

void RenderCsv(std::ostream& out, const ResultLog& log) {
    out << "run,start_line,started,begin,end,duration_s,transfers,succeeded,succeeded_pct,failed,failed_pct,"
           "longest_failure_run,begun,counter_succeeded,counter_failed,speed_min_bps,speed_median_bps,"
           "speed_max_bps,bytes,frames_total,frames_err,malformed,malformed_lines,retried,judged_by_state\n";
    for (std::size_t i = 0; i < log.runs.size(); ++i) {
        RenderRunCsv(out, i + 1, log.runs[i]);
    }
}

void RenderJson(std::ostream& out, const ResultLog& log, const std::string& source) {
    out << "{\n  \"file\": " << JsonString(source) << ",\n  \"runs\": [";
    for (std::size_t i = 0; i < log.runs.size(); ++i) {
        out << (i > 0 ? ",\n" : "\n");
        RenderRunJson(out, i + 1, log.runs[i]);
    }
    out << (log.runs.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace vzreport
