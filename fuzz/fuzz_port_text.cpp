// Port texts ("device:baud,parity,databits,stopbits"): Clora_corvex2_x::InitPort(std::string)
// on any text.
//
// Input: the port text. Its device always lies under a directory of /dev that does not exist,
// so the parse runs to its end and the open fails: no device is ever touched. The driver must
// then report a failure and hold no port.
#include <string>

#include "fuzz_util.h"
#include "lora_corvex2_x.h"

namespace {

const char kAbsentDir[] = "vz-fuzz-absent-dir/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const std::string text = kAbsentDir + std::string(reinterpret_cast<const char*>(data), size);
    Clora_corvex2_x lora;
    const int rc = lora.InitPort(text);
    FUZZ_CHECK(rc == -1);
    FUZZ_CHECK(lora.GetPortID() == -1);
    const std::string& name = lora.portInfo().portName;
    FUZZ_CHECK(name.compare(0, 5, "/dev/") == 0);
    // The device name is the text before the first ':' (the whole of it when there is none,
    // in which case the default device name is kept).
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        FUZZ_CHECK(name == "/dev/" + text.substr(0, colon));
    }
    return 0;
}
