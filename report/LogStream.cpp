// The result log read line by line as its bytes come.
#include "LogStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vzreport {

namespace {

const char kStartMark[] = "=[Start Test]";
const std::size_t kStartTildes = 11;

bool IsBlank(const std::string& line) {
    for (char ch : line) {
        if (ch != ' ' && ch != '\t') {
            return false;
        }
    }
    return true;
}

// Where a start line begins inside a longer line (a line cut short and the next
// run's start line written right after it), or npos.
std::size_t GluedStartLine(const std::string& line) {
    std::size_t p = line.find(kStartMark, 1);
    while (p != std::string::npos) {
        std::size_t q = p;
        while (q > 0 && p - q < kStartTildes && line[q - 1] == '~') {
            --q;
        }
        if (q < p && q > 0) {
            return q;
        }
        p = line.find(kStartMark, p + 1);
    }
    return std::string::npos;
}

}  // namespace

namespace {

// Feeds the stream's bytes, at most maxBytes when it is not negative; returns the bytes fed.
// The buffer is no larger than what the stream says it holds (a string, a file's size).
long long FeedAll(std::istream& in, LogStream& stream, long long maxBytes) {
    static constexpr long long kChunk = 1 << 18;
    std::streambuf* sb = in.rdbuf();
    const long long avail = sb->in_avail() > 0 ? sb->in_avail() : kChunk;
    const long long size = std::max(1LL, std::min({kChunk, avail, maxBytes < 0 ? kChunk : maxBytes}));
    const std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(size)]);
    long long total = 0;
    while (maxBytes < 0 || total < maxBytes) {
        const long long want = maxBytes < 0 ? size : std::min(size, maxBytes - total);
        const std::streamsize n = sb->sgetn(buf.get(), static_cast<std::streamsize>(want));
        if (n <= 0) {
            break;
        }
        stream.Feed(buf.get(), static_cast<std::size_t>(n));
        total += n;
    }
    stream.Finish();
    return total;
}

}  // namespace

long ReadEvents(std::istream& in, LogEvents& sink) {
    LogStream stream(sink);
    FeedAll(in, stream, -1);
    return stream.Lines();
}

long long ReadLogBytes(std::istream& in, LogEvents& sink, long long maxBytes) {
    LogStream stream(sink);
    return FeedAll(in, stream, maxBytes);
}

void LogStream::Feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (m_bSkipToLineEnd) {
            m_bSkipToLineEnd = nl == nullptr;
        } else {
            Append(p, static_cast<std::size_t>((nl != nullptr ? nl : end) - p));
            if (nl != nullptr) EndLine();
        }
        if (nl == nullptr) return;
        p = nl + 1;
    }
}

// Keeps at most kMaxLineLength + 1 bytes of a line: one more tells that it is too long.
void LogStream::Append(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    m_bPending = true;
    const std::size_t room = m_line.size() <= kMaxLineLength ? kMaxLineLength + 1 - m_line.size() : 0;
    m_line.append(data, std::min(size, room));
    m_bTooLong = m_bTooLong || size > room;
}

void LogStream::Finish() {
    if (m_bPending) {
        EndLine();
    }
    m_bSkipToLineEnd = false;
}

void LogStream::NextFile() {
    Finish();
    m_nLines = 0;
    m_bLineNumbers = true;
}

void LogStream::StartInTheMiddle() {
    m_line.clear();
    m_bPending = false;
    m_bTooLong = false;
    m_bSkipToLineEnd = true;
    m_bLineNumbers = false;
    m_bHaveBefore = false;
}

void LogStream::EndLine() {
    ++m_nLines;
    if (!m_line.empty() && m_line.back() == '\r') {
        m_line.pop_back();
    }
    const bool tooLong = m_bTooLong || m_line.size() > kMaxLineLength;
    m_bPending = false;
    m_bTooLong = false;
    if (tooLong) {
        m_line.clear();
        Malformed("line too long");
        return;
    }
    if (GluedStartLine(m_line) == std::string::npos) {
        TakeLine(m_line);
        m_line.clear();  // keeps its room for the next line
        return;
    }
    std::string line;
    line.swap(m_line);
    for (std::size_t cut = GluedStartLine(line); cut != std::string::npos; cut = GluedStartLine(line)) {
        TakeLine(line.substr(0, cut));
        line.erase(0, cut);
    }
    TakeLine(line);
}

void LogStream::TakeLine(const std::string& line) {
    if (IsBlank(line)) {
        return;
    }
    if (LooksLikeStartLine(line)) {
        TakeStartLine(line);
    } else {
        TakeTransferLine(line);
    }
}

void LogStream::TakeStartLine(const std::string& line) {
    long long ms = 0;
    const bool hasTime = ParseStartLine(line, ms);
    if (!m_bQuiet) {
        m_sink.OnRunStart(LineNo(), hasTime, ms);
    }
    if (!hasTime) {
        Malformed("damaged start line");
    }
    // The root clears its counters at start-up, whatever became of the line's date.
    m_bHaveBefore = true;
    m_bAdjacent = true;
    m_before = Counters{};
}

void LogStream::TakeTransferLine(const std::string& line) {
    TransferRec rec;
    std::string why;
    if (!ParseTransferLine(line, rec, why)) {
        Malformed(why);
        return;
    }
    rec.lineNo = LineNo();
    const Counters after = rec.CountersAfter();
    const Judgement j = JudgeTransfer(rec.bSucc, after, m_bHaveBefore ? &m_before : nullptr, m_bAdjacent);
    rec.outcome = j.outcome;
    rec.bByState = j.bByState;
    rec.llErrors = j.llErrors;
    m_bHaveBefore = true;
    m_bAdjacent = true;
    m_before = after;
    if (!m_bQuiet) {
        m_sink.OnTransfer(rec);
    }
}

void LogStream::Malformed(const std::string& why) {
    m_bAdjacent = false;
    if (!m_bQuiet) {
        m_sink.OnMalformed(LineNo(), why);
    }
}

}  // namespace vzreport
