// vz_soak_reconcile DIR: reconciles what the fleet soak (scripts/soak.sh --links N) left in
// its scratch directory DIR, and prints per link and in total the transfers, successes,
// failures, frames and errors, the stored files found wrong, the figures of memory,
// descriptors and CPU time of every process, and every transfer or count that no relation
// explains, with the lines involved. Exit status 0 when everything is explained, 1 otherwise,
// 2 when DIR cannot be read.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ResultLog.h"
#include "SoakCheck.h"

using namespace vzsoak;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, and `ok`,
// when given, says whether it opened.
std::string ReadFile(const std::string& path, bool* ok = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (ok != nullptr) {
        *ok = static_cast<bool>(in);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits on '\n' and drops a trailing '\r', so CRLF files give the same lines; a last line without
// a newline is kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        out.push_back(l);
    }
    return out;
}

// State shared by the reading steps and main: the configuration, every snapshot of the counters,
// the final one, and the simulator's start on the result log's clock.
struct Fleet {
    std::string dir;
    int packet = 256;
    bool dupOn = true;
    std::vector<LinkRun> links;
    std::vector<SimSnapshot> snaps;
    SimSnapshot final;
    long long simStartMs = 0;
};

// Reads lines keyed by their first word: "packet N", "faults ..." and "link INDEX SIZE KIND";
// other keys are ignored. It succeeds only if fleet.conf opened, it named at least one link, and
// sim-start parsed as a date and time.
bool ReadConf(Fleet& f) {
    bool ok = false;
    const std::string text = ReadFile(f.dir + "/fleet.conf", &ok);
    for (const std::string& l : Lines(text)) {
        std::istringstream in(l);
        std::string key;
        in >> key;
        if (key == "packet") {
            in >> f.packet;
        } else if (key == "faults") {
            // The line is padded with spaces so that --dup matches as a whole word at its start or
            // end too.
            f.dupOn = (" " + l + " ").find(" --dup ") != std::string::npos;
        } else if (key == "link") {
            LinkRun r;
            in >> r.index >> r.fileSize >> r.kind;
            f.links.push_back(r);
        }
    }
    size_t at = 0;
    const std::string start = ReadFile(f.dir + "/sim-start");
    return ok && !f.links.empty() && vzreport::ParseDateTime(start, at, ' ', true, f.simStartMs);
}

// Lines of sim.out that begin with '{' are parsed as periodic snapshots. The last line of
// sim-stats.json is appended as the final one, so windows that reach the end of the run have a
// closing snapshot. If it is missing, the last periodic snapshot stands as final.
void ReadSim(Fleet& f) {
    for (const std::string& l : Lines(ReadFile(f.dir + "/sim.out"))) {
        SimSnapshot s;
        if (!l.empty() && l[0] == '{' && ParseSimStats(l, s)) {
            f.snaps.push_back(s);
        }
    }
    const std::vector<std::string> last = Lines(ReadFile(f.dir + "/sim-stats.json"));
    if (!last.empty() && ParseSimStats(last.back(), f.final)) {
        f.snaps.push_back(f.final);
    } else if (!f.snaps.empty()) {
        f.final = f.snaps.back();
    }
}

// A trace log and, before it, the lines it rotated out.
std::string TraceText(const std::string& path) { return ReadFile(path + ".bak") + ReadFile(path); }

// Fills one link from its directory linkN: the transfer records of the last run only, the same
// lines as written, the root's trace split into transfer segments, the node's trace messages, and
// the link's final counters.
void ReadLink(const Fleet& f, LinkRun& r) {
    const std::string home = f.dir + "/link" + std::to_string(r.index);
    r.packet = f.packet;
    r.dupOn = f.dupOn;
    const std::string log = ReadFile(home + "/logVedaZazur.txt");
    std::istringstream in(log);
    const vzreport::ResultLog parsed = vzreport::ReadResultLog(in);
    const std::vector<std::string> raw = Lines(log);
    if (!parsed.runs.empty()) {
        r.lines = parsed.runs.back().transfers;
        for (const vzreport::TransferRec& t : r.lines) {
            // lineNo counts from 1 over the whole log, so the written line is raw[lineNo - 1];
            // rawLines stays parallel to lines.
            r.rawLines.push_back(raw[static_cast<size_t>(t.lineNo - 1)]);
        }
    }
    r.segments = SplitRootTrace(ParseTrace(TraceText(home + "/tmp/vedaZazur_r.log.ini")));
    r.nodeTrace = ParseTrace(TraceText(home + "/tmp/vedaZazur_n.log.ini"));
    // The link index is used directly as the position in the final snapshot; out of range, the
    // counters stay zero.
    if (static_cast<size_t>(r.index) < f.final.links.size()) {
        r.final = f.final.links[static_cast<size_t>(r.index)];
    }
}

// --- samples of memory, descriptors, CPU time ----------------------------------------------------
struct ProcFigures {
    // -1 means no sample was seen; Fig then prints "-".
    long long rssFirst = -1, rssLast = -1, fdsFirst = -1, fdsLast = -1, cpuMs = 0, childCpuMs = 0;
    std::vector<long long> rss, fds;
    std::string grew;  // empty when flat
};

// "elapsed_s,link,who,rss_kb,fds,cpu_ms,children_cpu_ms,data_file_open"; fds does not count the
// data file, which a program holds open only while a transfer runs.
std::map<std::string, ProcFigures> ReadSamples(const std::string& path) {
    // Keyed by "WHO LINK", e.g. "root 3", with "sim -" for the simulator.
    std::map<std::string, ProcFigures> procs;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    // Starts at 1 to skip the header row.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> c;
        std::istringstream in(lines[i]);
        for (std::string x; std::getline(in, x, ',');) {
            c.push_back(x);
        }
        // A row with other than 8 fields is skipped as well.
        if (c.size() != 8 || c[3] == "-1") {
            continue;  // a process that had already gone
        }
        ProcFigures& p = procs[c[2] + " " + c[1]];
        p.rss.push_back(std::stoll(c[3]));
        p.fds.push_back(std::stoll(c[4]));
        // The CPU columns are running totals, so the last row kept holds the process's final
        // figures.
        p.cpuMs = std::stoll(c[5]);
        p.childCpuMs = std::stoll(c[6]);
    }
    return procs;
}

// Judged after the first transfers: the largest sample of the second half against the largest
// of the first, for memory and descriptors.
void JudgeGrowth(ProcFigures& p) {
    // First and last figures are set as soon as there is one sample, but growth is judged only
    // from 4 samples on. With 7 samples, h is 3: the maximum of samples 0-2 is compared with that
    // of samples 3-6. Growth appends text such as "memory kB 5120 -> 5200; ".
    if (p.rss.empty()) {
        return;
    }
    p.rssFirst = p.rss.front();
    p.rssLast = p.rss.back();
    p.fdsFirst = p.fds.front();
    p.fdsLast = p.fds.back();
    if (p.rss.size() < 4) {
        return;
    }
    const size_t h = p.rss.size() / 2;
    auto grew = [&](const std::vector<long long>& v, const char* name) {
        const long long a = *std::max_element(v.begin(), v.begin() + static_cast<long>(h));
        const long long b = *std::max_element(v.begin() + static_cast<long>(h), v.end());
        if (b > a) {
            p.grew += std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b) + "; ";
        }
    };
    grew(p.rss, "memory kB");
    grew(p.fds, "descriptors");
}

// --- stored files ----------------------------------------------------------------------------------
struct StoredFigures {
    long long same = 0, differ = 0;
};

// Each line is "LINK SAME DIFFER"; lines that do not parse are skipped, and a later line for a
// link replaces an earlier one.
std::map<int, StoredFigures> ReadStored(const std::string& path) {
    std::map<int, StoredFigures> out;
    for (const std::string& l : Lines(ReadFile(path))) {
        std::istringstream in(l);
        int link = 0;
        StoredFigures s;
        if (in >> link >> s.same >> s.differ) {
            out[link] = s;
        }
    }
    return out;
}

// The transfer line of link r whose success count first reached `succ`.
const vzreport::TransferRec* SuccessLine(const LinkRun& r, long long succ, size_t* at) {
    // `at` is set only when a line is found.
    for (size_t i = 0; i < r.lines.size(); ++i) {
        if (r.lines[i].nSucc == succ) {
            *at = i;
            return &r.lines[i];
        }
    }
    return nullptr;
}

// A wrong stored file is the known limit of the protocol when every block that differs holds
// the bytes of an earlier block of the file (a block reply carries no offset) and the link
// duplicated a reply while the transfer ran: a lone copy of an older block reply arriving after
// the next request, or held through the reads while the answer was lost, is taken for the
// answer. Prints the evidence; returns whether it is that limit.
bool JudgeWrongStored(const Fleet& f, const LinkRun& r, long long succ, std::ostream& out) {
    const std::string home = f.dir + "/link" + std::to_string(r.index);
    // The root's stored copy that differed is kept as stored-differs.LINK.SUCCESS and is compared
    // with the node's data file, block by block at the fleet's packet size.
    const std::string stored = ReadFile(f.dir + "/stored-differs." + std::to_string(r.index) + "." + std::to_string(succ));
    const std::string node = ReadFile(home + "/node/tmp/vedazazur.dat");
    const WrongFile w = JudgeWrongFile(stored, node, f.packet);
    size_t at = 0;
    const vzreport::TransferRec* line = SuccessLine(r, succ, &at);
    out << "  link " << r.index << " success " << succ;
    if (line == nullptr) {
        out << ": no transfer line with that success count\n";
        return false;
    }
    // The window is on the simulator's uptime and widened by a second on each side: a transfer
    // from 10000 to 12500 ms with simStartMs 4000 covers 5000..9500.
    const LinkCounters c = WindowCounters(f.snaps, r.index, line->llStart - f.simStartMs - 1000,
                                          line->llEnd - f.simStartMs + 1000);
    out << " (transfer " << line->nIndex << "): " << stored.size() << " bytes stored, " << node.size()
        << " in the node's file; blocks that differ:";
    for (size_t i = 0; i < w.badOffsets.size(); ++i) {
        out << " " << w.badOffsets[i];
        if (w.sourceOffsets[i] >= 0) {
            out << " (the block at " << w.sourceOffsets[i]
                << (w.sourceOffsets[i] + f.packet == w.badOffsets[i] ? ", the one before: a copy of the last block reply"
                                                                      : ", an older one")
                << ")";
        }
    }
    // ba counts the replies (node to root) and ab the requests.
    out << "; duplicated replies " << c.ba[kDup] << ", requests " << c.ab[kDup] << ", lost " << c.ab[kLost] + c.ba[kLost]
        << " during the transfer\n    " << r.rawLines[at] << "\n";
    // Segments are matched to transfer lines by position; none is printed when the trace has fewer
    // segments.
    if (at < r.segments.size()) {
        for (const std::string& m : r.segments[at].messages) {
            out << "    root trace: " << m << "\n";
        }
    }
    // Both conditions are needed: every bad block must equal an older block, and at least one
    // frame must have been duplicated, in either direction, in the window.
    const bool limit = w.allOlderBlocks && c.ba[kDup] + c.ab[kDup] > 0;
    out << "    " << (limit ? "the known limit: a reply of an older block stored at a later offset, with a duplicate on the link"
                            : "NOT explained by the known limit")
        << "\n";
    return limit;
}

// --- printing -----------------------------------------------------------------------------------------
void PrintFindings(const std::vector<Finding>& findings, std::ostream& out) {
    // Index 0 marks a finding about the link as a whole, so no transfer is named; link -1 marks
    // one about the whole simulator.
    for (const Finding& f : findings) {
        out << "  link " << f.link;
        if (f.index > 0) {
            out << " transfer " << f.index;
        }
        out << ": " << f.what << "\n";
        for (const std::string& l : f.lines) {
            out << "    " << l << "\n";
        }
    }
}

// Totals over all links for the closing lines; only the five counts summed by Add are kept in t.
struct Totals {
    LinkTally t;
    long long same = 0, differ = 0, unchecked = 0, limit = 0;
    long long cpuRoot = 0, cpuRootShell = 0, cpuNode = 0;
};

void Add(Totals& to, const LinkTally& t) {
    to.t.transfers += t.transfers;
    to.t.successes += t.successes;
    to.t.failures += t.failures;
    to.t.frames += t.frames;
    to.t.errors += t.errors;
}

// Prints "first->last" for memory (rss true) or descriptors, or "-" when the process has no
// samples.
std::string Fig(const ProcFigures* p, bool rss) {
    if (p == nullptr || p->rssFirst < 0) {
        return "-";
    }
    return rss ? std::to_string(p->rssFirst) + "->" + std::to_string(p->rssLast)
               : std::to_string(p->fdsFirst) + "->" + std::to_string(p->fdsLast);
}

int Usage() {
    std::cerr << "usage: vz_soak_reconcile [--samples FILE] DIR\n";
    return 2;
}

}  // namespace

// Takes --samples FILE and exactly one DIR; any other option, a second DIR, or a --samples with no
// value after it gives usage and exit 2. Order: configuration, counters, samples, stored figures,
// one row per link, totals, faults drawn, wrong stored files, growth, findings.
int main(int argc, char** argv) {
    Fleet f;
    std::string samples;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--samples" && i + 1 < argc) {
            samples = argv[++i];
        } else if (a == "-h" || a == "--help" || (!a.empty() && a[0] == '-') || !f.dir.empty()) {
            return Usage();
        } else {
            f.dir = a;
        }
    }
    if (f.dir.empty()) {
        return Usage();
    }
    if (samples.empty()) {
        samples = f.dir + "/samples.csv";
    }
    if (!ReadConf(f)) {
        std::cerr << "vz_soak_reconcile: " << f.dir << " holds no fleet.conf and sim-start of a fleet soak\n";
        return 2;
    }
    ReadSim(f);
    std::map<std::string, ProcFigures> procs = ReadSamples(samples);
    for (auto& p : procs) {
        JudgeGrowth(p.second);
    }
    const std::map<int, StoredFigures> stored = ReadStored(f.dir + "/stored.txt");

    std::vector<Finding> findings;
    Totals tot;
    std::ostream& out = std::cout;
    out << "duplicates " << (f.dupOn ? "on" : "off") << ", blocks of " << f.packet << ", " << f.snaps.size()
        << " snapshots of the simulator's counters\n";
    out << "link   size kind      transfers  succ  fail frames   err  refused missing stale  stored ok/wrong"
           "  root cpu ms  node cpu ms   root rss kB   node rss kB  root fds  node fds\n";
    // Each link is read here, in place, so the loop over wrong stored files below sees its lines
    // and segments.
    for (LinkRun& r : f.links) {
        ReadLink(f, r);
        const LinkTally t = ReconcileLink(r, f.snaps, f.simStartMs, findings);
        Add(tot, t);
        const auto s = stored.find(r.index);
        const StoredFigures sf = s == stored.end() ? StoredFigures{} : s->second;
        tot.same += sf.same;
        tot.differ += sf.differ;
        // Each success should have its stored file compared exactly once, as same or different.
        if (sf.same + sf.differ != t.successes) {
            findings.push_back(Finding{r.index, 0,
                                       std::to_string(t.successes) + " successes, " +
                                           std::to_string(sf.same + sf.differ) + " stored files compared",
                                       {}});
        }
        const auto root = procs.find("root " + std::to_string(r.index));
        const auto node = procs.find("node " + std::to_string(r.index));
        const ProcFigures* rp = root == procs.end() ? nullptr : &root->second;
        const ProcFigures* np = node == procs.end() ? nullptr : &node->second;
        // A process without samples adds 0 CPU time.
        const long long rc = rp ? rp->cpuMs : 0, rcs = rp ? rp->childCpuMs : 0, nc = np ? np->cpuMs : 0;
        tot.cpuRoot += rc;
        tot.cpuRootShell += rcs;
        tot.cpuNode += nc;
        // snprintf cuts a row longer than 511 characters rather than overflow.
        char row[512];
        std::snprintf(row, sizeof row,
                      "%4d %6lld %-9s %9lld %5lld %5lld %6lld %5lld %8lld %7lld %5lld %9lld/%-5lld %7lld+%-5lld %11lld %13s "
                      "%13s %9s %9s\n",
                      r.index, r.fileSize, r.kind.c_str(), t.transfers, t.successes, t.failures, t.frames, t.errors,
                      t.damaged, t.missing, t.stale, sf.same, sf.differ, rc, rcs, nc, Fig(rp, true).c_str(),
                      Fig(np, true).c_str(), Fig(rp, false).c_str(), Fig(np, false).c_str());
        out << row;
    }
    out << "total: " << tot.t.transfers << " transfers, " << tot.t.successes << " successes, " << tot.t.failures
        << " failures, frames " << tot.t.frames << ", errors " << tot.t.errors << "; stored files " << tot.same
        << " equal to the node's, " << tot.differ << " wrong\n";
    // n is at least 1, since ReadConf fails without links.
    const size_t n = f.links.size();
    out << "cpu per link (mean): root " << tot.cpuRoot / static_cast<long long>(n) << " ms + "
        << tot.cpuRootShell / static_cast<long long>(n) << " ms in its shell commands, node "
        << tot.cpuNode / static_cast<long long>(n) << " ms\n";
    const auto sim = procs.find("sim -");
    if (sim != procs.end()) {
        out << "simulator: cpu " << sim->second.cpuMs << " ms (" << sim->second.cpuMs / static_cast<long long>(n)
            << " ms per link), rss kB " << Fig(&sim->second, true) << ", fds " << Fig(&sim->second, false) << "\n";
    }
    // fc only records that the final snapshot holds any link; without one, the fault line is not
    // printed.
    const LinkCounters* fc = nullptr;
    LinkCounters sum;
    for (const LinkCounters& l : f.final.links) {
        for (int c = 0; c < kCounterKinds; ++c) {
            sum.ab.v[c] += l.ab.v[c];
            sum.ba.v[c] += l.ba.v[c];
        }
        fc = &sum;
    }
    if (fc != nullptr) {
        out << "faults drawn (requests / replies): lost " << sum.ab[kLost] << "/" << sum.ba[kLost] << ", corrupted "
            << sum.ab[kCorrupted] << "/" << sum.ba[kCorrupted] << ", split " << sum.ab[kSplit] << "/" << sum.ba[kSplit]
            << ", lead0 " << sum.ab[kLead0] << "/" << sum.ba[kLead0] << ", duplicated " << sum.ab[kDup] << "/"
            << sum.ba[kDup] << ", late " << sum.ab[kLate] << "/" << sum.ba[kLate] << "\n";
    }
    if (f.final.droppedInConfig != 0) {
        findings.push_back(Finding{-1, 0, "frames dropped by a module in configuration", {}});
    }

    bool bad = false;
    long long wrong = 0;
    for (const LinkRun& r : f.links) {
        // Success numbers run from 1 to the last line's count; a stored-differs file exists only
        // for a success whose stored file differed.
        for (long long s = 1; s <= (r.lines.empty() ? 0 : r.lines.back().nSucc); ++s) {
            std::ifstream probe(f.dir + "/stored-differs." + std::to_string(r.index) + "." + std::to_string(s));
            if (!probe) {
                continue;
            }
            // The heading is printed before the first wrong file only.
            out << (wrong++ == 0 ? "wrong stored files:\n" : "");
            const bool limit = JudgeWrongStored(f, r, s, out);
            tot.limit += limit ? 1 : 0;
            // Any wrong file not explained by the limit fails the run, and with duplicates off in
            // fleet.conf every wrong file does.
            bad = bad || !limit || !f.dupOn;
        }
    }
    if (wrong > 0) {
        out << "wrong stored files: " << wrong << " (" << tot.limit << " the known limit) in " << tot.same + tot.differ
            << " successes checked\n";
    }
    std::string grew;
    for (const auto& p : procs) {
        if (!p.second.grew.empty()) {
            grew += p.first + ": " + p.second.grew;
        }
    }
    if (!grew.empty()) {
        out << "GREW: " << grew << "\n";
        // Growth of any process fails the run.
        bad = true;
    } else {
        out << "memory and descriptors of every process did not grow\n";
    }
    if (!findings.empty()) {
        out << "unexplained (" << findings.size() << "):\n";
        PrintFindings(findings, out);
        bad = true;
    } else {
        out << "every transfer and every count explained\n";
    }
    // Exit 1 on a wrong file not explained, growth, or any unexplained finding.
    return bad ? 1 : 0;
}
