// The radio bring-up both programs make at start.
#include "lora_open.h"

#include "lora_corvex2_x.h"
#include "tqLog.h"

// The port must be opened first, because initLora returns -1 while m_fd is negative.
int lora_open_radio(Clora_corvex2_x& lora, const std::string& strPort, const char* cfgFile) {
    if (lora.InitPort(strPort) < 0) {
        trace_log("RtLog", "Err Init: %s%s", strPort.c_str(), "\n");
        return -1;
    }
    if (lora.initLora(cfgFile) < 0) {
        trace_log("RtLog", "Err Init: %s%s", cfgFile, "\n");
        return -1;
    }
    // GetPortID returns the descriptor that InitPort stored in m_fd.
    const int fd = lora.GetPortID();
    if (fd < 0) {
        trace_log("RtLog", "Err fd:%d%s", fd, "\n");
        return -1;
    }
    return fd;
}
