// The simulator's module side: CSimLink fed any bytes at any times on its modules' ports, as
// the simulator's runner feeds it (OnInput, then OnTimer, TakeDue and NoteWritten at every
// deadline), with the configuration exchange's AT commands and the data-mode framing.
//
// Input: one option byte (bit 0: four modules rather than two; bit 1: one channel shared by
// all; bit 2: no listen before talk; bit 3: --fast; bits 4-5: the configuration fault of
// module 0: none, late, write error, no store; bits 6-7: air packet size 240, 16, 1 or 64),
// then records (see fuzz_records), each [module, time step high, time step low, bytes...]:
// the time goes on by the step in units of 50 us, then the bytes are read from that module's
// port. After the last record the link runs until it has nothing left to do.
//
// Checked: every deadline the link names is reached and passed (no work due at a time that
// never goes by, which would spin the runner); the writes due at a time come in time order,
// none before its time; a configuration reply goes to a module that was sent an AT command and
// is one of the module's answers; with no data faults, the data each module's port is given
// comes only from its peer, and is what was written into the peer's port, in order, with
// bytes left out (a full buffer, a lost packet, a frame dropped during the exchange) but
// none changed, added or repeated.
#include <climits>
#include <string>
#include <vector>

#include "SimLink.h"
#include "SimOptions.h"
#include "fuzz_util.h"

namespace {

const size_t kMaxRecords = 200;
const int64_t kStepUs = 50;
const int kMaxDeadlines = 200000;  // far more than any input needs: beyond is a hang

struct Run {
    CSimLink* link = nullptr;
    std::vector<std::string> written;    // bytes written into each module's port
    std::vector<std::string> delivered;  // data bytes written to each module's port
    std::vector<bool> sentAt;            // the module was sent an 'A'
};

SimOptions options(uint8_t b) {
    SimOptions opt;
    opt.modules = (b & 1) != 0 ? 4 : 2;
    opt.channel = (b & 2) != 0 ? ChannelMode::Shared : ChannelMode::PerLink;
    opt.lbt = (b & 4) == 0;
    opt.fast = (b & 8) != 0;
    const CfgFault faults[4] = {CfgFault::None, CfgFault::Late, CfgFault::WriteErr, CfgFault::NoStore};
    opt.cfgFaults[0] = faults[(b >> 4) & 3];
    const int packets[4] = {240, 16, 1, 64};
    opt.airPacket = packets[(b >> 6) & 3];
    return opt;
}

bool known_reply(const std::string& t) {
    if (t == "ATERR\r" || t == "ATOK\r") {
        return true;
    }
    return t.size() >= 10 && t.compare(0, 4, "ATCB") == 0 && t.compare(t.size() - 2, 2, "\r\n") == 0;
}

void take_writes(Run& r, int64_t now) {
    int64_t lastDue = INT64_MIN;
    for (const SimWrite& w : r.link->TakeDue(now)) {
        FUZZ_CHECK(w.dueUs <= now && w.dueUs >= lastDue);
        lastDue = w.dueUs;
        FUZZ_CHECK(w.module >= 0 && w.module < r.link->Modules());
        const std::string bytes(w.bytes.begin(), w.bytes.end());
        if (w.data) {
            r.delivered[static_cast<size_t>(w.module)] += bytes;
        } else {
            FUZZ_CHECK(r.sentAt[static_cast<size_t>(w.module)] && known_reply(bytes));
        }
        r.link->NoteWritten(w, static_cast<long>(w.bytes.size()), now);
    }
}

// Runs the link's deadlines up to `until` (all of them for INT64_MAX).
void run_until(Run& r, int64_t until) {
    for (int n = 0;; ++n) {
        const int64_t next = r.link->NextDeadline();
        if (next > until || next == INT64_MAX) {
            return;
        }
        FUZZ_CHECK(n < kMaxDeadlines);
        r.link->OnTimer(next);
        take_writes(r, next);
        FUZZ_CHECK(r.link->NextDeadline() > next);
    }
}

// `got` is `from` with bytes left out.
bool is_subsequence(const std::string& got, const std::string& from) {
    size_t j = 0;
    for (char ch : got) {
        while (j < from.size() && from[j] != ch) {
            ++j;
        }
        if (j == from.size()) {
            return false;
        }
        ++j;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzz_setup();
    CSimLink link(options(data[0]));
    Run r;
    r.link = &link;
    const size_t modules = static_cast<size_t>(link.Modules());
    r.written.resize(modules);
    r.delivered.resize(modules);
    r.sentAt.resize(modules);
    int64_t now = 1000000;
    for (const std::string& rec : fuzz_records(data + 1, size - 1, kMaxRecords)) {
        if (rec.size() < 3) {
            continue;
        }
        const int m = static_cast<uint8_t>(rec[0]) % link.Modules();
        now += kStepUs * (static_cast<uint8_t>(rec[1]) << 8 | static_cast<uint8_t>(rec[2]));
        run_until(r, now);
        const std::string bytes = rec.substr(3);
        // An AT command begins with an 'A', in this read or an earlier one.
        r.sentAt[static_cast<size_t>(m)] = r.sentAt[static_cast<size_t>(m)] || bytes.find('A') != std::string::npos;
        r.written[static_cast<size_t>(m)] += bytes;
        link.OnInput(m, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    }
    run_until(r, INT64_MAX);
    for (size_t m = 0; m < modules; ++m) {
        const int peer = link.Peer(static_cast<int>(m));
        const std::string& from = peer >= 0 ? r.written[static_cast<size_t>(peer)] : std::string();
        FUZZ_CHECK(is_subsequence(r.delivered[m], from));
    }
    return 0;
}
