// One module's side of the configuration exchange: its 118-byte configuration
// block and the answers to "ATCB" read and "ATCM" write requests.
#ifndef SIM_SIMCONFIG_H
#define SIM_SIMCONFIG_H

#include <cstdint>
#include <string>

#include "SimOptions.h"

constexpr int SIM_CFG_BLOCK_LEN = 118;

// What one AT command did.
struct CfgAnswer {
    enum Kind { Read, Write, Bad } kind = Bad;
    bool reply = false;        // a reply is sent
    std::string text;          // the reply
    bool lastChunk = false;    // a write that reached the end of the block
    bool stored = false;       // the block changed
    bool late = false;         // the reply is to be sent late (fault)
};

class CSimConfigModule {
public:
    explicit CSimConfigModule(CfgFault fault = CfgFault::None, int chunk = SIM_CFG_BLOCK_LEN);

    // Handles one command line (without its carriage return). A line that does
    // not begin with a known command, or that lacked its carriage return
    // (`complete` false), gets the error reply.
    CfgAnswer Handle(const std::string& line, bool complete = true);

    const uint8_t* Block() const { return m_block; }
    // The block as 118 two-digit uppercase hex fields separated by spaces.
    std::string BlockHex() const;

private:
    CfgAnswer HandleRead(const std::string& line);
    CfgAnswer HandleWrite(const std::string& line);
    CfgAnswer Error() const;

    uint8_t m_block[SIM_CFG_BLOCK_LEN];
    CfgFault m_fault;
    int m_chunk;
};

#endif
