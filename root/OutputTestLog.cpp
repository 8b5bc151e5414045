// Result log lines, formatted and appended by the shell's printf, dated by the shell's date.
#include "OutputTestLog.h"

#include <sys/wait.h>

#include <cstdio>

#include "TestLogLine.h"
#include "tqLog.h"
#include "tqStartup.h"

std::string testLogFile = "/opt/VoroDozor/logVedaZazur.txt";

namespace {

// Inside the command: the shell's date in backquotes, substituted when the line is written;
// the percent sign and the line end as the shell's printf reads them.
const TestLogSpelling kInCommand{"`date +%Y-%m-%d,%H:%M:%S`", "%%", "\\r\\n"};

std::string start_command() {
    return "printf \"" + TestLogStartText(kInCommand) + "\" >> " + vz_shell_quote(testLogFile);
}

std::string transfer_command(const _tag_TestLogInfo_& info) {
    return "printf \"" + TestLogTransferText(info, kInCommand) + "\" >> " + vz_shell_quote(testLogFile);
}

// Runs the command; a line the shell could not append is reported with the command's exit status.
void run_command(const _tag_SysSeam_& sys, const std::string& cmd) {
    const int status = sys.runShell(cmd.c_str());
    int code = status;
    if (status != -1) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (code != 0) {
        trace_log("RtLog", "Err OutputTestLog status:%d, %s%s", code, cmd.c_str(), "\n");
    }
}

// A line the shell could append only in part (the disk filled up) leaves the result log
// without its last line end; the next line would be glued to the cut one. The cut line is
// ended first, so that every later line stands on its own.
void end_cut_line() {
    FILE* fp = fopen(testLogFile.c_str(), "rb");
    if (fp == nullptr) {
        return;
    }
    const int last = fseeko(fp, -1, SEEK_END) == 0 ? fgetc(fp) : EOF;
    fclose(fp);
    if (last == EOF || last == '\n') {
        return;  // empty, unreadable, or ending in a whole line
    }
    fp = fopen(testLogFile.c_str(), "ab");
    if (fp == nullptr) {
        return;
    }
    const char* end = last == '\r' ? "\n" : "\r\n";
    const bool ended = fputs(end, fp) >= 0;
    const bool closed = fclose(fp) == 0;
    trace_log("RtLog", "Err OutputTestLog: the last line of %s was cut short%s !!!%s", testLogFile.c_str(),
              ended && closed ? ", ended it" : "", "\n");
}

}  // namespace

int OutputTestLog(const _tag_TestLogInfo_& testLogInfo, const _tag_SysSeam_& sys) {
    switch (testLogInfo.nLogType) {
    case LOG_TYPE_TRANSFER:
        if (testLogInfo.nIndex == 0) {
            trace_log("RtLog", "Err testLogInfo.nIndex=%ld%s", static_cast<long>(testLogInfo.nIndex), "\n");
            return 0;
        }
        end_cut_line();
        run_command(sys, transfer_command(testLogInfo));
        return 0;
    case LOG_TYPE_START: {
        const std::string cmd = start_command();
        trace_log("RtLog", "%s , ------------%s", cmd.c_str(), "\n");
        end_cut_line();
        run_command(sys, cmd);
        return 0;
    }
    default:
        trace_log("RtLog", "Err testLogInfo.nLogType=%d%s", testLogInfo.nLogType, "\n");
        return 0;
    }
}
