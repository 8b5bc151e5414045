// Result log lines, formatted and appended by the shell's printf, dated by the shell's date.
#include "OutputTestLog.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tqLog.h"
#include "tqStartup.h"

std::string testLogFile = "/opt/VoroDozor/logVedaZazur.txt";

namespace {

// The shell's date and time, substituted inside the printf format when the line is written.
const char* const kDateCmd = "`date +%Y-%m-%d,%H:%M:%S`";

const char* const kStartFormat = "printf \"~~~~~~~~~~~=[Start Test][%s]~~~~~~~~~~\\r\\n\" >> %s";

const char* const kTransferFormat =
    "printf \"%d=[log][%s][state:%s][DataSize:%d][Succ(%d)/%.2f%%%%,Fail(%d)/%.2f%%%%]"
    "[time:(%s-%s),Speed:%.3f Bps][frame:total(%lld),err(%lld)]\\r\\n\" >> %s";

// printf into a string of whatever length the text needs.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// Share of `count` among `nIndex` transfers, in percent.
double share_of(int32_t count, uint32_t nIndex) {
    return static_cast<double>(static_cast<float>(count)) * 100.0 / static_cast<double>(nIndex);
}

std::string start_command() {
    return format_text(kStartFormat, kDateCmd, vz_shell_quote(testLogFile).c_str());
}

std::string transfer_command(const _tag_TestLogInfo_& info) {
    return format_text(kTransferFormat, static_cast<int>(info.nIndex), kDateCmd, info.nState == 1 ? "Succ" : "Error",
                       info.nDataSize, info.nSucc, share_of(info.nSucc, info.nIndex), info.nFail,
                       share_of(info.nFail, info.nIndex), info.szTimeStart, info.szTimeEnd,
                       static_cast<double>(info.fSpeed), static_cast<long long>(info.llFrameTotal),
                       static_cast<long long>(info.llFrameErr), vz_shell_quote(testLogFile).c_str());
}

// Runs the command; a line the shell could not append is reported with the command's exit status.
void run_command(const std::string& cmd) {
    const int status = system(cmd.c_str());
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

int OutputTestLog(const _tag_TestLogInfo_& testLogInfo) {
    switch (testLogInfo.nLogType) {
    case LOG_TYPE_TRANSFER:
        if (testLogInfo.nIndex == 0) {
            trace_log("RtLog", "Err testLogInfo.nIndex=%ld%s", static_cast<long>(testLogInfo.nIndex), "\n");
            return 0;
        }
        end_cut_line();
        run_command(transfer_command(testLogInfo));
        return 0;
    case LOG_TYPE_START: {
        const std::string cmd = start_command();
        trace_log("RtLog", "%s , ------------%s", cmd.c_str(), "\n");
        end_cut_line();
        run_command(cmd);
        return 0;
    }
    default:
        trace_log("RtLog", "Err testLogInfo.nLogType=%d%s", testLogInfo.nLogType, "\n");
        return 0;
    }
}
