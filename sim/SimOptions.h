// Command line of the radio module simulator.
#ifndef SIM_SIMOPTIONS_H
#define SIM_SIMOPTIONS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SimAirtime.h"

// Ways a module can get the configuration exchange wrong, for tests of the driver.
enum class CfgFault {
    None,
    Silent,       // answers no AT command at all
    ReadShort,    // answers a read request with 6 bytes ("ATCB\r\n")
    ReadPrefix,   // answers a read request with "ATCX..." instead of "ATCB..."
    Late,         // answers every AT command after 1 s
    WriteSilent,  // stores a write request but does not answer it
    WriteShort,   // answers a write request with "OK\r"
    WriteLf,      // answers a write request with "ATOK\r\n"
    WriteErr,     // answers a write request with "ATERR\r" (and stores nothing)
    NoStore,      // answers "ATOK\r" but stores nothing
};

// Which channel the modules' packets go out on.
enum class ChannelMode {
    PerLink,  // each pair of modules on a channel of its own
    Shared,   // every module on one channel
};

// Most modules one simulator plays (two descriptors each).
constexpr int SIM_MAX_MODULES = 256;

// Text name of a fault kind, as given on the command line; "" for None.
const char* cfgFaultName(CfgFault f);

struct SimOptions {
    std::string portsFile;
    std::vector<std::string> attach;  // devices played by modules 0, 1, ... (--attach)
    int modules = 2;
    bool fast = false;
    bool timing = false;

    // Line and radio.
    int baud = 115200;             // speed the lines start with
    SimLoraParams lora;
    int airPacket = LORA_MAX_PACKET;  // bytes per air packet
    int rxBuffer = 1024;           // module buffer, bytes
    double gapMs = 5.0;            // smallest idle gap that ends a frame
    ChannelMode channel = ChannelMode::PerLink;
    bool lbt = true;               // listen before talk: a packet waits for a free channel

    // Faults on data frames.
    uint64_t seed = 1;
    double pLoss = 0, pCorrupt = 0, pSplit = 0, pLead0 = 0, pDup = 0, pLate = 0;
    int splitGapMs = 300;
    int dupGapMs = 300;
    int lateMs = 2000;

    // Configuration exchange.
    int cfgChunk = 118;            // bytes per read reply
    int cfgDelayMs = 0;            // time before a configuration reply
    int cfgTimeoutMs = 3000;       // configuration ends this long after the last AT command
    int cfgGraceMs = 600;          // ... or this long after the last chunk is stored
    std::map<int, CfgFault> cfgFaults;  // per module index

    // Output.
    std::string dumpBlocks;
    std::string statsFile;
    double statsInterval = 0;      // seconds, 0 = never
    int nodePollMs = 50;           // node's polling latency used by --timing
    int sliceUs = 0;               // scheduler time slice to ask for, 0: the default
};

enum { OPT_RUN = 0, OPT_HELP = 1, OPT_ERROR = -1 };

// Parses argv into `opt`. Returns OPT_RUN, OPT_HELP (usage wanted) or OPT_ERROR
// with a one-line reason in `err`.
int parseSimOptions(int argc, char** argv, SimOptions& opt, std::string& err);

// Usage text.
std::string simUsage();

#endif
