// vedazazur_n, the node responder: start-up, then the request service for ever.
#include <sys/select.h>

#include <string>

#include "NodeService.h"
#include "SimpleIni.h"
#include "lora_corvex2_x.h"
#include "tqLog.h"
#include "tqStartup.h"

char filename[TRACE_PATH_MAX];

namespace {

const char kNl[] = "\n";
const char kSection[] = "APP";
const char kModuleCfg[] = "Cfg_lora_n.ini";

struct _tag_NodeSettings_ {
    std::string strPort;
    int addr = 1;
    int delay = 100;
    std::string datFile;
};

// Loads the settings file and reads section "APP"; missing keys keep their defaults.
bool LoadSettings(SimpleIni& ini, _tag_NodeSettings_& settings) {
    if (!ini.Load(vz_home() + "/vedazazur_n.ini")) {
        trace_log("RtLog", "##Load\"vedazazur_n.ini\"--err!!! ##%s", kNl);
        return false;
    }
    settings.strPort = ini.GetValue(kSection, "port", "");
    settings.addr = ini.GetValue<int>(kSection, "addr", 1);
    settings.delay = ini.GetValue<int>(kSection, "delay", 100);
    settings.datFile = ini.GetValue(kSection, "datFile", "./tmp/vedazazur.dat");
    return true;
}

// Command-line overrides, in order: a later argument wins. Numbers keep their low 8 bits.
void ApplyArguments(int argc, char** argv, _tag_NodeSettings_& settings) {
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (vz_arg_value(argv[i], "port", value)) {
            settings.strPort = value;
        }
        if (vz_arg_value(argv[i], "addr", value)) {
            settings.addr = static_cast<int>(vz_strtol0(value) & 0xFF);
        }
        if (vz_arg_value(argv[i], "delay", value)) {
            settings.delay = static_cast<int>(vz_strtol0(value) & 0xFF);
        }
    }
}

void LogSettings(const _tag_NodeSettings_& settings) {
    trace_log("RtLog", "strPort: %s%s", settings.strPort.c_str(), kNl);
    trace_log("RtLog", "Addr: %d%s", settings.addr, kNl);
    trace_log("RtLog", "delay: %d%s", settings.delay, kNl);
}

// Opens the port and configures the module. Returns the port's descriptor, or -1.
int OpenRadio(Clora_corvex2_x& lora, const std::string& strPort) {
    if (lora.InitPort(strPort) < 0) {
        trace_log("RtLog", "Err Init: %s%s", strPort.c_str(), kNl);
        return -1;
    }
    if (lora.initLora(kModuleCfg) < 0) {
        trace_log("RtLog", "Err Init: Cfg_lora_n.ini%s", kNl);
        return -1;
    }
    const int fd = lora.GetPortID();
    // The service waits on the descriptor with select(), which cannot watch one at or
    // above FD_SETSIZE: such a descriptor is refused here rather than never served.
    if (fd < 0 || fd >= FD_SETSIZE) {
        trace_log("RtLog", "Err fd:%d%s", fd, kNl);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    vz_ensure_std_fds();
    SimpleIni ini("");
    vz_start_trace_log("vedaZazur_n.log.ini");
    vz_write_banner(argc, argv);

    _tag_NodeSettings_ settings;
    if (!LoadSettings(ini, settings)) {
        return -1;
    }
    ApplyArguments(argc, argv, settings);
    LogSettings(settings);

    Clora_corvex2_x lora;
    const int fd = OpenRadio(lora, settings.strPort);
    if (fd < 0) {
        return -1;
    }
    trace_log("RtLog", "~~~Start Node Test~~~%s", kNl);
    CNodeService service(lora, fd, settings.addr, settings.datFile);
    service.Run();
}
