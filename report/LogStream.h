// Reading the result log as its bytes come: in chunks of any size, from a whole file or
// as the root appends to it. The same bytes give the same events however they are split.
#ifndef REPORT_LOGSTREAM_H
#define REPORT_LOGSTREAM_H

#include <cstddef>
#include <istream>
#include <string>

#include "ResultLog.h"

namespace vzreport {

// What the reader finds, in the order of the lines. Line numbers count from 1 in the
// file being read; they are 0 where they are not known (a log followed from its end).
class LogEvents {
public:
    virtual ~LogEvents() = default;
    // A start line; `hasTime` is false when it is damaged (a malformed line follows).
    virtual void OnRunStart(long lineNo, bool hasTime, long long ms) = 0;
    // A transfer line, judged against the line before it in the run.
    virtual void OnTransfer(const TransferRec& rec) = 0;
    virtual void OnMalformed(long lineNo, const std::string& why) = 0;
};

class LogStream {
public:
    explicit LogStream(LogEvents& sink) : m_sink(sink) {}

    // Takes the next bytes of the log; whole lines are read at once, the rest is kept.
    void Feed(const char* data, std::size_t size);

    // The end of the bytes: a last line without its line ending is read as it is.
    void Finish();

    // The next bytes begin another file that continues the same log (the log was rotated):
    // line numbers start again from 1 while the run and its counters go on. The lines
    // fed before must have been finished.
    void NextFile();

    // The bytes fed from now on begin in the middle of a file (after the first line end
    // there): line numbers are not known, and nothing is known of the line before.
    void StartInTheMiddle();

    // While quiet, lines are read (the counters of the last transfer are learned) but
    // nothing is told to the sink.
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }

    long Lines() const { return m_nLines; }

private:
    void Append(const char* data, std::size_t size);
    void EndLine();
    void TakeLine(const std::string& line);
    void TakeStartLine(const std::string& line);
    void TakeTransferLine(const std::string& line);
    void Malformed(const std::string& why);
    long LineNo() const { return m_bLineNumbers ? m_nLines : 0; }

    LogEvents& m_sink;
    std::string m_line;          // the line being received, at most kMaxLineLength + 1 bytes
    bool m_bPending = false;     // bytes received since the last line end
    bool m_bTooLong = false;
    bool m_bSkipToLineEnd = false;
    bool m_bQuiet = false;
    bool m_bLineNumbers = true;
    long m_nLines = 0;
    // The counters of the last transfer line of the run (zeros after a start line).
    bool m_bHaveBefore = false;
    bool m_bAdjacent = false;    // no unreadable line since then
    Counters m_before;
};

// Reads a whole stream through a LogStream into the sink; returns the lines read.
long ReadEvents(std::istream& in, LogEvents& sink);

// Reads the first maxBytes bytes of a stream (all of it when negative) through a LogStream
// into the sink, the last line read as it is; returns the bytes read.
long long ReadLogBytes(std::istream& in, LogEvents& sink, long long maxBytes);

}  // namespace vzreport

#endif
