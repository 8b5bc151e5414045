// The text of the result log's lines, composed in one place: inside the shell command that
// appends a line (as the format of the shell's printf, with the shell's date in backquotes),
// and as the line then stands in the file.
#ifndef ROOT_TESTLOGLINE_H
#define ROOT_TESTLOGLINE_H

#include <string>

#include "OutputTestLog.h"

// How the parts that the shell's printf and date turn out are spelled.
struct TestLogSpelling {
    const char* dateTime;  // the date command in backquotes, or the "YYYY-MM-DD,HH:MM:SS" it prints
    const char* percent;   // "%%" inside a printf format, "%" in the file
    const char* lineEnd;   // "\\r\\n" inside a printf format, "" for a line without its end
};

// Start line: "~~~~~~~~~~~=[Start Test][<date>]~~~~~~~~~~" and the line end.
std::string TestLogStartText(const TestLogSpelling& spelling);

// Transfer line of the record: counters, shares of nIndex, times, speed, frames, line end.
// nIndex must not be 0.
std::string TestLogTransferText(const _tag_TestLogInfo_& info, const TestLogSpelling& spelling);

// The line the record gives as it stands in the file, without its CR LF, with `dateTime`
// where the shell's date goes; empty for a record that gives no line (nIndex 0 on a
// transfer line, an unknown nLogType).
std::string TestLogLine(const _tag_TestLogInfo_& info, const std::string& dateTime);

#endif
