#include "SimLink.h"

#include <algorithm>
#include <cmath>

#include "SimAirtime.h"

namespace {

// A command unit longer than this is cut (a configuration request is 87 bytes).
const size_t kMaxCommandUnit = 1024;
// Delay of every configuration reply of a module with the "late" fault.
const int64_t kLateConfigReplyUs = 1000 * 1000;

}  // namespace

CSimLink::CSimLink(const SimOptions& opt) : m_opt(opt), m_rng(opt.seed), m_stats(opt.modules) {
    m_mods.resize(static_cast<size_t>(opt.modules));
    for (int m = 0; m < opt.modules; ++m) {
        const auto it = opt.cfgFaults.find(m);
        const CfgFault fault = it == opt.cfgFaults.end() ? CfgFault::None : it->second;
        m_mods[static_cast<size_t>(m)].cfg = CSimConfigModule(fault, opt.cfgChunk);
        m_mods[static_cast<size_t>(m)].baud = opt.baud;
    }
    const int channels = opt.channel == ChannelMode::PerLink ? (opt.modules + 1) / 2 : 1;
    m_channels.resize(static_cast<size_t>(channels));
}

int CSimLink::Peer(int m) const {
    const int p = m ^ 1;
    return p < Modules() ? p : -1;
}

int CSimLink::ChannelOf(int m) const {
    return m_opt.channel == ChannelMode::PerLink ? m / 2 : 0;
}

void CSimLink::Count(int from, int64_t SimStats::*total, int64_t SimDirCounts::*dir, int64_t n) {
    m_stats.*total += n;
    m_stats.from[static_cast<size_t>(from)].*dir += n;
}

void CSimLink::SetLine(int m, int baud, int bitsPerChar) {
    Module& md = m_mods[static_cast<size_t>(m)];
    if (baud > 0) {
        md.baud = baud;
    }
    if (bitsPerChar > 0) {
        md.bitsPerChar = bitsPerChar;
    }
}

double CSimLink::CharUs(const Module& md) const {
    return 1e6 * md.bitsPerChar / md.baud;
}

int64_t CSimLink::GapDeadline(const Module& md) const {
    const int64_t floorUs = msToUs(m_opt.gapMs);
    const double threeChars = 3.0 * CharUs(md);
    if (m_opt.fast) {
        return md.lastReadUs + std::max(floorUs, static_cast<int64_t>(std::ceil(threeChars)));
    }
    return std::max(md.lastReadUs + floorUs, static_cast<int64_t>(std::ceil(md.uartClockUs + threeChars)));
}

void CSimLink::OnInput(int m, const uint8_t* data, size_t n, int64_t nowUs) {
    if (m < 0 || m >= Modules() || n == 0) {
        return;
    }
    Module& md = m_mods[static_cast<size_t>(m)];
    if (md.unitOpen && GapDeadline(md) <= nowUs) {
        // The gap has passed though its timer has not run yet: the new bytes
        // begin a new unit.
        EndUnit(m, GapDeadline(md));
    }
    md.uartClockUs = std::max(md.uartClockUs, static_cast<double>(nowUs));
    const double ch = CharUs(md);
    for (size_t i = 0; i < n; ++i) {
        md.uartClockUs += ch;
        AcceptByte(m, data[i], md.uartClockUs, nowUs);
    }
    md.lastReadUs = nowUs;
}

// One byte arriving in module m at (modelled) time tb.
void CSimLink::AcceptByte(int m, uint8_t b, double tb, int64_t nowUs) {
    Module& md = m_mods[static_cast<size_t>(m)];
    if (!md.unitOpen) {
        md.unitOpen = true;
        md.kind = Undecided;
        md.unit.clear();
    }
    if (md.kind == Command) {
        if (md.unit.size() < kMaxCommandUnit) {
            md.unit.push_back(b);
        }
        return;
    }
    ReleaseQueued(md, tb);
    if (static_cast<int64_t>(md.unit.size()) + md.queuedBytes >= m_opt.rxBuffer) {
        Count(m, &SimStats::overflowBytes, &SimDirCounts::overflowBytes);
        return;
    }
    md.unit.push_back(b);
    if (md.kind == Undecided) {
        if (md.unit[0] != 'A') {
            md.kind = Data;
        } else if (md.unit.size() >= 2) {
            md.kind = md.unit[1] == 'T' ? Command : Data;
        }
    }
    if (md.kind == Data && static_cast<int>(md.unit.size()) >= m_opt.airPacket) {
        FormPacket(m, static_cast<int64_t>(std::ceil(tb)), false, nowUs);
    }
}

// Packets that have gone on air by tUs leave the module's buffer.
void CSimLink::ReleaseQueued(Module& md, double tUs) {
    while (!md.queued.empty() && static_cast<double>(md.queued.front().first) <= tUs) {
        md.queuedBytes -= md.queued.front().second;
        md.queued.pop_front();
    }
}

void CSimLink::OnTimer(int64_t nowUs) {
    for (int m = 0; m < Modules(); ++m) {
        const Module& md = m_mods[static_cast<size_t>(m)];
        if (md.unitOpen && GapDeadline(md) <= nowUs) {
            EndUnit(m, nowUs);
        }
    }
    Land(nowUs);
}

void CSimLink::EndUnit(int m, int64_t nowUs) {
    Module& md = m_mods[static_cast<size_t>(m)];
    md.unitOpen = false;
    if (md.kind == Command) {
        HandleCommands(m, nowUs);
        md.unit.clear();
    } else {
        // A program that sends test traffic has finished configuring its module: from now on
        // the module takes data again, whatever is left of the grace time.
        md.cfgUntilUs = std::min(md.cfgUntilUs, nowUs);
        const int64_t ready =
            m_opt.fast ? nowUs : static_cast<int64_t>(std::ceil(md.uartClockUs + 3.0 * CharUs(md)));
        FormPacket(m, ready, true, nowUs);
    }
    md.kind = Undecided;
}

// The unit's bytes become one air packet, ready at readyUs; `last` ends the frame.
void CSimLink::FormPacket(int m, int64_t readyUs, bool last, int64_t nowUs) {
    Module& md = m_mods[static_cast<size_t>(m)];
    if (!md.unit.empty()) {
        const int len = static_cast<int>(md.unit.size());
        const int64_t airUs = PacketAirUs(len);
        int64_t start = readyUs;
        if (!m_opt.fast) {
            start = TakeChannel(m, readyUs, airUs, len, nowUs);
            md.queued.emplace_back(start, len);
            md.queuedBytes += len;
        }
        if (len == 1) {
            md.frame.push_back(md.unit[0]);  // the packets of a byte each: the common small case
        } else {
            md.frame.insert(md.frame.end(), md.unit.begin(), md.unit.end());
        }
        md.streamPos += len;
        md.frameAirEndUs = start + airUs;
        ++m_stats.airPackets;
        m_stats.airtimeUs += airUs;
        md.unit.clear();
    }
    const size_t cap = static_cast<size_t>(m_opt.rxBuffer);
    while (md.frame.size() > cap || (!last && md.frame.size() == cap)) {
        std::vector<uint8_t> piece(md.frame.begin(), md.frame.begin() + static_cast<long>(cap));
        md.frame.erase(md.frame.begin(), md.frame.begin() + static_cast<long>(cap));
        ++m_stats.streamCuts;
        Launch(m, std::move(piece), md.frameAirEndUs, nowUs);
    }
    if (last && !md.frame.empty()) {
        std::vector<uint8_t> whole;
        whole.swap(md.frame);
        Launch(m, std::move(whole), md.frameAirEndUs, nowUs);
    }
}

int64_t CSimLink::PacketAirUs(int len) {
    const size_t n = static_cast<size_t>(len);
    if (n >= m_packetAirUs.size()) {
        m_packetAirUs.resize(n + 1, 0);
    }
    if (m_packetAirUs[n] == 0) {
        m_packetAirUs[n] = msToUs(loraAirtimeMs(m_opt.lora, len));
    }
    return m_packetAirUs[n];
}

// When a packet of `len` bytes from module m, ready at readyUs, goes on air.
int64_t CSimLink::TakeChannel(int m, int64_t readyUs, int64_t airUs, int len, int64_t nowUs) {
    Channel& ch = m_channels[static_cast<size_t>(ChannelOf(m))];
    if (m_opt.lbt) {
        // Packets take the channel in the order they became ready, back to back.
        const int64_t start = std::max(readyUs, ch.freeUs);
        ch.freeUs = start + airUs;
        return start;
    }
    // Without listening the module sends once the packet is ready and its own previous
    // one is out, but never before the simulator knows of the packet (nowUs): so every
    // packet that overlaps another is known by the time the other has left the air.
    // The module's own packets end before this one starts, so only the other modules' on
    // the channel can overlap it.
    Module& md = m_mods[static_cast<size_t>(m)];
    const int64_t start = std::max(std::max(readyUs, nowUs), md.txFreeUs);
    md.txFreeUs = start + airUs;
    AirPacket p{start, start + airUs, m, md.streamPos, md.streamPos + len, false};
    for (int k = 0; k < Modules(); ++k) {
        if (k != m && ChannelOf(k) == ChannelOf(m)) {
            CollideWith(m_mods[static_cast<size_t>(k)], p, nowUs);
        }
    }
    DropLanded(md, nowUs);
    md.onAir.push_back(p);
    return start;
}

// Marks p and the packets of `other` that overlap it as collided. Packets that ended by nowUs
// (p starts at nowUs or later) are dropped first; the others are in time order, so those that
// overlap p are the run from the first that ends after p starts up to the last that starts
// before p ends.
void CSimLink::CollideWith(Module& other, AirPacket& p, int64_t nowUs) {
    DropLanded(other, nowUs);
    std::vector<AirPacket>& air = other.onAir;
    auto q = std::partition_point(air.begin() + static_cast<long>(other.onAirFirst), air.end(),
                                  [&p](const AirPacket& a) { return a.endUs <= p.startUs; });
    for (; q != air.end() && q->startUs < p.endUs; ++q) {
        MarkCollided(*q);
        MarkCollided(p);
    }
}

// Drops the module's packets that ended by nowUs; the vector is compacted once most of it is
// dropped.
void CSimLink::DropLanded(Module& md, int64_t nowUs) {
    std::vector<AirPacket>& air = md.onAir;
    while (md.onAirFirst < air.size() && air[md.onAirFirst].endUs <= nowUs) {
        ++md.onAirFirst;
    }
    if (md.onAirFirst == air.size()) {
        air.clear();
        md.onAirFirst = 0;
    } else if (md.onAirFirst >= 64 && 2 * md.onAirFirst >= air.size()) {
        air.erase(air.begin(), air.begin() + static_cast<long>(md.onAirFirst));
        md.onAirFirst = 0;
    }
}

void CSimLink::MarkCollided(AirPacket& p) {
    if (p.collided) {
        return;
    }
    p.collided = true;
    m_mods[static_cast<size_t>(p.module)].lostRanges.emplace_back(p.posBegin, p.posEnd);
    Count(p.module, &SimStats::collisions, &SimDirCounts::collisions);
}

// A frame (or a piece of a stream) whose last packet is on air until airEndUs.
void CSimLink::Launch(int from, std::vector<uint8_t> bytes, int64_t airEndUs, int64_t nowUs) {
    Module& md = m_mods[static_cast<size_t>(from)];
    const int64_t pos = md.frameStartPos;
    md.frameStartPos += static_cast<int64_t>(bytes.size());
    ++m_stats.framesFrom[static_cast<size_t>(from)];
    m_stats.bytesFrom[static_cast<size_t>(from)] += static_cast<int64_t>(bytes.size());
    if (Peer(from) < 0) {
        ++m_stats.unrouted;
        return;
    }
    if (m_opt.fast) {
        ApplyFaults(from, std::move(bytes), nowUs);
    } else if (m_opt.lbt) {
        // Nothing can collide: the frame's fate is known now.
        Arrive(InFlight{from, pos, std::move(bytes)}, airEndUs);
    } else {
        m_inFlight.emplace(airEndUs, InFlight{from, pos, std::move(bytes)});
    }
}

// Frames whose packets have all left the air by nowUs go on to the receiving module
// (without listen before talk, when no later packet can overlap them any more).
void CSimLink::Land(int64_t nowUs) {
    while (!m_inFlight.empty() && m_inFlight.begin()->first <= nowUs) {
        const int64_t airEndUs = m_inFlight.begin()->first;
        InFlight f = std::move(m_inFlight.begin()->second);
        m_inFlight.erase(m_inFlight.begin());
        Arrive(std::move(f), airEndUs);
    }
}

// A frame whose last packet left the air at airEndUs reaches the receiving module.
void CSimLink::Arrive(InFlight f, int64_t airEndUs) {
    RemoveLost(m_mods[static_cast<size_t>(f.from)], f.pos, f.bytes);
    if (f.bytes.empty()) {
        Count(f.from, &SimStats::collisionLostFrames, &SimDirCounts::collisionLostFrames);
        return;
    }
    // The receiving module hands frames to its host one after another over its serial
    // line: a frame waits until the one before it has gone out, so frames never overtake.
    Module& rx = m_mods[static_cast<size_t>(Peer(f.from))];
    const double outMs = uartMs(static_cast<int>(f.bytes.size()), rx.baud, rx.bitsPerChar);
    const int64_t at = std::max(airEndUs, rx.outFreeUs) + msToUs(outMs);
    rx.outFreeUs = at;
    ApplyFaults(f.from, std::move(f.bytes), at);
}

// Drops the bytes of the frame starting at stream position `pos` that were lost on air.
void CSimLink::RemoveLost(Module& tx, int64_t pos, std::vector<uint8_t>& bytes) {
    if (tx.lostRanges.empty()) {
        return;
    }
    const int64_t end = pos + static_cast<int64_t>(bytes.size());
    // The frame's bytes that any range covers (a burst of small packets leaves thousands
    // of ranges: each is marked once rather than looked up for every byte).
    std::vector<bool> lost(bytes.size(), false);
    for (const std::pair<int64_t, int64_t>& r : tx.lostRanges) {
        for (int64_t p = std::max(r.first, pos); p < std::min(r.second, end); ++p) {
            lost[static_cast<size_t>(p - pos)] = true;
        }
    }
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!lost[i]) {
            kept.push_back(bytes[i]);
        }
    }
    bytes.swap(kept);
    // A packet that runs on into the next piece of a long stream stays marked for it.
    tx.lostRanges.erase(std::remove_if(tx.lostRanges.begin(), tx.lostRanges.end(),
                                       [end](const std::pair<int64_t, int64_t>& r) { return r.second <= end; }),
                        tx.lostRanges.end());
}

double CSimLink::Uniform() {
    return static_cast<double>(m_rng() >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
}

// Every frame draws the same six numbers, so a run repeats with its seed.
void CSimLink::ApplyFaults(int from, std::vector<uint8_t> bytes, int64_t atUs) {
    const int to = Peer(from);
    const double uLoss = Uniform(), uCorrupt = Uniform(), uSplit = Uniform();
    const double uLead0 = Uniform(), uDup = Uniform(), uLate = Uniform();
    if (uLoss < m_opt.pLoss) {
        Count(from, &SimStats::lost, &SimDirCounts::lost);
        return;
    }
    if (uCorrupt < m_opt.pCorrupt && !bytes.empty()) {
        const size_t pos = static_cast<size_t>(m_rng() % bytes.size());
        bytes[pos] = static_cast<uint8_t>(bytes[pos] ^ static_cast<uint8_t>(1 + m_rng() % 255));
        Count(from, &SimStats::corrupted, &SimDirCounts::corrupted);
    }
    if (uLead0 < m_opt.pLead0) {
        bytes.insert(bytes.begin(), 0x00);
        Count(from, &SimStats::lead0, &SimDirCounts::lead0);
    }
    if (uLate < m_opt.pLate) {
        atUs += static_cast<int64_t>(m_opt.lateMs) * 1000;
        Count(from, &SimStats::late, &SimDirCounts::late);
    }
    int64_t endUs = atUs;
    const std::vector<uint8_t> copy = uDup < m_opt.pDup ? bytes : std::vector<uint8_t>();
    if (uSplit < m_opt.pSplit && bytes.size() >= 2) {
        const size_t cut = 1 + static_cast<size_t>(m_rng() % (bytes.size() - 1));
        std::vector<uint8_t> rest(bytes.begin() + static_cast<long>(cut), bytes.end());
        bytes.resize(cut);
        endUs = atUs + static_cast<int64_t>(m_opt.splitGapMs) * 1000;
        Schedule(to, std::move(bytes), atUs, true);
        Schedule(to, std::move(rest), endUs, true);
        Count(from, &SimStats::split, &SimDirCounts::split);
    } else {
        Schedule(to, std::move(bytes), atUs, true);
    }
    if (uDup < m_opt.pDup) {
        Schedule(to, copy, endUs + static_cast<int64_t>(m_opt.dupGapMs) * 1000, true);
        Count(from, &SimStats::duplicated, &SimDirCounts::duplicated);
    }
}

void CSimLink::HandleCommands(int m, int64_t nowUs) {
    Module& md = m_mods[static_cast<size_t>(m)];
    const std::string text(md.unit.begin(), md.unit.end());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t cr = text.find('\r', pos);
        const bool complete = cr != std::string::npos;
        std::string line = text.substr(pos, (complete ? cr : text.size()) - pos);
        pos = complete ? cr + 1 : text.size();
        line.erase(0, line.find_first_not_of('\n'));
        if (line.empty()) {
            continue;
        }
        const CfgAnswer a = md.cfg.Handle(line, complete);
        if (a.kind != CfgAnswer::Bad) {
            // A read or write request starts the exchange or keeps it going.
            md.cfgUntilUs = std::max(md.cfgUntilUs, nowUs + static_cast<int64_t>(m_opt.cfgTimeoutMs) * 1000);
        }
        const int64_t replyAt = nowUs + (a.late ? kLateConfigReplyUs : static_cast<int64_t>(m_opt.cfgDelayMs) * 1000);
        switch (a.kind) {
            case CfgAnswer::Read:
                ++m_stats.configReads;
                break;
            case CfgAnswer::Write:
                ++m_stats.configWrites;
                m_blocksChanged = true;
                break;
            case CfgAnswer::Bad:
                ++m_stats.badAt;
                break;
        }
        if (a.reply) {
            Schedule(m, std::vector<uint8_t>(a.text.begin(), a.text.end()), replyAt, false);
        }
        if (a.lastChunk) {
            ++m_stats.configDone;
            md.cfgUntilUs = replyAt + static_cast<int64_t>(m_opt.cfgGraceMs) * 1000;
        }
    }
}

void CSimLink::Schedule(int to, std::vector<uint8_t> bytes, int64_t atUs, bool data) {
    SimWrite w;
    w.module = to;
    w.bytes = std::move(bytes);
    w.data = data;
    w.dueUs = atUs;
    m_due.emplace(atUs, std::move(w));
}

std::vector<SimWrite> CSimLink::TakeDue(int64_t nowUs) {
    std::vector<SimWrite> out;
    while (!m_due.empty() && m_due.begin()->first <= nowUs) {
        SimWrite w = std::move(m_due.begin()->second);
        m_due.erase(m_due.begin());
        if (w.data && InConfig(w.module, nowUs)) {
            ++m_stats.droppedInConfig;
            continue;
        }
        out.push_back(std::move(w));
    }
    return out;
}

void CSimLink::NoteWritten(const SimWrite& w, long written, int64_t writtenUs) {
    const long taken = std::max(written, 0L);
    if (taken < static_cast<long>(w.bytes.size())) {
        m_stats.writeShortBytes += static_cast<int64_t>(w.bytes.size()) - taken;
    }
    if (w.data) {
        ++m_stats.framesTo[static_cast<size_t>(w.module)];
        m_stats.bytesTo[static_cast<size_t>(w.module)] += taken;
        m_stats.lateness.Add(writtenUs - w.dueUs);
    }
}

int64_t CSimLink::NextDeadline() const {
    int64_t next = INT64_MAX;
    for (const Module& md : m_mods) {
        if (md.unitOpen) {
            next = std::min(next, GapDeadline(md));
        }
    }
    if (!m_due.empty()) {
        next = std::min(next, m_due.begin()->first);
    }
    if (!m_inFlight.empty()) {
        next = std::min(next, m_inFlight.begin()->first);
    }
    return next;
}

bool CSimLink::InConfig(int m, int64_t nowUs) const {
    return nowUs < m_mods[static_cast<size_t>(m)].cfgUntilUs;
}

bool CSimLink::TakeBlocksChanged() {
    const bool changed = m_blocksChanged;
    m_blocksChanged = false;
    return changed;
}
