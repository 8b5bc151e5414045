// The JSON event stream.
#include "EventStream.h"

#include <chrono>

#include "Format.h"
#include "Report.h"

namespace vzreport {

namespace {

// Every JSON string value passes through here, escaped by JsonEscape and then wrapped in double
// quotes.
std::string Quoted(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

// Line numbers of zero or below are written as JSON null, so 0 gives "null" and 12 gives "12".
std::string LineField(long lineNo) { return lineNo > 0 ? std::to_string(lineNo) : std::string("null"); }

// This is the default host clock: whole milliseconds since the epoch divided by 1000, so 1500 ms
// gives 1.5 seconds.
double SystemSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) / 1000.0;
}

// With no speeds recorded this is null instead of an object, so min, median and max are never read
// from an empty set.
std::string SpeedField(const Tally& t) {
    if (t.speeds.Count() == 0) {
        return "null";
    }
    return "{\"min\": " + FormatSpeed(t.speeds.Min()) + ", \"median\": " + FormatSpeed(t.speeds.Median()) +
           ", \"max\": " + FormatSpeed(t.speeds.Max()) + "}";
}

}  // namespace

// An empty `hostClock` falls back to SystemSeconds, so every event's host_time always has a clock
// to call.
JsonEventStream::JsonEventStream(std::ostream& out, std::string source, std::function<double()> hostClock)
    : m_out(out), m_source(std::move(source)), m_hostClock(hostClock ? std::move(hostClock) : SystemSeconds) {}

// `time` and `data` are inserted verbatim. `time` must already be quoted JSON or null, and `data`
// holds members without braces. host_time is read at write time and given to three decimals.
void JsonEventStream::Event(const char* name, const std::string& time, const std::string& data) {
    m_out << "{\"event\": \"" << name << "\", \"time\": " << time
          << ", \"host_time\": " << FormatNumber(m_hostClock(), 3) << ", \"data\": {" << data << "}}\n";
}

void JsonEventStream::ShowRunStart(long lineNo, bool hasTime, long long ms) {
    Event("start", hasTime ? Quoted(FormatDateTime(ms, false)) : "null", "\"line\": " + LineField(lineNo));
}

// The event's time is the transfer's end. A negative error count or time since success becomes
// null, and succeeded_pct is the share m_tally holds at the call.
void JsonEventStream::ShowTransfer(const TransferRec& rec, long long sinceSuccessMs) {
    std::string data = "\"index\": " + std::to_string(rec.nIndex) + ", \"line\": " + LineField(rec.lineNo) +
                       ", \"outcome\": \"" + OutcomeName(rec.outcome) + "\", \"judged_by\": \"" +
                       (rec.bByState ? "state" : "counters") + "\", \"bytes\": " + std::to_string(rec.nDataSize);
    data += ", \"start\": " + Quoted(FormatDateTime(rec.llStart, true)) +
            ", \"end\": " + Quoted(FormatDateTime(rec.llEnd, true)) +
            ", \"duration_s\": " + FormatSeconds(rec.llEnd - rec.llStart) + ", \"speed_bps\": " + FormatSpeed(rec.fSpeed);
    data += ", \"errors\": " + (rec.llErrors < 0 ? std::string("null") : std::to_string(rec.llErrors)) +
            ", \"succeeded_pct\": " + FormatShare(m_tally.SuccessPct()) + ", \"since_success_s\": " +
            (sinceSuccessMs < 0 ? std::string("null") : FormatSeconds(sinceSuccessMs));
    Event("transfer", Quoted(FormatDateTime(rec.llEnd, true)), data);
}

void JsonEventStream::ShowMalformed(long lineNo, const std::string& why) {
    Event("malformed", "null", "\"line\": " + LineField(lineNo) + ", \"why\": " + Quoted(why));
}

// The summary's time is the last transfer's end when one has been seen, otherwise null.
void JsonEventStream::Summary(bool final) {
    const Tally& t = m_tally;
    std::string data = std::string("\"final\": ") + (final ? "true" : "false") + ", \"file\": " + Quoted(m_source);
    data += ", \"transfers\": " + std::to_string(t.nTransfers) + ", \"succeeded\": " + std::to_string(t.Successes()) +
            ", \"retried\": " + std::to_string(t.nRetried) + ", \"failed\": " + std::to_string(t.nFailed) +
            ", \"judged_by_state\": " + std::to_string(t.nByState) +
            ", \"succeeded_pct\": " + FormatShare(t.SuccessPct());
    data += ", \"longest_failure_run\": " + std::to_string(t.nLongestFailRun) +
            ", \"bytes\": " + std::to_string(t.llBytes) + ", \"throughput_bps\": " + SpeedField(t) +
            ", \"malformed\": " + std::to_string(m_nMalformed);
    Event("summary", m_bHaveLast ? Quoted(FormatDateTime(m_llLastEnd, true)) : "null", data);
}

}  // namespace vzreport
