// vedazazur_r, the root tester: start-up, radio bring-up, then the transfer cycle for ever.
#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "OutputTestLog.h"
#include "RootMetrics.h"
#include "SimpleIni.h"
#include "TransferCycle.h"
#include "lora_corvex2_x.h"
#include "lora_open.h"
#include "tqLog.h"
#include "tqSeam.h"
#include "tqStartup.h"

char filename[TRACE_PATH_MAX] = "/opt/VoroDozor/tmp/vedaZazur_r.log.ini";

namespace {

const char kSection[] = "APP";
const char kSettingsFile[] = "vedazazur_r.ini";
const char kModuleCfg[] = "Cfg_lora_r.ini";
const int kPacketMax = 65535;

struct _tag_RootSettings_ {
    _tag_LinkSettings_ link;
    int packetSize = 256;
    std::string metricsFile;  // empty: no metrics
};

// A whole value that does not fit an int is kept out of range, so that the check refuses it.
int clamp_to_int(long v) {
    if (v > INT_MAX) {
        return INT_MAX;
    }
    return v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Command-line overrides: each argument against every setting, later arguments winning.
void apply_arguments(int argc, char** argv, _tag_RootSettings_& s) {
    for (int i = 1; i < argc; ++i) {
        vz_apply_link_argument(argv[i], s.link);
        vz_apply_metrics_argument(argv[i], s.metricsFile);
        std::string value;
        if (vz_arg_value(argv[i], "packet", value)) {
            s.packetSize = clamp_to_int(vz_strtol0(value));
        }
    }
}

// Loads the settings file and the overrides and logs the settings in effect; false on failure.
bool load_settings(int argc, char** argv, _tag_RootSettings_& s) {
    SimpleIni ini("");
    if (!vz_load_settings_file(ini, kSettingsFile)) {
        return false;
    }
    vz_read_link_settings(ini, s.link);
    s.packetSize = ini.GetValue<int>(kSection, "packet", 256);
    vz_read_metrics_setting(ini, s.metricsFile);
    apply_arguments(argc, argv, s);
    vz_log_link_settings(s.link);
    trace_log("RtLog", "packetSize: %d%s", s.packetSize, "\n");
    vz_log_metrics_setting(s.metricsFile);
    return true;
}

// A block request must ask for at least one byte and its length field holds 16 bits;
// a negative delay would be a sleep of hours.
bool check_settings(const _tag_RootSettings_& s) {
    bool ok = true;
    if (s.packetSize < 1 || s.packetSize > kPacketMax) {
        trace_log("RtLog", "Err packetSize: %d, must be 1 to %d !!!%s", s.packetSize, kPacketMax, "\n");
        ok = false;
    }
    if (s.link.delay < 0) {
        trace_log("RtLog", "Err delay: %d, must not be negative !!!%s", s.link.delay, "\n");
        ok = false;
    }
    return ok;
}

// The metrics of the run when a metrics file is set, written once at start.
std::unique_ptr<CRootMetrics> start_metrics(const _tag_RootSettings_& s, const struct timeval& started) {
    if (s.metricsFile.empty()) {
        return nullptr;
    }
    _tag_MetricsIdentity_ id;
    id.port = s.link.strPort;
    id.addr = s.link.addr;
    id.delayMs = s.link.delay;
    id.packetBytes = s.packetSize;
    id.start = started;
    std::unique_ptr<CRootMetrics> metrics(new CRootMetrics(s.metricsFile, id));
    metrics->Publish();
    return metrics;
}

// Opens the port, configures the module, writes the start line and runs the cycle; returns
// only when the bring-up fails.
int bring_up(const _tag_RootSettings_& s, _tag_TestLogInfo_& testLogInfo, const struct timeval& started) {
    Clora_corvex2_x lora;
    const int fd = lora_open_radio(lora, s.link.strPort, kModuleCfg);
    if (fd < 0) {
        return -1;
    }
    trace_log("RtLog", "~~~Start ROOT Test~~~%s", "\n");
    testLogInfo.nLogType = LOG_TYPE_START;
    OutputTestLog(testLogInfo);

    const std::unique_ptr<CRootMetrics> metrics = start_metrics(s, started);
    _tag_RootCycle_ cycle;
    transfer_init(cycle, lora, fd, s.link.addr, s.link.delay, s.packetSize, testLogInfo);
    cycle.setup.metrics = metrics.get();
    transfer_cycle(cycle);
}

}  // namespace

int main(int argc, char** argv) {
    struct timeval started;
    vz_now(started);
    vz_ensure_std_fds();
    _tag_TestLogInfo_ testLogInfo;
    memset(&testLogInfo, 0, sizeof testLogInfo);
    vz_start_trace_log("vedaZazur_r.log.ini");
    // The build stamp of this file: CMake compiles it again whenever the program is linked anew.
    vz_write_banner(argc, argv, __DATE__, __TIME__);

    _tag_RootSettings_ settings;
    if (!load_settings(argc, argv, settings) || !check_settings(settings)) {
        return -1;
    }
    testLogFile = vz_home() + "/logVedaZazur.txt";
    return bring_up(settings, testLogInfo, started);
}
