// Reading the result log "logVedaZazur.txt": its start lines and transfer lines,
// split into runs. Times are kept as milliseconds of the device's wall clock
// (local time taken as it is written, no time zone applied).
#ifndef REPORT_RESULTLOG_H
#define REPORT_RESULTLOG_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "Outcome.h"

namespace vzreport {

// One transfer line: "3=[log][date,time][state:Succ][DataSize:1000][Succ(2)/66.67%,
// Fail(1)/33.33%][time:(start-end),Speed:37.975 Bps][frame:total(12),err(0)]".
struct TransferRec {
    long lineNo = 0;                // line number in the file, from 1
    unsigned long nIndex = 0;       // transfers begun so far in the run
    long long llLogTime = 0;        // time the line was written (ms)
    bool bSucc = false;             // state "Succ"; "Error" otherwise
    long long nDataSize = 0;        // bytes received in this transfer
    long long nSucc = 0;            // running count of transfers ended by an end reply
    long long nFail = 0;            // running count of failed transfers
    double fSuccShare = 0.0;        // percent, as printed
    double fFailShare = 0.0;        // percent, as printed
    long long llStart = 0;          // transfer start (ms)
    long long llEnd = 0;            // transfer end (ms)
    double fSpeed = 0.0;            // bytes per second
    long long llFrameTotal = 0;     // running count of replies received in the run
    long long llFrameErr = 0;       // running count of errors in the run
    // Told by the reader from the line and the one before (by the state alone until then).
    Outcome outcome = Outcome::Failed;
    bool bByState = true;           // the counters did not tell
    long long llErrors = -1;        // errors within the transfer; -1 when not known

    Counters CountersAfter() const { return Counters{nIndex, nSucc, nFail, llFrameErr}; }
};

// A line that is neither blank, nor a start line, nor a valid transfer line.
struct MalformedRec {
    long lineNo = 0;
    std::string why;
};

// The lines from one start line up to the next (or to the end of the file).
// Lines before the first start line form a run whose startLineNo is 0.
struct RunRec {
    long startLineNo = 0;
    bool bHasStartTime = false;     // false also when the start line itself was damaged
    long long llStartTime = 0;      // from the start line (ms)
    std::vector<TransferRec> transfers;
    long nMalformed = 0;            // all malformed lines of the run
    std::vector<MalformedRec> malformed;  // the first kMalformedListed of them
};

struct ResultLog {
    std::vector<RunRec> runs;
    long nLines = 0;                // lines read, blank ones included
};

// How many malformed lines are listed per run (all are counted).
constexpr std::size_t kMalformedListed = 5;
// Longest line taken as it is; the rest of a longer line is dropped and the line is malformed.
constexpr std::size_t kMaxLineLength = 4096;

// "YYYY-MM-DD" + sep + "HH:MM:SS", and with withMs ".mmm" after it, at text[pos].
// On success sets ms and moves pos past the text.
bool ParseDateTime(const std::string& text, std::size_t& pos, char sep, bool withMs, long long& ms);

// "YYYY-MM-DD HH:MM:SS", with ".mmm" when withMs.
std::string FormatDateTime(long long ms, bool withMs);

// The exact start line "~~~~~~~~~~~=[Start Test][YYYY-MM-DD,HH:MM:SS]~~~~~~~~~~".
bool ParseStartLine(const std::string& line, long long& ms);

// A line meant as a start line: '~' characters followed by "=[Start Test]", whole or damaged.
bool LooksLikeStartLine(const std::string& line);

// Parses a transfer line. On failure returns false and names the fault in why
// ("truncated", "bad DataSize", ...). The line carries no line ending. The outcome is
// the state's (Succ: succeeded, Error: failed) until a reader compares the counters.
bool ParseTransferLine(const std::string& line, TransferRec& rec, std::string& why);

// Reads a whole result log. Line endings CR LF or LF. Never fails: what cannot be read
// is counted as malformed in the run where it stands. Each transfer is judged as the
// LogStream judges it. `also`, when given, is told every event as well.
class LogEvents;
ResultLog ReadResultLog(std::istream& in, LogEvents* also = nullptr);

}  // namespace vzreport

#endif
