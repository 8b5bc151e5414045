// Reading the result log: line grammar, dates and the split into runs.
#include "ResultLog.h"

#include "LogStream.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vzreport {

namespace {

// A start line matches only with exactly kStartTildes tildes before this mark and ten tildes after
// its bracketed time. LooksLikeStartLine accepts any positive count before the mark.
const char kStartMark[] = "=[Start Test]";
const std::size_t kStartTildes = 11;

// Counts years as if they began in March, so a leap day is the last day of its year. An era is 400
// years, always 146097 days long.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This gives the day of the March-based year. Month 3 gives 0, month 4 gives (153 + 2) / 5 =
    // 31, and month 1 gives (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// This inverts DaysFromCivil. The era is taken with floor division, so negative day counts still
// give a non-negative day within the era.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

unsigned DaysInMonth(long long y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A year divisible by 100 is a leap year only when it is also divisible by 400. `m` must be 1
    // to 12, which ParseDateTime checks before calling this.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// This rounds toward minus infinity, unlike C++ division. FloorDiv(-1, 86400000) is -1, not 0.
long long FloorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Exactly `count` digits at text[pos].
bool FixedDigits(const std::string& text, std::size_t& pos, int count, unsigned& value) {
    // On failure `pos` stays where the mismatch was found and `value` is left unchanged.
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    value = v;
    return true;
}

bool FixedChar(const std::string& text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) {
        return false;
    }
    ++pos;
    return true;
}

// Walks a transfer line from left to right. `hitEnd` tells whether a mismatch
// happened because the line stopped, which marks it as truncated.
class Cursor {
public:
    explicit Cursor(const std::string& text) : m_text(text) {}

    // When the line ends partway through the literal, the hit-end flag is set. For example,
    // "12=[lo" against "=[log][" marks the line as truncated, while a wrong character does not.
    bool Lit(const char* lit) {
        std::size_t p = m_pos;
        for (const char* s = lit; *s != '\0'; ++s, ++p) {
            if (p >= m_text.size()) {
                m_hitEnd = true;
                return false;
            }
            if (m_text[p] != *s) {
                return false;
            }
        }
        m_pos = p;
        return true;
    }

    bool Unsigned(long long maxValue, long long& value) {
        std::size_t p = m_pos;
        long long v = 0;
        while (p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9') {
            const int digit = m_text[p] - '0';
            // This rejects the digit that would exceed maxValue without ever overflowing. With
            // INT_MAX, "2147483648" fails on its final 8.
            if (v > (maxValue - digit) / 10) {
                return false;
            }
            v = v * 10 + digit;
            ++p;
        }
        return Took(p, value, v);
    }

    // Digits, optionally followed by '.' and digits.
    bool Decimal(double& value) {
        std::size_t p = m_pos;
        while (p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9') {
            ++p;
        }
        // More than 40 integer digits are refused as a value, so strtod never sees an absurdly
        // long run.
        if (p == m_pos || p - m_pos > 40) {
            m_hitEnd = m_hitEnd || p >= m_text.size();
            return false;
        }
        if (p < m_text.size() && m_text[p] == '.') {
            const std::size_t fracStart = ++p;
            while (p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9') {
                ++p;
            }
            if (p == fracStart) {
                m_hitEnd = m_hitEnd || p >= m_text.size();
                return false;
            }
        }
        // Values the exact path cannot take, those with more than 15 digits, fall back to strtod
        // on the same characters.
        if (!ExactDecimal(m_pos, p, value)) {
            value = std::strtod(m_text.substr(m_pos, p - m_pos).c_str(), nullptr);
        }
        m_pos = p;
        // The cursor has already moved past the number, but an infinite value still fails the
        // field.
        return std::isfinite(value);
    }

    bool DateTime(char sep, bool withMs, long long& ms) {
        std::size_t p = m_pos;
        if (!ParseDateTime(m_text, p, sep, withMs, ms)) {
            m_hitEnd = m_hitEnd || p >= m_text.size();
            return false;
        }
        m_pos = p;
        return true;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    bool HitEnd() const { return m_hitEnd; }

private:
    // Digits with at most one '.' in [from, to), read without strtod when they are 15 or
    // fewer: the digits as a whole number and the power of ten are then exact doubles, so
    // their quotient is the correctly rounded value, as strtod gives it.
    bool ExactDecimal(std::size_t from, std::size_t to, double& value) const {
        static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        long long digits = 0;
        int count = 0;
        int decimals = -1;
        for (std::size_t i = from; i < to; ++i) {
            if (m_text[i] == '.') {
                decimals = 0;
                continue;
            }
            // The '.' is not counted, so at most 15 digits in total pass. For example, "12.50"
            // gives digits 1250 and decimals 2, so the value is 1250 / 100 = 12.5.
            if (++count > 15) return false;
            digits = digits * 10 + (m_text[i] - '0');
            decimals += decimals >= 0 ? 1 : 0;
        }
        value = static_cast<double>(digits) / kPow10[decimals < 0 ? 0 : decimals];
        return true;
    }

    bool Took(std::size_t p, long long& value, long long v) {
        // No digits were consumed. This counts as truncation only when the line ended exactly
        // here.
        if (p == m_pos) {
            m_hitEnd = m_hitEnd || p >= m_text.size();
            return false;
        }
        value = v;
        m_pos = p;
        return true;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
    bool m_hitEnd = false;
};

bool Fault(const Cursor& c, const char* field, std::string& why) {
    // Each field failure becomes either "truncated" or "bad <field>". The first failing step
    // decides, and later fields are not read.
    why = c.HitEnd() ? "truncated" : std::string("bad ") + field;
    return false;
}

bool SharesMatch(double share, long long count, unsigned long index) {
    // The count is rounded through float before the share is recomputed, and a gap of up to 0.01
    // is allowed. For example, 1 of 3 gives 33.333..., so a logged 33.33 matches.
    const double expected = static_cast<double>(static_cast<float>(count)) * 100.0 / static_cast<double>(index);
    return std::fabs(share - expected) <= 0.01 + 1e-9;
}

bool ParseCounts(Cursor& c, TransferRec& rec, std::string& why) {
    // The state word has already been consumed, so a mismatch on this literal is blamed on the
    // state.
    if (!c.Lit("][DataSize:")) return Fault(c, "state", why);
    if (!c.Unsigned(INT_MAX, rec.nDataSize) || !c.Lit("][Succ(")) return Fault(c, "DataSize", why);
    if (!c.Unsigned(INT_MAX, rec.nSucc) || !c.Lit(")/")) return Fault(c, "Succ count", why);
    if (!c.Decimal(rec.fSuccShare) || !c.Lit("%,Fail(")) return Fault(c, "Succ share", why);
    if (!c.Unsigned(INT_MAX, rec.nFail) || !c.Lit(")/")) return Fault(c, "Fail count", why);
    if (!c.Decimal(rec.fFailShare) || !c.Lit("%][time:(")) return Fault(c, "Fail share", why);
    return true;
}

bool ParseTimesAndFrames(Cursor& c, TransferRec& rec, std::string& why) {
    if (!c.DateTime(' ', true, rec.llStart) || !c.Lit("-")) return Fault(c, "start time", why);
    if (!c.DateTime(' ', true, rec.llEnd) || !c.Lit("),Speed:")) return Fault(c, "end time", why);
    if (!c.Decimal(rec.fSpeed) || !c.Lit(" Bps][frame:total(")) return Fault(c, "Speed", why);
    if (!c.Unsigned(LLONG_MAX, rec.llFrameTotal) || !c.Lit("),err(")) return Fault(c, "frame total", why);
    if (!c.Unsigned(LLONG_MAX, rec.llFrameErr) || !c.Lit(")]")) return Fault(c, "frame errors", why);
    // Any characters left after the final "]" make the whole line malformed.
    if (!c.AtEnd()) {
        why = "text after the end";
        return false;
    }
    return true;
}

// Builds the runs of a whole log from the reader's events.
class LogBuilder : public LogEvents {
public:
    explicit LogBuilder(LogEvents* also) : m_also(also) {}

    // The extra sink sees each event before the builder records it.
    void OnRunStart(long lineNo, bool hasTime, long long ms) override {
        if (m_also != nullptr) m_also->OnRunStart(lineNo, hasTime, ms);
        RunRec run;
        run.startLineNo = lineNo;
        run.bHasStartTime = hasTime;
        run.llStartTime = hasTime ? ms : 0;
        m_log.runs.push_back(std::move(run));
    }

    void OnTransfer(const TransferRec& rec) override {
        if (m_also != nullptr) m_also->OnTransfer(rec);
        // Transfers or malformed lines that appear before any start line go into a run created
        // without a start time.
        CurrentRun().transfers.push_back(rec);
    }

    void OnMalformed(long lineNo, const std::string& why) override {
        if (m_also != nullptr) m_also->OnMalformed(lineNo, why);
        RunRec& run = CurrentRun();
        ++run.nMalformed;
        // nMalformed counts every malformed line, but only the first kMalformedListed are kept
        // with their reasons.
        if (run.malformed.size() < kMalformedListed) {
            run.malformed.push_back(MalformedRec{lineNo, why});
        }
    }

    // The log is moved out, so the builder is meant to be taken from only once, after reading.
    ResultLog Take(long nLines) {
        m_log.nLines = nLines;
        return std::move(m_log);
    }

private:
    RunRec& CurrentRun() {
        if (m_log.runs.empty()) {
            m_log.runs.emplace_back();
        }
        return m_log.runs.back();
    }

    LogEvents* m_also;
    ResultLog m_log;
};

}  // namespace

bool ParseDateTime(const std::string& text, std::size_t& pos, char sep, bool withMs, long long& ms) {
    std::size_t p = pos;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, milli = 0;
    // This requires the fixed shape YYYY-MM-DD<sep>hh:mm:ss, followed by .mmm when withMs is set.
    // Every field has an exact digit count, so a shorter field fails.
    const bool shape = FixedDigits(text, p, 4, y) && FixedChar(text, p, '-') && FixedDigits(text, p, 2, mo) &&
                       FixedChar(text, p, '-') && FixedDigits(text, p, 2, d) && FixedChar(text, p, sep) &&
                       FixedDigits(text, p, 2, h) && FixedChar(text, p, ':') && FixedDigits(text, p, 2, mi) &&
                       FixedChar(text, p, ':') && FixedDigits(text, p, 2, s) &&
                       (!withMs || (FixedChar(text, p, '.') && FixedDigits(text, p, 3, milli)));
    // On a shape failure `pos` reports how far the match got. Cursor uses that to decide whether
    // the line was cut short.
    if (!shape) {
        pos = p;
        return false;
    }
    // The day is checked against its own month. A seconds value of 60 is let through, and a range
    // failure leaves `pos` unchanged.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) {
        return false;
    }
    const long long days = DaysFromCivil(y, mo, d);
    // The result is milliseconds counted on the same day scale as DaysFromCivil.
    ms = ((days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + milli;
    pos = p;
    return true;
}

std::string FormatDateTime(long long ms, bool withMs) {
    // Floor division keeps the time of day in 0 to 86399999 even for negative `ms`.
    const long long days = FloorDiv(ms, 86400000LL);
    const long long inDay = ms - days * 86400000LL;
    long long y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[64];
    const long long secs = inDay / 1000;
    if (withMs) {
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld", y, m, d, secs / 3600,
                      secs / 60 % 60, secs % 60, inDay % 1000);
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m, d, secs / 3600,
                      secs / 60 % 60, secs % 60);
    }
    return text;
}

bool LooksLikeStartLine(const std::string& line) {
    std::size_t p = 0;
    while (p < line.size() && line[p] == '~') {
        ++p;
    }
    // At least one '~' must come before the mark, and nothing after the mark is checked.
    return p > 0 && line.compare(p, sizeof kStartMark - 1, kStartMark) == 0;
}

bool ParseStartLine(const std::string& line, long long& ms) {
    // The exact framing is 11 tildes, the mark, then '[', a comma-separated date-time, then "]"
    // and 10 tildes, with nothing after them.
    const std::string head = std::string(kStartTildes, '~') + kStartMark + "[";
    const std::string tail = "]" + std::string(10, '~');
    if (line.compare(0, head.size(), head) != 0) {
        return false;
    }
    std::size_t pos = head.size();
    long long t = 0;
    // The date here carries no milliseconds and uses ',' between date and time.
    if (!ParseDateTime(line, pos, ',', false, t) || line.compare(pos, std::string::npos, tail) != 0) {
        return false;
    }
    ms = t;
    return true;
}

bool ParseTransferLine(const std::string& line, TransferRec& rec, std::string& why) {
    Cursor c(line);
    long long index = 0;
    // A line that does not start with a digit is reported as "not a result line" rather than as a
    // bad field.
    if (line.empty() || line[0] < '0' || line[0] > '9' || !c.Unsigned(UINT_MAX, index) || !c.Lit("=[log][")) {
        why = c.HitEnd() ? "truncated" : "not a result line";
        return false;
    }
    rec.nIndex = static_cast<unsigned long>(index);
    if (!c.DateTime(',', false, rec.llLogTime) || !c.Lit("][state:")) return Fault(c, "log time", why);
    if (c.Lit("Succ")) {
        rec.bSucc = true;
    } else if (c.Lit("Error")) {
        rec.bSucc = false;
    } else {
        return Fault(c, "state", why);
    }
    if (!ParseCounts(c, rec, why) || !ParseTimesAndFrames(c, rec, why)) {
        return false;
    }
    // Index 0 is rejected only after the whole line has parsed, so a well-formed line gets this
    // reason. It also keeps the share check below from dividing by zero.
    if (rec.nIndex == 0) {
        why = "index 0";
        return false;
    }
    // Both shares are compared against their counts over the index, the number of the transfer on
    // this line.
    if (!SharesMatch(rec.fSuccShare, rec.nSucc, rec.nIndex) || !SharesMatch(rec.fFailShare, rec.nFail, rec.nIndex)) {
        why = "shares do not match the counts";
        return false;
    }
    rec.outcome = rec.bSucc ? Outcome::Succeeded : Outcome::Failed;
    rec.bByState = true;
    // An Error line gets -1 errors and a Succ line gets 0.
    rec.llErrors = rec.bSucc ? 0 : -1;
    return true;
}

ResultLog ReadResultLog(std::istream& in, LogEvents* also) {
    LogBuilder builder(also);
    // The line count from ReadEvents is stored in the log as it is handed out.
    const long lines = ReadEvents(in, builder);
    return builder.Take(lines);
}

}  // namespace vzreport
