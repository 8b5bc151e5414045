// Module configuration files: Clora_corvex2_x::loadCfgini on any file text.
//
// Input: the file's bytes. The file is read into a fresh driver's configuration block; a
// file that opens is always read (result 0), and reading it a second time gives the same
// block, since every line sets its entries from the file alone.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "lora_corvex2_x.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_path("Cfg_lora.ini");
    fuzz_write_file(path, data, size);
    Clora_corvex2_x lora;
    FUZZ_CHECK(lora.loadCfgini(path) == 0);
    unsigned char once[LORA_CFG_BLOCK_SIZE];
    memcpy(once, lora.cfgBlock(), sizeof once);
    FUZZ_CHECK(lora.loadCfgini(path) == 0);
    FUZZ_CHECK(memcmp(once, lora.cfgBlock(), sizeof once) == 0);
    return 0;
}
