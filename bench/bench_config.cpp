// Start-up work on typical files: the module configuration file read by
// Clora_corvex2_x::loadCfgini (which writes a trace line per line it reads) and the
// settings file read by SimpleIni::Load. Also one trace log line, the cost of every
// event the two programs record.
#include "bench_util.h"

#include "SimpleIni.h"
#include "lora_corvex2_x.h"
#include "tqLog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

const std::string kCfgFile = std::string(VZ_SOURCE_DIR) + "/examples/Cfg_lora_r.ini";
const std::string kIniFile = std::string(VZ_SOURCE_DIR) + "/examples/vedazazur_r.ini";

int64_t file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Points the trace log at the scratch directory, or (traceOn false) at a directory that
// does not exist, so that every line is dropped at its open.
class TraceTarget {
public:
    explicit TraceTarget(bool traceOn) {
        memcpy(m_saved, filename, sizeof m_saved);
        const std::string dir = vz_scratch_dir() + (traceOn ? "" : "/missing");
        snprintf(filename, sizeof filename, "%s/trace.log", dir.c_str());
        trace_log_reset_for_test();
    }
    ~TraceTarget() { memcpy(filename, m_saved, sizeof m_saved); }

private:
    char m_saved[TRACE_PATH_MAX];
};

void bm_load_cfgini(benchmark::State& state) {
    const int64_t bytes = file_bytes(kCfgFile);
    if (bytes == 0) {
        state.SkipWithError(("no configuration file " + kCfgFile).c_str());
        return;
    }
    TraceTarget trace(state.range(0) != 0);
    Clora_corvex2_x lora;
    for (auto _ : state) {
        int rc = lora.loadCfgini(kCfgFile);
        benchmark::DoNotOptimize(rc);
    }
    if (lora.cfgBlock()[0] != 0x5A) {
        state.SkipWithError("the configuration block was not filled");
    }
    vz_set_bytes(state, bytes);
    state.SetItemsProcessed(state.iterations());
}

void bm_simpleini_load(benchmark::State& state) {
    const int64_t bytes = file_bytes(kIniFile);
    if (bytes == 0) {
        state.SkipWithError(("no settings file " + kIniFile).c_str());
        return;
    }
    for (auto _ : state) {
        SimpleIni ini;
        bool ok = ini.Load(kIniFile);
        benchmark::DoNotOptimize(ok);
        int delay = ini.GetValue<int>("APP", "delay", 100);
        benchmark::DoNotOptimize(delay);
    }
    SimpleIni check;
    if (!check.Load(kIniFile) || check.GetValue("APP", "packet", "") != "256") {
        state.SkipWithError("the settings file did not load");
    }
    vz_set_bytes(state, bytes);
    state.SetItemsProcessed(state.iterations());
}

void bm_trace_line(benchmark::State& state) {
    TraceTarget trace(true);
    uint32_t offset = 0;
    for (auto _ : state) {
        int rc = trace_log("RtLog", "iFileSize:%d offset:%d packSize:%d!!!%s", 4096, offset, 256, "\n");
        benchmark::DoNotOptimize(rc);
        offset += 256;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void register_config_benches() {
    // Argument: 1 with the trace log written, 0 with it unavailable (parsing alone).
    vz_register("loadCfgini", bm_load_cfgini)->ArgName("trace")->Arg(1)->Arg(0);
    vz_register("SimpleIni_Load", bm_simpleini_load);
    vz_register("trace_log_line", bm_trace_line);
}
