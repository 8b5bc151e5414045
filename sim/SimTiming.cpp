/*
 * Works out, for each exchange between the root and a module, how long the request and the reply
 * take on the simulated link, the read delays that allows and the block throughput that follows.
 * frameDeliveryMs times one frame on a fault-free two-module CSimLink run on simulated time.
 * makeRow combines two such times with node polling, computeTiming builds the rows, and
 * formatTiming prints them under the link parameters.
 */
#include "SimTiming.h"

#include <cmath>
#include <cstdio>

#include "SimAirtime.h"
#include "SimLink.h"

namespace {

const int kBlockSizes[] = {16, 32, 64, 128, 250, 251, 256, 500, 512, 1000, 1018};
// The root sleeps this long at the end of every tick.
const int kRootTickMs = 50;

TimingRow makeRow(const SimOptions& opt, const std::string& what, int req, int reply, int block) {
    TimingRow r;
    r.what = what;
    r.requestBytes = req;
    r.replyBytes = reply;
    r.blockBytes = block;
    r.requestMs = frameDeliveryMs(opt, req);
    r.replyMs = frameDeliveryMs(opt, reply);
    r.roundTripMs = r.requestMs + opt.nodePollMs + r.replyMs;
    r.minDelayMs = static_cast<int>(std::ceil(r.roundTripMs / ROOT_READS));
    r.firstReadDelayMs = static_cast<int>(std::ceil(r.roundTripMs));
    // Rows without a block skip the throughput, and a zero delay would divide by zero in k.
    if (block > 0 && r.minDelayMs > 0) {
        // Reads at k x delay; the one that finds the reply is followed by one
        // more sleep of delay unless it is the fifth; then the tick's sleep.
        const int k = static_cast<int>(std::ceil(r.roundTripMs / r.minDelayMs));
        // Example: a 12 ms round trip with a 5 ms delay gives k = 3; if 3 is below ROOT_READS the
        // tick is 15 + 5 + 50 = 70 ms, and a 256-byte block gives about 3657 B/s.
        const double tickMs = k * r.minDelayMs + (k < ROOT_READS ? r.minDelayMs : 0) + kRootTickMs;
        r.bytesPerSecond = block * 1000.0 / tickMs;
    }
    return r;
}

}  // namespace

double frameDeliveryMs(const SimOptions& base, int bytes) {
    // Two modules, with every fault probability and configuration fault cleared, so the time
    // depends only on the link parameters and the frame size.
    SimOptions opt = base;
    opt.modules = 2;
    opt.pLoss = opt.pCorrupt = opt.pSplit = opt.pLead0 = opt.pDup = opt.pLate = 0;
    opt.cfgFaults.clear();
    CSimLink link(opt);
    const std::vector<uint8_t> frame(static_cast<size_t>(bytes), 0x01);
    // Input at time 0 makes the deadline of the delivering write equal to the delivery time in
    // microseconds.
    link.OnInput(0, frame.data(), frame.size(), 0);
    // Deadlines are stepped directly instead of waited for; NAN results when nothing is left due,
    // or after 100000 steps with no data write to module 1.
    for (int guard = 0; guard < 100000; ++guard) {
        const int64_t t = link.NextDeadline();
        if (t == INT64_MAX) {
            break;
        }
        link.OnTimer(t);
        for (const SimWrite& w : link.TakeDue(t)) {
            if (w.data && w.module == 1) {
                return static_cast<double>(t) / 1000.0;
            }
        }
    }
    return NAN;
}

std::vector<TimingRow> computeTiming(const SimOptions& opt) {
    std::vector<TimingRow> rows;
    rows.push_back(makeRow(opt, "size query", 5, 9, 0));
    for (int n : kBlockSizes) {
        // Block reads send an 11-byte request and get the block's n bytes plus 5 back.
        rows.push_back(makeRow(opt, "block " + std::to_string(n), 11, 5 + n, n));
    }
    rows.push_back(makeRow(opt, "end", 5, 9, 0));
    return rows;
}

// snprintf cuts lines longer than the 256-byte buffer; the coding rate is printed as 4/(cr + 4)
// and the bandwidth in kHz.
std::string formatTiming(const SimOptions& opt, const std::vector<TimingRow>& rows) {
    const SimLoraParams& p = opt.lora;
    char line[256];
    std::string out;
    snprintf(line, sizeof line,
             "link: SF%d, BW %.1f kHz, CR 4/%d, preamble %d, %s header, CRC %s, LDRO %s; "
             "air packets of %d bytes; serial %d bit/s\n",
             p.sf, p.bwHz / 1000.0, p.cr + 4, p.preamble, p.implicitHeader ? "implicit" : "explicit",
             p.crc ? "on" : "off", loraLowDataRate(p) ? "on" : "off", opt.airPacket, opt.baud);
    out += line;
    snprintf(line, sizeof line,
             "round trip = request + node polling (up to %d ms) + reply; the root reads %d times, "
             "delay ms apart\n",
             opt.nodePollMs, ROOT_READS);
    out += line;
    out += "exchange      request reply  request_ms  reply_ms  round_trip_ms  min_delay  first_read_delay  block_B/s\n";
    for (const TimingRow& r : rows) {
        snprintf(line, sizeof line, "%-12s  %7d %5d  %10.1f  %8.1f  %13.1f  %9d  %16d  %9.0f\n", r.what.c_str(),
                 r.requestBytes, r.replyBytes, r.requestMs, r.replyMs, r.roundTripMs, r.minDelayMs,
                 r.firstReadDelayMs, r.bytesPerSecond);
        out += line;
    }
    out += "min_delay: smallest delay (ms) with which the reply has arrived whole by the fifth read;\n"
           "first_read_delay: the same by the first read. A delay above 255 can be set only in the\n"
           "settings file (the command line keeps the low 8 bits).\n";
    return out;
}
