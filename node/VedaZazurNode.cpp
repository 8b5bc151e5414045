// vedazazur_n, the node responder: start-up, radio bring-up, then the request service for ever.
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "NodeMetrics.h"
#include "NodeService.h"
#include "SimpleIni.h"
#include "lora_corvex2_x.h"
#include "lora_open.h"
#include "tqLog.h"
#include "tqSeam.h"
#include "tqStartup.h"

char filename[TRACE_PATH_MAX];

namespace {

const char kSection[] = "APP";
const char kSettingsFile[] = "vedazazur_n.ini";
const char kModuleCfg[] = "Cfg_lora_n.ini";

struct _tag_NodeSettings_ {
    _tag_LinkSettings_ link;
    std::string datFile;
    std::string metricsFile;  // empty: no metrics
};

// Command-line overrides: each argument against every setting, later arguments winning.
// The data file is set in the settings file only.
void apply_arguments(int argc, char** argv, _tag_NodeSettings_& s) {
    for (int i = 1; i < argc; ++i) {
        vz_apply_link_argument(argv[i], s.link);
        vz_apply_metrics_argument(argv[i], s.metricsFile);
    }
}

// Loads the settings file and the overrides and logs the settings in effect; false on failure.
bool load_settings(int argc, char** argv, _tag_NodeSettings_& s) {
    SimpleIni ini("");
    if (!vz_load_settings_file(ini, kSettingsFile)) {
        return false;
    }
    vz_read_link_settings(ini, s.link);
    s.datFile = ini.GetValue(kSection, "datFile", "./tmp/vedazazur.dat");
    vz_read_metrics_setting(ini, s.metricsFile);
    apply_arguments(argc, argv, s);
    vz_log_link_settings(s.link);
    vz_log_metrics_setting(s.metricsFile);
    return true;
}

// The node serves any address, and its delay is only logged; a missing data file shows when
// the requests come. A data file that is a FIFO or a character device is refused: opening or
// reading it can wait for ever (a FIFO until a writer comes, a terminal until its carrier
// does), and the node would answer nothing again.
bool check_settings(const _tag_NodeSettings_& s) {
    struct stat st;
    if (stat(s.datFile.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        trace_log("RtLog", "Err datFile: %s, a FIFO or device that can block, not a file !!!%s", s.datFile.c_str(),
                  "\n");
        return false;
    }
    return true;
}

// The metrics of the run when a metrics file is set, written once at start.
std::unique_ptr<CNodeMetrics> start_metrics(const _tag_NodeSettings_& s, const struct timeval& started) {
    if (s.metricsFile.empty()) {
        return nullptr;
    }
    _tag_MetricsIdentity_ id;
    id.port = s.link.strPort;
    id.addr = s.link.addr;
    id.delayMs = s.link.delay;
    id.start = started;
    std::unique_ptr<CNodeMetrics> metrics(new CNodeMetrics(s.metricsFile, id));
    struct timeval now;
    vz_now(now);
    metrics->Publish(now);
    return metrics;
}

// Opens the port, configures the module and runs the service; returns only when the
// bring-up fails.
int bring_up(const _tag_NodeSettings_& s, const struct timeval& started) {
    Clora_corvex2_x lora;
    const int fd = lora_open_radio(lora, s.link.strPort, kModuleCfg);
    if (fd < 0) {
        return -1;
    }
    // The service waits on the descriptor with select(), which cannot watch one at or
    // above FD_SETSIZE: such a descriptor is refused here rather than never served.
    if (fd >= FD_SETSIZE) {
        trace_log("RtLog", "Err fd:%d%s", fd, "\n");
        return -1;
    }
    trace_log("RtLog", "~~~Start Node Test~~~%s", "\n");
    const std::unique_ptr<CNodeMetrics> metrics = start_metrics(s, started);
    CNodeService service(lora, fd, s.link.addr, s.datFile);
    service.SetMetrics(metrics.get());
    service.Run();
}

}  // namespace

int main(int argc, char** argv) {
    struct timeval started;
    vz_now(started);
    vz_ensure_std_fds();
    vz_start_trace_log("vedaZazur_n.log.ini");
    // The build stamp of this file: CMake compiles it again whenever the program is linked anew.
    vz_write_banner(argc, argv, __DATE__, __TIME__);

    _tag_NodeSettings_ settings;
    if (!load_settings(argc, argv, settings) || !check_settings(settings)) {
        return -1;
    }
    return bring_up(settings, started);
}
