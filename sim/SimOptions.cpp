// Command line of the radio module simulator: one table of options, each with
// its value parser and range.
#include "SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Pairs each configuration fault kind with the word that names it after the colon of --cfg-wrong.
// cfgFaultName uses the same table in the other direction, so a kind and its word can never
// disagree.
struct FaultName {
    CfgFault fault;
    const char* name;
};

// CfgFault::None has no entry, so --cfg-wrong cannot select it by name and cfgFaultName returns ""
// for it.
const FaultName kFaultNames[] = {
    {CfgFault::Silent, "silent"},          {CfgFault::ReadShort, "read-short"},
    {CfgFault::ReadPrefix, "read-prefix"}, {CfgFault::Late, "late"},
    {CfgFault::WriteSilent, "write-silent"}, {CfgFault::WriteShort, "write-short"},
    {CfgFault::WriteLf, "write-lf"},       {CfgFault::WriteErr, "write-err"},
    {CfgFault::NoStore, "no-store"},
};

// Accepts the whole string as one base-10 integer within [lo, hi]. `out` is written only on
// success, so a rejected value leaves it as it was.
bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
    // Rejected at once because an empty string has no digits to parse.
    if (s.empty()) {
        return false;
    }
    // strtoll sets errno (ERANGE) on overflow but never clears it. Without this reset, an errno
    // left over from an earlier call would reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Rejects overflow, a string with no digits, trailing text ("12ms" stops at 'm') and
    // out-of-range values. strtoll skips leading spaces and takes a sign, so " -3" parses as -3
    // and is then judged only by the range.
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Applies the same whole-string rules as parseInt, for reals read with strtod.
bool parseReal(const std::string& s, double lo, double hi, double& out) {
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod accepts "inf" and "nan". isfinite refuses both, and it is needed for NaN in
    // particular, because every comparison with NaN is false, so NaN would pass both range tests.
    if (errno != 0 || end == s.c_str() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
        return false;
    }
    // realOpt passes the option field itself as `out`, so an invalid value leaves the field at its
    // previous setting.
    out = v;
    return true;
}

// A handler parses the option's value into the options; false when it is invalid.
using Handler = std::function<bool(SimOptions&, const std::string&)>;

// One command line option: its full spelling with the dashes, whether it consumes a value, and the
// handler that checks the value and stores it.
struct OptionDef {
    const char* name;
    bool takesValue;
    Handler handle;
};

// The value is range-checked as long long before the cast to int, so the bounds given must
// themselves fit in an int for the cast to keep the value.
Handler intOpt(int SimOptions::*field, long long lo, long long hi) {
    return [=](SimOptions& o, const std::string& v) {
        long long n = 0;
        if (!parseInt(v, lo, hi, n)) {
            return false;
        }
        o.*field = static_cast<int>(n);
        return true;
    };
}

// The member is written only when the text is a finite number within [lo, hi].
Handler realOpt(double SimOptions::*field, double lo, double hi) {
    return [=](SimOptions& o, const std::string& v) { return parseReal(v, lo, hi, o.*field); };
}

// The text is stored even when empty, but an empty value is reported as invalid, which stops the
// whole parse with an error.
Handler textOpt(std::string SimOptions::*field) {
    return [=](SimOptions& o, const std::string& v) {
        o.*field = v;
        return !v.empty();
    };
}

// The value is ignored, because parseSimOptions has already refused "--flag=value" for options
// without a value. Repeating a flag keeps it true, and nothing on the command line turns it back
// off.
Handler flagOpt(bool SimOptions::*field) {
    return [=](SimOptions& o, const std::string&) {
        o.*field = true;
        return true;
    };
}

// Accepts either the ratio "4/5".."4/8" or the bare index 1..4, and stores the index in both
// cases. For example, "4/7" gives n = 7 and cr = 3, and "3" also gives cr = 3. "4/9" fails the
// ratio range and then fails the bare parse on the '/'.
bool parseCodingRate(SimOptions& o, const std::string& v) {
    long long n = 0;
    if (v.size() == 3 && v[0] == '4' && v[1] == '/' && parseInt(v.substr(2), 5, 8, n)) {
        o.lora.cr = static_cast<int>(n - 4);
        return true;
    }
    if (parseInt(v, 1, 4, n)) {
        o.lora.cr = static_cast<int>(n);
        return true;
    }
    return false;
}

// Only the exact lower-case words are accepted ("ON" is refused), and `out` is untouched on
// failure.
bool parseOnOff(const std::string& v, bool& out) {
    if (v == "on") {
        out = true;
        return true;
    }
    if (v == "off") {
        out = false;
        return true;
    }
    return false;
}

// The same exact-word rule applies here and in the header and channel parsers: any other text is
// refused and the setting keeps its earlier value.
bool parseLdro(SimOptions& o, const std::string& v) {
    if (v == "auto") {
        o.lora.ldro = LdroMode::Auto;
    } else if (v == "on") {
        o.lora.ldro = LdroMode::On;
    } else if (v == "off") {
        o.lora.ldro = LdroMode::Off;
    } else {
        return false;
    }
    return true;
}

bool parseHeader(SimOptions& o, const std::string& v) {
    if (v == "explicit") {
        o.lora.implicitHeader = false;
    } else if (v == "implicit") {
        o.lora.implicitHeader = true;
    } else {
        return false;
    }
    return true;
}

bool parseChannel(SimOptions& o, const std::string& v) {
    if (v == "per-link") {
        o.channel = ChannelMode::PerLink;
    } else if (v == "shared") {
        o.channel = ChannelMode::Shared;
    } else {
        return false;
    }
    return true;
}

// Works like "--cfg-wrong I:silent". The index is checked here only against SIM_MAX_MODULES;
// whether the module exists is checked after every option is read, because --modules may come
// later. cfgFaults holds one fault per module, so a later fault option for the same index replaces
// an earlier one.
bool parseCfgSilent(SimOptions& o, const std::string& v) {
    long long idx = 0;
    if (!parseInt(v, 0, SIM_MAX_MODULES - 1, idx)) {
        return false;
    }
    o.cfgFaults[static_cast<int>(idx)] = CfgFault::Silent;
    return true;
}

// Takes "I:KIND"; for example "3:write-lf" gives module 3 the WriteLf fault. The split is at the
// first colon, and the rest must equal a table name exactly. A missing colon, a bad index or an
// unknown kind is refused.
bool parseCfgWrong(SimOptions& o, const std::string& v) {
    const size_t colon = v.find(':');
    long long idx = 0;
    if (colon == std::string::npos || !parseInt(v.substr(0, colon), 0, SIM_MAX_MODULES - 1, idx)) {
        return false;
    }
    const std::string kind = v.substr(colon + 1);
    for (const FaultName& f : kFaultNames) {
        if (kind == f.name) {
            o.cfgFaults[static_cast<int>(idx)] = f.fault;
            return true;
        }
    }
    return false;
}

// Built on the first call and kept for the rest of the program. findOption hands out pointers into
// it, which stay valid because the table is never changed afterwards.
const std::vector<OptionDef>& optionTable() {
    static const std::vector<OptionDef> table = {
        {"--ports-file", true, textOpt(&SimOptions::portsFile)},
        {"--attach", true, [](SimOptions& o, const std::string& v) {
             // Each --attach appends its path, so modules 0, 1, ... follow command line order. An
             // empty path is appended before it is reported invalid, but the parse stops there
             // anyway.
             o.attach.push_back(v);
             return !v.empty();
         }},
        {"--modules", true, intOpt(&SimOptions::modules, 1, SIM_MAX_MODULES)},
        {"--fast", false, flagOpt(&SimOptions::fast)},
        {"--timing", false, flagOpt(&SimOptions::timing)},
        {"--baud", true, intOpt(&SimOptions::baud, 50, 4000000)},
        {"--sf", true, [](SimOptions& o, const std::string& v) {
             long long n = 0;
             if (!parseInt(v, 6, 12, n)) return false;
             o.lora.sf = static_cast<int>(n);
             return true;
         }},
        {"--bw", true, [](SimOptions& o, const std::string& v) {
             double khz = 0;
             if (!parseReal(v, 7.8, 500.0, khz)) return false;
             // The value is given in kHz and kept in Hz: "125" becomes 125000.0.
             o.lora.bwHz = khz * 1000.0;
             return true;
         }},
        {"--cr", true, parseCodingRate},
        {"--preamble", true, [](SimOptions& o, const std::string& v) {
             long long n = 0;
             if (!parseInt(v, 6, 65535, n)) return false;
             o.lora.preamble = static_cast<int>(n);
             return true;
         }},
        {"--header", true, parseHeader},
        {"--crc", true, [](SimOptions& o, const std::string& v) { return parseOnOff(v, o.lora.crc); }},
        {"--ldro", true, parseLdro},
        {"--air-packet", true, intOpt(&SimOptions::airPacket, 16, LORA_MAX_PACKET)},
        {"--rx-buffer", true, intOpt(&SimOptions::rxBuffer, 64, 65536)},
        {"--gap-ms", true, realOpt(&SimOptions::gapMs, 0.5, 1000.0)},
        {"--channel", true, parseChannel},
        {"--lbt", true, [](SimOptions& o, const std::string& v) { return parseOnOff(v, o.lbt); }},
        {"--seed", true, [](SimOptions& o, const std::string& v) {
             long long n = 0;
             // The INT64_MAX bound keeps the value non-negative, so the largest seed that can be
             // given is 2^63-1 even though the field is uint64_t.
             if (!parseInt(v, 0, INT64_MAX, n)) return false;
             o.seed = static_cast<uint64_t>(n);
             return true;
         }},
        {"--loss", true, realOpt(&SimOptions::pLoss, 0.0, 1.0)},
        {"--corrupt", true, realOpt(&SimOptions::pCorrupt, 0.0, 1.0)},
        {"--split", true, realOpt(&SimOptions::pSplit, 0.0, 1.0)},
        {"--lead0", true, realOpt(&SimOptions::pLead0, 0.0, 1.0)},
        {"--dup", true, realOpt(&SimOptions::pDup, 0.0, 1.0)},
        {"--late", true, realOpt(&SimOptions::pLate, 0.0, 1.0)},
        {"--split-gap-ms", true, intOpt(&SimOptions::splitGapMs, 0, 600000)},
        {"--dup-gap-ms", true, intOpt(&SimOptions::dupGapMs, 0, 600000)},
        {"--late-ms", true, intOpt(&SimOptions::lateMs, 0, 600000)},
        {"--cfg-chunk", true, intOpt(&SimOptions::cfgChunk, 1, 118)},
        {"--cfg-delay-ms", true, intOpt(&SimOptions::cfgDelayMs, 0, 60000)},
        {"--cfg-timeout-ms", true, intOpt(&SimOptions::cfgTimeoutMs, 100, 600000)},
        {"--cfg-grace-ms", true, intOpt(&SimOptions::cfgGraceMs, 0, 60000)},
        {"--cfg-silent", true, parseCfgSilent},
        {"--cfg-wrong", true, parseCfgWrong},
        {"--dump-blocks", true, textOpt(&SimOptions::dumpBlocks)},
        {"--stats-file", true, textOpt(&SimOptions::statsFile)},
        {"--stats-interval", true, realOpt(&SimOptions::statsInterval, 0.01, 86400.0)},
        {"--node-poll-ms", true, intOpt(&SimOptions::nodePollMs, 0, 10000)},
        {"--sched-slice-us", true, intOpt(&SimOptions::sliceUs, 100, 100000)},
    };
    return table;
}

// Matches whole names only, so an abbreviation such as "--mod" is reported as an unknown option.
const OptionDef* findOption(const std::string& name) {
    for (const OptionDef& d : optionTable()) {
        if (name == d.name) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace

// Returns "" for a kind with no table entry, which is only CfgFault::None.
const char* cfgFaultName(CfgFault f) {
    for (const FaultName& n : kFaultNames) {
        if (n.fault == f) {
            return n.name;
        }
    }
    return "";
}

// Applies the options in argv order, so the last value of a repeated option wins (except --attach,
// which appends). It stops at the first error or at --help/-h and never looks at later arguments.
int parseSimOptions(int argc, char** argv, SimOptions& opt, std::string& err) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return OPT_HELP;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        // Only an argument beginning with "--" is split, and only at its first '='. "--sf=9" gives
        // the name "--sf" and the value "9", while "--attach=/dev/a=b" keeps "/dev/a=b" as its
        // value. "-h=x" is not split and is then an unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const OptionDef* def = findOption(arg);
        if (def == nullptr) {
            err = "unknown option '" + arg + "'";
            return OPT_ERROR;
        }
        // A separate value is simply the next argument, whatever it looks like. "--seed --fast"
        // therefore takes "--fast" as the seed and fails while parsing it.
        if (def->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                err = "option '" + arg + "' needs a value";
                return OPT_ERROR;
            }
            value = argv[++i];
        } else if (!def->takesValue && inlineValue) {
            err = "option '" + arg + "' takes no value";
            return OPT_ERROR;
        }
        if (!def->handle(opt, value)) {
            err = "invalid value '" + value + "' for option '" + arg + "'";
            return OPT_ERROR;
        }
    }
    // Each attached device is a module of its own, the first ones in order.
    if (opt.attach.size() > static_cast<size_t>(SIM_MAX_MODULES)) {
        // These checks need the final values of several options together, so they run after the
        // loop rather than inside the handlers.
        err = "more devices attached than modules can be played";
        return OPT_ERROR;
    }
    // Attached devices can raise the module count but never lower it: --modules 2 with three
    // --attach options gives 3 modules.
    opt.modules = std::max(opt.modules, static_cast<int>(opt.attach.size()));
    // Checked after all options regardless of their order: --air-packet 255 with --rx-buffer 128
    // is refused here.
    if (opt.rxBuffer < opt.airPacket) {
        err = "--rx-buffer must hold at least one air packet (--air-packet)";
        return OPT_ERROR;
    }
    // Fault indexes are checked against the final module count. For example, --cfg-silent 5 with
    // the default 2 modules is refused.
    for (const auto& kv : opt.cfgFaults) {
        if (kv.first >= opt.modules) {
            err = "configuration fault for module " + std::to_string(kv.first) + ", which does not exist";
            return OPT_ERROR;
        }
    }
    return OPT_RUN;
}

std::string simUsage() {
    return "usage: vedazazur_sim [--ports-file FILE] [--attach PATH]... [options]\n"
           "Simulates transparent LoRa UART radio modules behind pseudo-terminals.\n"
           "  --ports-file FILE      write the slave names (pts/N), one line per module\n"
           "  --attach PATH          play the next module on this existing terminal device\n"
           "                         instead of a pseudo-terminal of its own (repeatable:\n"
           "                         modules 0, 1, ... in order; the rest get their own)\n"
           "  --modules N            number of modules, linked in pairs 0-1, 2-3 ..., 1..256 (2)\n"
           "  --fast                 deliver a frame as soon as it is complete\n"
           "  --timing               print round trips and smallest root delay, then exit\n"
           "  --baud N               line speed the ports start with (115200)\n"
           "  --sf N                 spreading factor 6..12 (7)\n"
           "  --bw KHZ               bandwidth in kHz (125)\n"
           "  --cr 4/5..4/8          coding rate (4/5)\n"
           "  --preamble N           preamble symbols (8)\n"
           "  --header explicit|implicit   LoRa header (explicit)\n"
           "  --crc on|off           payload CRC (on)\n"
           "  --ldro auto|on|off     low data rate optimisation (auto)\n"
           "  --air-packet N         bytes per air packet, 16..255 (255)\n"
           "  --rx-buffer N          module buffer in bytes (1024)\n"
           "  --gap-ms MS            smallest idle gap that ends a frame (5)\n"
           "  --channel per-link|shared   a channel for each pair, or one for all (per-link)\n"
           "  --lbt on|off           listen before talk; off: packets that overlap on a\n"
           "                         channel are lost (on)\n"
           "  --seed N               seed of the fault generator (1)\n"
           "  --loss P --corrupt P --split P --lead0 P --dup P --late P\n"
           "                         fault probabilities per data frame, 0..1 (0)\n"
           "  --split-gap-ms MS      gap between the two parts of a split frame (300)\n"
           "  --dup-gap-ms MS        gap before a duplicated frame's copy (300)\n"
           "  --late-ms MS           extra delay of a late frame (2000)\n"
           "  --cfg-chunk N          bytes per configuration read reply (118)\n"
           "  --cfg-delay-ms MS      delay before each configuration reply (0)\n"
           "  --cfg-timeout-ms MS    configuration ends after this silence (3000)\n"
           "  --cfg-grace-ms MS      configuration ends this long after the last chunk (600)\n"
           "  --cfg-silent I         module I answers no AT command\n"
           "  --cfg-wrong I:KIND     module I answers wrongly; KIND is one of read-short,\n"
           "                         read-prefix, late, write-silent, write-short, write-lf,\n"
           "                         write-err, no-store, silent\n"
           "  --dump-blocks FILE     write each module's configuration block (hex)\n"
           "  --stats-file FILE      write the counters (JSON) there too\n"
           "  --stats-interval SEC   print the counters every SEC seconds\n"
           "  --node-poll-ms MS      node polling latency used by --timing (50)\n"
           "  --sched-slice-us US    ask the scheduler for short time slices (off)\n"
           "  --help                 this text\n";
}
