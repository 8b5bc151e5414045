// Result lines both ways: any record the root may hold, composed by the root's own line writer
// (TestLogLine, the line as it stands in the file) and read back by the report, whole and
// through the streaming reader, gives back every field.
//
// Input: the record's fields, taken from the bytes in turn (zeros once they run out): index,
// state, counters, data size, speed (a float's bits), frame counters, the start and end times
// and the shell's date (milliseconds from 1970 to the end of 9999), and where the two lines of
// a run (start line, transfer line) are cut for the streaming reader.
//
// The index stays within 1 .. 2^31 - 1: the writer prints it as an int (2 400 lines a day
// per link would take some 2 400 years to pass that), and writes no line for index 0.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "LogStream.h"
#include "OutputTestLog.h"
#include "ResultLog.h"
#include "TestLogLine.h"
#include "fuzz_util.h"

using namespace vzreport;

namespace {

constexpr unsigned long long kEndOf9999 = 253402300800000ULL;  // ms

class Fields {
public:
    Fields(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    unsigned long long Take(int bytes) {
        unsigned long long v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | (m_pos < m_size ? m_data[m_pos] : 0);
            ++m_pos;
        }
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// "YYYY-MM-DD<sep>HH:MM:SS" and with ms ".mmm", the date computed from the day count in 64 bits
// (days to civil date, proleptic Gregorian): the C library's gmtime is bound to a 32-bit time_t
// on some targets, which ends in 2038.
std::string Written(unsigned long long ms, char sep, bool withMs) {
    const long long secs = static_cast<long long>(ms / 1000);
    const long long days = secs / 86400, rest = secs % 86400;
    const long long z = days + 719468, era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld", year, month, day, sep, rest / 3600,
                  rest / 60 % 60, rest % 60);
    std::string out = text;
    if (withMs) {
        std::snprintf(text, sizeof text, ".%03llu", ms % 1000);
        out += text;
    }
    return out;
}

float SpeedOf(unsigned long long bits) {
    const uint32_t b = static_cast<uint32_t>(bits);
    float f = 0;
    std::memcpy(&f, &b, sizeof f);
    return std::isfinite(f) ? std::fabs(f) : 0.0f;
}

std::string Speed(double bps) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", bps);
    return text;
}

// The share as printed with two decimals and read back: within half a hundredth, and the few
// units in the last place that reading the decimal text into a double may add (shares of
// counts above the index run to millions of percent, where those exceed 1e-9).
bool ShareNear(double share, int32_t count, uint32_t index) {
    const double expected = static_cast<double>(static_cast<float>(count)) * 100.0 / index;
    return std::fabs(share - expected) <= 0.005 + 1e-9 + 4 * DBL_EPSILON * std::fabs(expected);
}

void CheckFields(const TransferRec& rec, const _tag_TestLogInfo_& info, unsigned long long start,
                 unsigned long long end, unsigned long long logTime) {
    FUZZ_CHECK(rec.nIndex == info.nIndex);
    FUZZ_CHECK(rec.bSucc == (info.nState == 1));
    FUZZ_CHECK(rec.nDataSize == info.nDataSize && rec.nSucc == info.nSucc && rec.nFail == info.nFail);
    FUZZ_CHECK(ShareNear(rec.fSuccShare, info.nSucc, info.nIndex) && ShareNear(rec.fFailShare, info.nFail, info.nIndex));
    FUZZ_CHECK(rec.llStart == static_cast<long long>(start) && rec.llEnd == static_cast<long long>(end));
    FUZZ_CHECK(rec.llLogTime == static_cast<long long>(logTime / 1000 * 1000));
    FUZZ_CHECK(Speed(rec.fSpeed) == Speed(info.fSpeed));
    FUZZ_CHECK(rec.llFrameTotal == info.llFrameTotal && rec.llFrameErr == info.llFrameErr);
}

// The streaming reader's events of a run of the two lines.
class Catch : public LogEvents {
public:
    void OnRunStart(long, bool hasTime, long long ms) override {
        ++starts;
        startMs = hasTime ? ms : -1;
    }
    void OnTransfer(const TransferRec& rec) override {
        ++transfers;
        last = rec;
    }
    void OnMalformed(long, const std::string&) override { ++malformed; }

    int starts = 0, transfers = 0, malformed = 0;
    long long startMs = -1;
    TransferRec last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fields f(data, size);
    _tag_TestLogInfo_ info;
    std::memset(&info, 0, sizeof info);
    info.nLogType = LOG_TYPE_TRANSFER;
    info.nIndex = static_cast<uint32_t>(1 + f.Take(4) % INT_MAX);
    info.nState = static_cast<int32_t>(f.Take(1) & 1);
    info.nSucc = static_cast<int32_t>(f.Take(4) & INT_MAX);
    info.nFail = static_cast<int32_t>(f.Take(4) & INT_MAX);
    info.nDataSize = static_cast<int32_t>(f.Take(4) & INT_MAX);
    info.fSpeed = SpeedOf(f.Take(4));
    info.llFrameTotal = static_cast<int64_t>(f.Take(8) & LLONG_MAX);
    info.llFrameErr = static_cast<int64_t>(f.Take(8) & LLONG_MAX);
    const unsigned long long start = f.Take(6) % kEndOf9999, end = f.Take(6) % kEndOf9999;
    const unsigned long long logTime = f.Take(6) % kEndOf9999;
    std::snprintf(info.szTimeStart, sizeof info.szTimeStart, "%s", Written(start, ' ', true).c_str());
    std::snprintf(info.szTimeEnd, sizeof info.szTimeEnd, "%s", Written(end, ' ', true).c_str());
    const std::string date = Written(logTime, ',', false);

    const std::string line = TestLogLine(info, date);
    TransferRec rec;
    std::string why;
    FUZZ_CHECK(ParseTransferLine(line, rec, why));
    CheckFields(rec, info, start, end, logTime);

    _tag_TestLogInfo_ startInfo;
    std::memset(&startInfo, 0, sizeof startInfo);
    startInfo.nLogType = LOG_TYPE_START;
    const std::string file = TestLogLine(startInfo, date) + "\r\n" + line + "\r\n";
    long long startMs = -1;
    FUZZ_CHECK(ParseStartLine(TestLogLine(startInfo, date), startMs));
    FUZZ_CHECK(startMs == static_cast<long long>(logTime / 1000 * 1000));

    Catch events;
    LogStream stream(events);
    const size_t cut = static_cast<size_t>(f.Take(2)) % (file.size() + 1);
    stream.Feed(file.data(), cut);
    stream.Feed(file.data() + cut, file.size() - cut);
    stream.Finish();
    FUZZ_CHECK(events.starts == 1 && events.transfers == 1 && events.malformed == 0);
    FUZZ_CHECK(events.startMs == startMs);
    CheckFields(events.last, info, start, end, logTime);
    FUZZ_CHECK(events.last.lineNo == 2);
    return 0;
}
