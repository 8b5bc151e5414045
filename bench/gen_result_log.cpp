// Writes a result log of a given number of lines, the same for the same seed: runs of
// transfers with every outcome (succeeded, succeeded after errors, failed, failed with a
// missing reply, begun without a line), start lines, and now and then a line that the root
// never writes whole (cut short, glued to the next start line, damaged, noise, blank, too
// long). The transfer and start lines are composed by the root's own line writer.
//
//   vz_gen_result_log [--lines N] [--seed S] [--run-length L] [FILE]
//
// N lines (default 5 000 000) into FILE (default standard output); a run holds about L
// lines (default 20 000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "OutputTestLog.h"
#include "TestLogLine.h"

namespace {

// splitmix64: the same numbers on every machine and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // 0 .. n-1
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }

    // true with the probability per10k / 10 000
    bool Chance(unsigned per10k) { return Below(10000) < per10k; }

private:
    std::uint64_t m_state;
};

struct Options {
    long long lines = 5000000;
    std::uint64_t seed = 1;
    long long runLength = 20000;
    const char* path = nullptr;
};

bool ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--lines") == 0 && hasValue) {
            opt.lines = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
            opt.seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (std::strcmp(argv[i], "--run-length") == 0 && hasValue) {
            opt.runLength = std::atoll(argv[++i]);
        } else if (argv[i][0] != '-' && opt.path == nullptr) {
            opt.path = argv[i];
        } else {
            return false;
        }
    }
    return opt.lines >= 0 && opt.runLength > 0;
}

// "YYYY-MM-DD<sep>HH:MM:SS" and, with withMs, ".mmm", of a time in ms taken as UTC.
std::string DateText(long long ms, char sep, bool withMs) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = text;
    if (withMs) {
        std::snprintf(text, sizeof text, ".%03lld", ms % 1000);
        out += text;
    }
    return out;
}

// One device's root: its clock and counters, and the lines it writes.
class Root {
public:
    Root(Random& rnd, std::FILE* out) : m_rnd(rnd), m_out(out) {}

    void Start() {
        m_clock += 30000 + static_cast<long long>(m_rnd.Below(3600000));
        m_info = _tag_TestLogInfo_{};
        m_info.nLogType = LOG_TYPE_TRANSFER;
        static const int kSizes[] = {1000, 1000, 2048, 4096, 10240};
        m_fileSize = kSizes[m_rnd.Below(5)];
        _tag_TestLogInfo_ start{};
        start.nLogType = LOG_TYPE_START;
        Put(TestLogLine(start, DateText(m_clock, ',', false)));
    }

    // One transfer; its line, or none when the root stopped before writing it.
    std::string Transfer() {
        const long long begin = m_clock + 200 + static_cast<long long>(m_rnd.Below(800));
        const long long perKb = 1800 + static_cast<long long>(m_rnd.Below(2400));
        long long span = perKb * m_fileSize / 1000 + static_cast<long long>(m_rnd.Below(400));
        const unsigned roll = static_cast<unsigned>(m_rnd.Below(1000));
        ++m_info.nIndex;
        int size = m_fileSize;
        if (roll < 850) {            // succeeded
            ++m_info.nSucc;
            m_info.nState = 1;
        } else if (roll < 920) {     // succeeded after errors
            const int errors = 1 + static_cast<int>(m_rnd.Below(3));
            span += errors * 3000;
            ++m_info.nSucc;
            m_info.llFrameErr += errors;
            m_info.nState = 0;
        } else {                     // failed; now and then two failures in one tick
            size = static_cast<int>(m_rnd.Below(static_cast<std::uint64_t>(m_fileSize)));
            span += 9000;
            m_info.nFail += roll >= 990 ? 2 : 1;
            m_info.llFrameErr += 3;
            m_info.nState = 0;
        }
        m_info.llFrameTotal += 1 + size / 256 + (m_info.nState == 1 ? 0 : 2);
        m_info.nDataSize = size;
        m_info.fSpeed = static_cast<float>(static_cast<double>(size) * 1000.0 / static_cast<double>(span));
        std::snprintf(m_info.szTimeStart, sizeof m_info.szTimeStart, "%s", DateText(begin, ' ', true).c_str());
        std::snprintf(m_info.szTimeEnd, sizeof m_info.szTimeEnd, "%s", DateText(begin + span, ' ', true).c_str());
        m_clock = begin + span;
        if (m_rnd.Chance(20)) {
            return std::string();    // begun, but the line was never written
        }
        return TestLogLine(m_info, DateText(m_clock + 5, ',', false));
    }

    void Put(const std::string& line) {
        PutUnended(line);
        std::fputs("\r\n", m_out);
    }

    void PutUnended(const std::string& line) { std::fwrite(line.data(), 1, line.size(), m_out); }

private:
    Random& m_rnd;
    std::FILE* m_out;
    long long m_clock = 1704067200000LL;  // 2024-01-01 00:00:00
    _tag_TestLogInfo_ m_info{};
    int m_fileSize = 1000;
};

// How a damaged file holds a line instead (1 .. 4); 0 when the line stands as written.
int Damage(Random& rnd) {
    if (!rnd.Chance(40)) {
        return 0;
    }
    return 1 + static_cast<int>(rnd.Below(4));
}

void WriteDamaged(Root& root, Random& rnd, const std::string& line, int kind, long long& written) {
    switch (kind) {
        case 1:  // cut short by a power cut
            root.Put(line.substr(0, 1 + rnd.Below(line.size() - 1)));
            break;
        case 2:  // a hand edit
            root.Put("# checked by hand, " + line.substr(0, 30));
            break;
        case 3:  // noise
            root.Put(std::string(1 + rnd.Below(60), static_cast<char>('!' + rnd.Below(90))));
            break;
        default:  // a blank line, and rarely a line far too long
            root.Put(rnd.Chance(500) ? std::string(5000, 'x') : std::string());
            break;
    }
    ++written;
}

// A restart of the root: now and then after a power cut that left the last line without its
// end (the start line glued to it), or a start line with a damaged date before the real one.
void NewRun(Root& root, Random& rnd, long long& written) {
    if (written > 0 && rnd.Chance(1000)) {
        root.PutUnended(root.Transfer().substr(0, 20 + rnd.Below(60)));
    } else if (written > 0 && rnd.Chance(300)) {
        root.Put("~~~~~~~~~~~=[Start Test][2024-13-01,00:00:00]~~~~~~~~~~");
        ++written;
    }
    root.Start();
    ++written;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr, "usage: vz_gen_result_log [--lines N] [--seed S] [--run-length L] [FILE]\n");
        return 2;
    }
    std::FILE* out = opt.path != nullptr ? std::fopen(opt.path, "wb") : stdout;
    if (out == nullptr) {
        std::perror(opt.path);
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    Random rnd(opt.seed);
    Root root(rnd, out);
    for (long long written = 0; written < opt.lines;) {
        if (written == 0 || rnd.Below(static_cast<std::uint64_t>(opt.runLength)) == 0) {
            NewRun(root, rnd, written);
            continue;
        }
        const std::string line = root.Transfer();
        if (line.empty()) {
            continue;
        }
        const int kind = Damage(rnd);
        if (kind == 0) {
            root.Put(line);
            ++written;
        } else {
            WriteDamaged(root, rnd, line, kind, written);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
