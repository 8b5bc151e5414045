// Result log lines: the one place their format is written down.
#include "TestLogLine.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// printf into a string of whatever length the text needs.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The first vsnprintf only measures and uses up `ap`, so the copy `ap2` does the real write. A
// length of 0 or an error gives an empty string.
std::string format_text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One extra byte for the NUL that vsnprintf writes; assign leaves it out.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// Share of `count` among `nIndex` transfers, in percent.
double share_of(int32_t count, uint32_t nIndex) {
    // The count goes through float before the division; count 3 among nIndex 4 gives 75.00.
    return static_cast<double>(static_cast<float>(count)) * 100.0 / static_cast<double>(nIndex);
}

}  // namespace

std::string TestLogStartText(const TestLogSpelling& spelling) {
    // The spelling decides whether the date is the backquoted command or the text it printed.
    return format_text("~~~~~~~~~~~=[Start Test][%s]~~~~~~~~~~%s", spelling.dateTime, spelling.lineEnd);
}

std::string TestLogTransferText(const _tag_TestLogInfo_& info, const TestLogSpelling& spelling) {
    // The percent sign after each share is spelled "%%" in the shell format, so the shell's printf
    // prints a single "%".
    return format_text("%d=[log][%s][state:%s][DataSize:%d][Succ(%d)/%.2f%s,Fail(%d)/%.2f%s]"
                       "[time:(%s-%s),Speed:%.3f Bps][frame:total(%lld),err(%lld)]%s",
                       static_cast<int>(info.nIndex), spelling.dateTime, info.nState == 1 ? "Succ" : "Error",
                       info.nDataSize, info.nSucc, share_of(info.nSucc, info.nIndex), spelling.percent, info.nFail,
                       share_of(info.nFail, info.nIndex), spelling.percent, info.szTimeStart, info.szTimeEnd,
                       static_cast<double>(info.fSpeed), static_cast<long long>(info.llFrameTotal),
                       static_cast<long long>(info.llFrameErr), spelling.lineEnd);
}

std::string TestLogLine(const _tag_TestLogInfo_& info, const std::string& dateTime) {
    // The spelling keeps `dateTime`'s buffer, which lasts only as long as the caller's string.
    const TestLogSpelling inFile{dateTime.c_str(), "%", ""};
    if (info.nLogType == LOG_TYPE_START) {
        return TestLogStartText(inFile);
    }
    // An nIndex of 0 on a transfer line, or an unknown type, yields the empty string, the same
    // cases OutputTestLog writes nothing for.
    if (info.nLogType == LOG_TYPE_TRANSFER && info.nIndex != 0) {
        return TestLogTransferText(info, inFile);
    }
    return std::string();
}
