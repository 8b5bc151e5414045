/*
 * Checks a soak test of links through a simulator that loses, corrupts, splits, duplicates and
 * delays frames. It reconciles each link's result log lines with the root and node trace logs and
 * with the simulator's counters. ParseSimStats turns each statistics line into a snapshot of
 * cumulative per-link counters in both directions, and WindowCounters and WindowLateness subtract
 * two snapshots to get what happened around one transfer. ParseTrace and SplitRootTrace turn trace
 * text into timestamped messages, then into one Segment per transfer of the root. ReconcileLink
 * pairs the i-th result line with the i-th segment, runs the per-transfer checks and then
 * CheckTotals, and each mismatch becomes a Finding; JudgeWrongFile separately compares a stored
 * file with the node's file block by block.
 */
#include "SoakCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace vzsoak {

namespace {

// The position of each key is the index of its counter in Direction::v, as ParseDirection fills
// them; each key is looked up with the suffix "_ab" or "_ba".
const char* const kCounterKeys[kCounterKinds] = {"frames",     "delivered_frames", "lost",
                                                  "corrupted",  "split",            "lead0",
                                                  "duplicated", "late",             "overflow_bytes"};

// The number after "key": in text, from pos on (within the object that ends at `end`).
bool NumberAfter(const std::string& text, const std::string& key, size_t from, size_t end, long long& value) {
    // The leading quote in the needle keeps "frames_ab" from matching inside
    // "delivered_frames_ab", and the trailing colon keeps a key from matching a longer one.
    const std::string needle = "\"" + key + "\":";
    const size_t at = text.find(needle, from);
    // A hit at or past `end` belongs to a later object, such as the next link, so it counts as
    // absent.
    if (at == std::string::npos || at >= end) {
        return false;
    }
    // strtoll reads the leading digits and gives 0 for text that is not a number, so a present key
    // always succeeds.
    value = std::strtoll(text.c_str() + at + needle.size(), nullptr, 10);
    return true;
}

// Every one of the kCounterKinds keys must be present; one missing key fails the whole direction.
bool ParseDirection(const std::string& text, size_t from, size_t end, const char* suffix, Direction& d) {
    for (int c = 0; c < kCounterKinds; ++c) {
        if (!NumberAfter(text, std::string(kCounterKeys[c]) + suffix, from, end, d.v[c])) {
            return false;
        }
    }
    return true;
}

std::string Cut(const std::string& s) {
    std::string t = s;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
        t.pop_back();
    }
    return t;
}

// All four values are passed as long long, so the format must use %lld for each one it prints;
// unused values are ignored. Text longer than the 255-character buffer is cut off by snprintf.
std::string Fmt(const char* format, long long a, long long b = 0, long long c = 0, long long d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace

// Subtracts counter by counter in both directions, which turns two cumulative snapshots into the
// counts between them.
LinkCounters operator-(const LinkCounters& a, const LinkCounters& b) {
    LinkCounters d;
    for (int c = 0; c < kCounterKinds; ++c) {
        d.ab.v[c] = a.ab.v[c] - b.ab.v[c];
        d.ba.v[c] = a.ba.v[c] - b.ba.v[c];
    }
    return d;
}

// The top-level fields are searched only before "links":[ so that a link's field of the same name
// cannot be taken. A line with no link objects is accepted. `out` is assigned only when the whole
// line parsed, so a bad line leaves it unchanged.
bool ParseSimStats(const std::string& line, SimSnapshot& out) {
    SimSnapshot s;
    const size_t linksAt = line.find("\"links\":[");
    if (linksAt == std::string::npos || !NumberAfter(line, "uptime_ms", 0, linksAt, s.uptimeMs) ||
        !NumberAfter(line, "dropped_in_config", 0, linksAt, s.droppedInConfig)) {
        return false;
    }
    if (!NumberAfter(line, "lateness_over_2ms", 0, linksAt, s.lateOver2ms) ||
        !NumberAfter(line, "lateness_max_us", 0, linksAt, s.latenessMaxUs)) {
        return false;
    }
    for (size_t at = line.find("{\"link\":", linksAt); at != std::string::npos; at = line.find("{\"link\":", at + 1)) {
        // A link object is taken to end at its first '}', and its keys are searched only up to
        // there.
        const size_t end = line.find('}', at);
        if (end == std::string::npos) {
            return false;
        }
        LinkCounters l;
        if (!ParseDirection(line, at, end, "_ab", l.ab) || !ParseDirection(line, at, end, "_ba", l.ba)) {
            return false;
        }
        s.links.push_back(l);
    }
    out = s;
    return true;
}

// Snapshots are walked in the order given. `before` ends as the last snapshot at or before fromMs,
// and `after` as the first at or after toMs, or else the last one that has the link. For snapshots
// at 0, 1000, 2000 and 3000 and a window of 1500 to 2500, the counts cover 1000 to 3000.
LinkCounters WindowCounters(const std::vector<SimSnapshot>& snaps, int link, long long fromMs, long long toMs) {
    LinkCounters before, after;  // past the last snapshot, the last one stands for the end
    for (const SimSnapshot& s : snaps) {
        // Snapshots that list fewer links than `link` are skipped entirely.
        if (static_cast<size_t>(link) >= s.links.size()) {
            continue;
        }
        if (s.uptimeMs <= fromMs) {
            before = s.links[link];
        }
        after = s.links[link];
        if (s.uptimeMs >= toMs) {
            break;
        }
    }
    return after - before;
}

// Picks snapshots as WindowCounters does. Only the count of late writes is subtracted; the maximum
// lateness cannot be subtracted, so the maximum reached before the window and the one reached
// after it are both kept.
Lateness WindowLateness(const std::vector<SimSnapshot>& snaps, long long fromMs, long long toMs) {
    Lateness before, after;
    for (const SimSnapshot& s : snaps) {
        if (s.uptimeMs <= fromMs) {
            before = Lateness{s.lateOver2ms, s.latenessMaxUs, s.latenessMaxUs};
        }
        after = Lateness{s.lateOver2ms, s.latenessMaxUs, s.latenessMaxUs};
        if (s.uptimeMs >= toMs) {
            break;
        }
    }
    return Lateness{after.over2ms - before.over2ms, before.maxBeforeUs, after.maxAfterUs};
}

std::vector<TraceMsg> ParseTrace(const std::string& text) {
    // The header is the line's leading number, "=[RtLog][", then a date and time with a space
    // between them.
    static const std::regex head("^\\d+=\\[RtLog\\]\\[");
    std::vector<TraceMsg> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        // Each line keeps its '\n', so messages are compared with their line endings.
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        std::smatch m;
        long long ms = 0;
        size_t at = 0;
        if (std::regex_search(line, m, head)) {
            at = m.length(0);
        }
        // After the time must come ']' plus one more character before the message; the size test
        // keeps substr within the line.
        if (at > 0 && vzreport::ParseDateTime(line, at, ' ', false, ms) && at + 2 <= line.size() && line[at] == ']') {
            const std::string msg = line.substr(at + 2);
            // A "~~~Start" message drops everything collected before it, so only messages from the
            // last start on are returned.
            if (msg.compare(0, 8, "~~~Start") == 0) {
                out.clear();
            }
            out.push_back(TraceMsg{ms, msg});
        } else if (!out.empty()) {
            out.back().text += line;
        }
    }
    return out;
}

namespace {

// A message counts as a damaged reply when it begins with any of these prefixes.
bool IsDamagedReply(const std::string& m) {
    static const char* const kinds[] = {"Err lrc:",   "unKnow flag:",    "Err unexpected reply",
                                        "Err lenTmp", "Err empty block", "Err fp==NULL"};
    for (const char* k : kinds) {
        if (m.compare(0, std::string(k).size(), k) == 0) {
            return true;
        }
    }
    return false;
}

void NoteMessage(Segment& s, const TraceMsg& t) {
    // The optional "\n" lets the missing-reply message match with or without its line ending.
    static const std::regex missing("^cmdType:(\\d+) iread:(\\d+) offset:\\d+ datLen:\\d+ Err!!!\n?$");
    static const std::regex copies("^Copies of the last block:\\d+ held:(\\d+) ");
    const std::string& m = t.text;
    std::smatch g;
    // The first message of a segment sets firstMs; each message moves lastMs and is stored without
    // its line ending.
    if (s.messages.empty()) {
        s.firstMs = t.ms;
    }
    s.lastMs = t.ms;
    s.messages.push_back(Cut(m));
    // A new size query resets errorsOwn, so the state check sees only errors after the last query,
    // while damaged and stale keep counting from earlier abandoned queries. The first branch that
    // matches decides.
    if (m.compare(0, 19, "Start Quest Data Si") == 0) {
        s.errorsOwn = 0;
    } else if (m == "End Quest !!!\n") {
        s.end = Segment::End::Success;
    } else if (std::regex_match(m, g, missing)) {
        s.end = Segment::End::Missing;
        s.missCmd = std::stoi(g[1].str());
        s.missIread = std::stoi(g[2].str());
    } else if (m.compare(0, 16, "Err stale block ") == 0) {
        ++s.stale;
        ++s.errorsOwn;
    } else if (IsDamagedReply(m)) {
        ++s.damaged;
        ++s.errorsOwn;
    } else if (m.compare(0, 10, "Err fopen:") == 0) {
        s.end = Segment::End::NoFile;
    } else if (std::regex_search(m, g, copies)) {
        s.copiesHeld += std::stoll(g[1].str());
    }
}

}  // namespace

// Messages up to and including "~~~Start ROOT Test~~~" are skipped. A segment is closed as soon as
// NoteMessage gives it an end (success, missing reply or missing file) and a new one is begun.
std::vector<Segment> SplitRootTrace(const std::vector<TraceMsg>& msgs) {
    std::vector<Segment> out;
    Segment cur;
    bool started = false;
    for (const TraceMsg& t : msgs) {
        if (!started) {
            started = t.text.compare(0, 21, "~~~Start ROOT Test~~~") == 0;
            continue;
        }
        // The count of copies is written when the transfer has ended, after its end message.
        if (cur.messages.empty() && !out.empty() && t.text.compare(0, 24, "Copies of the last block") == 0) {
            NoteMessage(out.back(), t);
            continue;
        }
        NoteMessage(cur, t);
        if (cur.end != Segment::End::Open) {
            out.push_back(cur);
            cur = Segment();
        }
    }
    // A trailing open segment is kept only when it met refused replies or has more than two
    // messages.
    if (!cur.messages.empty() && (cur.damaged + cur.stale > 0 || cur.messages.size() > 2)) {
        out.push_back(cur);  // a transfer the root did not end
    }
    return out;
}

// A node trace message is a refusal when it begins with any of these prefixes.
bool IsNodeRefusal(const std::string& m) {
    static const char* const kinds[] = {"Err lrc:", "unKnow flag:", "Err len:", "err iread:"};
    for (const char* k : kinds) {
        if (m.compare(0, std::string(k).size(), k) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// Rounds up to whole packets: 1000 bytes with packet 64 gives 16 blocks. packet is taken as
// positive.
long long Blocks(long long bytes, int packet) { return (bytes + packet - 1) / packet; }

// Bundles one result line with its neighbours, trace segment and simulator window; findings and
// tally are referenced, so the checks add to the caller's lists.
struct TransferCtx {
    const LinkRun& run;
    size_t i;                       // index into run.lines
    const vzreport::TransferRec& line;
    const vzreport::TransferRec* prev;
    const Segment* seg;             // null when the trace has no segment for the line
    LinkCounters faults;            // drawn during the transfer
    long long nodeRefusals = 0;     // during the transfer
    Lateness late;                  // how late the simulator's writes were meanwhile
    std::vector<Finding>& findings;
    LinkTally& tally;

    // Each finding carries the line before, the line itself, the segment's messages, node refusals
    // from one second before the transfer began to three seconds after it ended, and the
    // simulator's counts for the window.
    void Report(const std::string& what) const {
        Finding f;
        f.link = run.index;
        f.index = static_cast<long>(line.nIndex);
        f.what = what;
        if (i > 0) {
            f.lines.push_back("result: " + run.rawLines[i - 1]);
        }
        f.lines.push_back("result: " + run.rawLines[i]);
        if (seg != nullptr) {
            for (const std::string& m : seg->messages) {
                f.lines.push_back("root trace: " + m);
            }
        }
        // The transfer is taken to begin at the earlier of the segment's first message and the
        // line's start.
        const long long from = seg != nullptr && !seg->messages.empty() ? std::min(seg->firstMs, line.llStart) : line.llStart;
        for (const TraceMsg& t : run.nodeTrace) {
            if (IsNodeRefusal(t.text) && t.ms >= from - 1000 && t.ms <= line.llEnd + 3000) {
                f.lines.push_back("node trace: " + Cut(t.text));
            }
        }
        const LinkCounters& c = faults;
        f.lines.push_back(Fmt("simulator, this transfer: requests %lld, lost %lld, corrupted %lld", c.ab[kFrames],
                              c.ab[kLost], c.ab[kCorrupted]) +
                          Fmt(", split %lld, dup %lld, late %lld;", c.ab[kSplit], c.ab[kDup], c.ab[kLate]) +
                          Fmt(" replies %lld, lost %lld, corrupted %lld", c.ba[kFrames], c.ba[kLost], c.ba[kCorrupted]) +
                          Fmt(", split %lld, dup %lld, late %lld", c.ba[kSplit], c.ba[kDup], c.ba[kLate]) +
                          Fmt("; writes more than 2 ms late (all links) %lld, the latest of the run %lld ms before the "
                              "transfer, %lld ms after it",
                              late.over2ms, late.maxBeforeUs / 1000, late.maxAfterUs / 1000));
        findings.push_back(f);
    }
};

// The counts of the line against the one before it and the trace's segment.
void CheckCounts(TransferCtx& t) {
    const vzreport::TransferRec& l = t.line;
    const long long dS = l.nSucc - (t.prev ? t.prev->nSucc : 0);
    const long long dF = l.nFail - (t.prev ? t.prev->nFail : 0);
    const long long dErr = l.llFrameErr - (t.prev ? t.prev->llFrameErr : 0);
    const long long dTotal = l.llFrameTotal - (t.prev ? t.prev->llFrameTotal : 0);
    // Each line must add exactly one success or one failure over the line before it; the first
    // line is compared with zeros.
    if (!((dS == 1 && dF == 0) || (dS == 0 && dF == 1))) {
        t.Report(Fmt("the line counts %lld new successes and %lld new failures", dS, dF));
    }
    // Without a segment, the other checks are skipped.
    if (t.seg == nullptr) {
        t.Report("no transfer in the root's trace log for this line");
        return;
    }
    const Segment& s = *t.seg;
    const bool ended = s.end == Segment::End::Success;
    if (ended != (dS == 1)) {
        t.Report(ended ? "an end reply in the trace, the line counts no success"
                       : "a success in the line, no end reply in the trace");
    }
    // A transfer that did not end with an end reply counts exactly one missing reply. For example,
    // one damaged reply and no end reply require err to grow by 2.
    const long long missing = s.end == Segment::End::Success ? 0 : 1;
    if (dErr != s.damaged + s.stale + missing) {
        t.Report(Fmt("err(...) grew by %lld; the trace has %lld refused replies and %lld missing", dErr,
                     s.damaged + s.stale, missing));
    }
    // State Succ must come exactly when the transfer ended and met no error since its last size
    // query.
    if (l.bSucc != (ended && s.errorsOwn == 0)) {
        t.Report(l.bSucc ? "state Succ, but the transfer met errors or did not end"
                         : "state Error, but the transfer ended with no error");
    }
    if (ended && l.nDataSize != t.run.fileSize) {
        t.Report(Fmt("a success with DataSize %lld; the node's file has %lld bytes", l.nDataSize, t.run.fileSize));
    }
    // One answer taken per exchange done: the size reply, the blocks stored, the end reply. When
    // the file repeats itself, a duplicated block reply is the same as the answer and is taken as
    // one, and the answer then counts once more.
    const long long taken = dTotal - s.damaged - s.stale;
    // An ended transfer takes the size reply, every block of the file and the end reply: 1000
    // bytes with packet 64 expect 18. An unended one expects the size reply and the blocks of the
    // data it received, or none when the missing reply's cmdType is 11; a missing file expects 1.
    long long expected = ended ? Blocks(t.run.fileSize, t.run.packet) + 2
                               : (s.missCmd == 11 ? 0 : 1 + Blocks(l.nDataSize, t.run.packet));
    if (s.end == Segment::End::NoFile) {
        expected = 1;
    }
    // Only with duplicates on may answers exceed the expected count, by at most the frames
    // duplicated in either direction.
    const long long copies = t.run.dupOn ? t.faults.ab[kDup] + t.faults.ba[kDup] : 0;
    if (taken < expected || taken > expected + copies) {
        t.Report(Fmt("total(...) grew by %lld with %lld refused: %lld answers taken, expected %lld", dTotal,
                     s.damaged + s.stale, taken, expected) +
                 (copies > 0 ? Fmt(" to %lld", expected + copies) : std::string()));
    }
    // The tally accumulates across lines, and CheckTotals compares it with the final counters.
    t.tally.damaged += s.damaged;
    t.tally.stale += s.stale;
    t.tally.missing += missing;
}

// A failure needs a fault that fails a transfer; errors need a fault that a reply can show; with
// duplicates off, a fault that always fails a transfer may not be found in a success.
void CheckCauses(TransferCtx& t) {
    if (t.seg == nullptr) {
        return;
    }
    const Segment& s = *t.seg;
    const LinkCounters& c = t.faults;
    const long long lostLate = c.ab[kLost] + c.ba[kLost] + c.ab[kLate] + c.ba[kLate];
    // A failed transfer is classed by its missing reply: a nonzero iread means a reply cut short,
    // which needs a split reply. Otherwise a node refusal in the window needs a corrupted, split
    // or duplicated request, and anything else needs a lost or late frame.
    if (s.end == Segment::End::Missing) {
        if (s.missIread > 0) {
            ++t.tally.failCut;
            if (c.ba[kSplit] == 0) {
                t.Report("a reply of 1 to 4 bytes without a split reply");
            }
        } else if (t.nodeRefusals > 0) {
            ++t.tally.failRefused;
            if (c.ab[kCorrupted] + c.ab[kSplit] + c.ab[kDup] == 0) {
                t.Report("the node refused a request that was neither corrupted, split nor duplicated");
            }
        } else {
            ++t.tally.failLost;
            if (lostLate == 0) {
                t.Report("a missing reply without a lost or late frame");
            }
        }
    }
    // A split reply may account for two refused replies; each corrupted reply and each duplicate
    // in either direction may account for one.
    const long long replyFaults = c.ba[kCorrupted] + 2 * c.ba[kSplit] + c.ab[kDup] + c.ba[kDup];
    if (s.damaged + s.stale > replyFaults) {
        t.Report(Fmt("%lld replies refused; the simulator corrupted %lld, split %lld", s.damaged + s.stale,
                     c.ba[kCorrupted], c.ba[kSplit]) +
                 Fmt(" and duplicated %lld of this transfer's frames", c.ab[kDup] + c.ba[kDup]));
    }
    // With duplicates off, any lost or late frame, or any corrupted or split request, in a
    // successful transfer's window is reported.
    if (s.end == Segment::End::Success && !t.run.dupOn &&
        lostLate + c.ab[kCorrupted] + c.ab[kSplit] > 0) {
        t.Report("a success although a frame was lost or late or a request corrupted or split");
    }
}

// Counts the node's refusals within the time span, both ends included.
long long NodeRefusalsBetween(const LinkRun& run, long long from, long long to) {
    long long n = 0;
    for (const TraceMsg& m : run.nodeTrace) {
        n += IsNodeRefusal(m.text) && m.ms >= from && m.ms <= to ? 1 : 0;
    }
    return n;
}

// Findings from the totals carry index 0 and no lines.
void Expect(bool holds, const LinkRun& run, const std::string& what, std::vector<Finding>& findings) {
    if (!holds) {
        findings.push_back(Finding{run.index, 0, what, {}});
    }
}

// The link's totals against the simulator's final counters.
void CheckTotals(const LinkRun& run, const LinkTally& t, std::vector<Finding>& findings) {
    const LinkCounters& c = run.final;
    // The checks against the last line's counters run only when the link has lines.
    if (!run.lines.empty()) {
        const vzreport::TransferRec& last = run.lines.back();
        const long long ends =
            static_cast<long long>(std::count_if(run.segments.begin(), run.segments.end(), [](const Segment& s) {
                return s.end == Segment::End::Success;
            }));
        Expect(last.nSucc == ends, run, Fmt("Succ(%lld), end replies in the trace %lld", last.nSucc, ends), findings);
        Expect(last.nFail == t.missing, run, Fmt("Fail(%lld), missing replies in the trace %lld", last.nFail, t.missing),
               findings);
        Expect(last.llFrameErr == t.damaged + t.stale + t.missing, run,
               Fmt("err(%lld), refused and missing replies in the trace %lld", last.llFrameErr,
                   t.damaged + t.stale + t.missing),
               findings);
        const long long copies = run.dupOn ? c.ab[kDup] + c.ba[kDup] : 0;
        // Answers taken, which exclude refused replies, may not exceed the requests that got a
        // reply, plus any duplicates when they are on.
        Expect(last.llFrameTotal - t.damaged - t.stale <= c.ab[kFrames] - t.missing + copies, run,
               Fmt("%lld answers taken, more than the %lld requests that did not go without a reply and %lld "
                   "duplicates",
                   last.llFrameTotal - t.damaged - t.stale, c.ab[kFrames] - t.missing, copies),
               findings);
    }
    // Lines and segments are paired by index, so their counts must be equal.
    Expect(run.segments.size() == run.lines.size(), run,
           Fmt("%lld transfers in the root's trace, %lld lines in the result log",
               static_cast<long long>(run.segments.size()), static_cast<long long>(run.lines.size())),
           findings);
    Expect(c.ab[kOverflow] + c.ba[kOverflow] == 0, run, "a module buffer overflowed", findings);
    // Requests delivered must each be refused or answered; with duplicates on, up to one per
    // duplicated request may go unanswered.
    const long long unanswered = c.ab[kDelivered] - t.nodeRefusals - c.ba[kFrames];
    Expect(run.dupOn ? unanswered >= 0 && unanswered <= c.ab[kDup] : unanswered == 0, run,
           Fmt("%lld requests delivered, %lld refused by the node, %lld replies sent", c.ab[kDelivered],
               t.nodeRefusals, c.ba[kFrames]),
           findings);
    // As with replies, a split request may account for two refusals.
    Expect(t.nodeRefusals <= c.ab[kCorrupted] + 2 * c.ab[kSplit] + c.ab[kDup], run,
           Fmt("the node refused %lld requests; corrupted %lld, split %lld", t.nodeRefusals, c.ab[kCorrupted],
               c.ab[kSplit]),
           findings);
    Expect(t.failLost <= c.ab[kLost] + c.ba[kLost] + c.ab[kLate] + c.ba[kLate], run,
           Fmt("%lld failures for lost or late frames, the simulator lost %lld and delayed %lld", t.failLost,
               c.ab[kLost] + c.ba[kLost], c.ab[kLate] + c.ba[kLate]),
           findings);
    Expect(t.failCut <= c.ba[kSplit], run, Fmt("%lld replies cut short, %lld split", t.failCut, c.ba[kSplit]),
           findings);
    Expect(t.failRefused <= c.ab[kCorrupted] + c.ab[kSplit] + c.ab[kDup], run,
           Fmt("%lld failures for refused requests; corrupted %lld, split %lld", t.failRefused, c.ab[kCorrupted],
               c.ab[kSplit]),
           findings);
}

// When the transfer began: its size query, or the first size query of those abandoned before
// it (their refused replies are counted with it), whose trace message has whole seconds.
long long TransferBegan(const vzreport::TransferRec& l, const Segment* seg) {
    // The segment's first message counts only when it comes before the line's start.
    return seg != nullptr && !seg->messages.empty() && seg->firstMs < l.llStart ? seg->firstMs : l.llStart;
}

}  // namespace

LinkTally ReconcileLink(const LinkRun& run, const std::vector<SimSnapshot>& snaps, long long simStartMs,
                        std::vector<Finding>& findings) {
    LinkTally tally;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const vzreport::TransferRec& l = run.lines[i];
        // The i-th line is paired with the i-th segment; lines past the segments get none.
        const Segment* seg = i < run.segments.size() ? &run.segments[i] : nullptr;
        // The window runs from one second before the transfer began to one second after it ended.
        // It is moved to simulator uptime by subtracting simStartMs, and node refusals are looked
        // for two more seconds past its end.
        const long long from = TransferBegan(l, seg) - 1000, to = l.llEnd + 1000;
        TransferCtx t{run,
                      i,
                      l,
                      i > 0 ? &run.lines[i - 1] : nullptr,
                      seg,
                      WindowCounters(snaps, run.index, from - simStartMs, to - simStartMs),
                      NodeRefusalsBetween(run, from, to + 2000),
                      WindowLateness(snaps, from - simStartMs, to - simStartMs),
                      findings,
                      tally};
        // CheckCounts adds the refused and missing counts to the tally that CheckTotals uses after
        // the loop.
        CheckCounts(t);
        CheckCauses(t);
    }
    // The node refusal total counts the whole node trace, not only the transfers' windows.
    for (const TraceMsg& m : run.nodeTrace) {
        tally.nodeRefusals += IsNodeRefusal(m.text) ? 1 : 0;
    }
    if (!run.lines.empty()) {
        const vzreport::TransferRec& last = run.lines.back();
        tally.transfers = static_cast<long long>(run.lines.size());
        tally.successes = last.nSucc;
        tally.failures = last.nFail;
        tally.frames = last.llFrameTotal;
        tally.errors = last.llFrameErr;
    }
    CheckTotals(run, tally, findings);
    return tally;
}

// Compares the files in packet-sized blocks. For each block that differs, it searches for an
// earlier node block whose start equals the stored block and records its offset, or -1. With
// packet 4, node "ABCDEFGH" and stored "ABCDABCD", the block at 4 comes from 0 and allOlderBlocks
// is true.
WrongFile JudgeWrongFile(const std::string& stored, const std::string& node, int packet) {
    WrongFile w;
    const size_t p = static_cast<size_t>(packet);
    const size_t n = std::max(stored.size(), node.size());
    for (size_t off = 0; off < n; off += p) {
        const std::string got = off < stored.size() ? stored.substr(off, p) : std::string();
        if (got == (off < node.size() ? node.substr(off, p) : std::string())) {
            continue;
        }
        long long source = -1;
        // The search stops at the first match, so the earliest source is recorded.
        for (size_t src = 0; src < off && source < 0; src += p) {
            const std::string old = node.substr(src, p);
            // An empty stored block, past the stored file's end, never matches and gets -1.
            if (got.size() <= old.size() && old.compare(0, got.size(), got) == 0 && !got.empty()) {
                source = static_cast<long long>(src);
            }
        }
        w.badOffsets.push_back(static_cast<long long>(off));
        w.sourceOffsets.push_back(source);
    }
    w.allOlderBlocks = !w.badOffsets.empty() && stored.size() == node.size() &&
                       std::find(w.sourceOffsets.begin(), w.sourceOffsets.end(), -1) == w.sourceOffsets.end();
    return w;
}

}  // namespace vzsoak
