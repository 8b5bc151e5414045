// Module configuration files: Clora_corvex2_x::loadCfg, the reading of loadCfgini once the
// file is open, on any file text.
//
// Input: the file's bytes, read from a stream on the input in memory into a fresh driver's
// configuration block; the text is always read (result 0), and reading it a second time
// gives the same block, since every line sets its entries from the text alone.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "lora_corvex2_x.h"

namespace {

void load(Clora_corvex2_x& lora, const uint8_t* data, size_t size) {
    FuzzMemFile in(data, size);
    FUZZ_CHECK(lora.loadCfg(in.get()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    Clora_corvex2_x lora;
    load(lora, data, size);
    unsigned char once[LORA_CFG_BLOCK_SIZE];
    memcpy(once, lora.cfgBlock(), sizeof once);
    load(lora, data, size);
    FUZZ_CHECK(memcmp(once, lora.cfgBlock(), sizeof once) == 0);
    return 0;
}
