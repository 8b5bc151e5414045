// The result log as vedazazur_report reads it: LogStream (the reader under every report and
// under --follow) and the outcome of each transfer, over any bytes.
//
// Input: one byte that seeds the sizes of the chunks the log is fed in, then the log.
// Checked besides crashes:
// - the same bytes fed in chunks of any size give the same events as fed whole (the
//   whole-log reader, ReadResultLog, feeds its LogStream so; the target `report` reads
//   through it);
// - an outcome fits its state: "Succ" is a success without errors, a success after errors
//   was told by the counters, and errors are counted only where they are known.
// The reports over the same logs are the target `report`.
#include <algorithm>
#include <string>

#include "LogStream.h"
#include "fuzz_util.h"

using namespace vzreport;

namespace {

// Every event as bytes, every field of a transfer in it (doubles by their bits).
class Recorder : public LogEvents {
public:
    void OnRunStart(long lineNo, bool hasTime, long long ms) override {
        Put('S', lineNo, hasTime, ms);
    }

    void OnTransfer(const TransferRec& t) override {
        CheckOutcome(t);
        Put('T', t.lineNo, t.nIndex, t.llLogTime, t.bSucc, t.nDataSize, t.nSucc, t.nFail, t.fSuccShare, t.fFailShare);
        Put(t.llStart, t.llEnd, t.fSpeed, t.llFrameTotal, t.llFrameErr, t.outcome, t.bByState, t.llErrors);
    }

    void OnMalformed(long lineNo, const std::string& why) override {
        Put('M', lineNo, why.size());
        text += why;
    }

    std::string text;

private:
    void Put() {}

    template <class T, class... More>
    void Put(const T& value, const More&... more) {
        text.append(reinterpret_cast<const char*>(&value), sizeof value);
        Put(more...);
    }

    static void CheckOutcome(const TransferRec& t) {
        if (t.bSucc) {
            FUZZ_CHECK(t.outcome == Outcome::Succeeded && t.llErrors == 0);
            return;
        }
        FUZZ_CHECK(t.outcome != Outcome::Succeeded);
        FUZZ_CHECK(t.outcome != Outcome::Retried || !t.bByState);
        FUZZ_CHECK(t.llErrors == -1 || (!t.bByState && t.llErrors > 0));
    }
};

// Chunk sizes from 1 to 64 bytes, now and then a large one, from a small generator.
std::string FedInChunks(const std::string& log, unsigned seed) {
    Recorder rec;
    LogStream stream(rec);
    std::size_t pos = 0;
    unsigned x = seed * 2654435761u + 1;
    while (pos < log.size()) {
        x = x * 1103515245u + 12345u;
        const std::size_t n = (x >> 16) % 8 == 0 ? 4096 : 1 + (x >> 16) % 64;
        const std::size_t take = std::min(n, log.size() - pos);
        stream.Feed(log.data() + pos, take);
        pos += take;
    }
    stream.Finish();
    return rec.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);

    Recorder whole;
    LogStream stream(whole);
    stream.Feed(log.data(), log.size());
    stream.Finish();
    FUZZ_CHECK(FedInChunks(log, data[0]) == whole.text);

    return 0;
}
