// Metrics in the Prometheus text format, for the node exporter's textfile collector: a small
// builder of the text and a writer that replaces the file in one step.
#ifndef TQPUB_TQMETRICS_H
#define TQPUB_TQMETRICS_H

#include <sys/time.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Label names and values of one sample, in the order they are written.
using MetricLabels = std::vector<std::pair<const char*, std::string>>;

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string vz_metric_label_escape(const std::string& value);

// A sample value: integral values of up to 2^53 as whole numbers, others in the shortest form
// that reads back as the same double; "NaN", "+Inf" and "-Inf" for the rest.
std::string vz_metric_number(double value);

// Unix time in seconds, with the microseconds as a fraction.
double vz_metric_seconds(const struct timeval& tv);

// The text of one metrics file. Each family's "# HELP" and "# TYPE" lines come first, then its
// samples; the text ends with a line feed.
class CMetricsText {
public:
    // type: "counter" or "gauge".
    void Family(const char* name, const char* type, const char* help);
    void Sample(const char* name, const MetricLabels& labels, double value);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Who writes the file: what both programs export about themselves.
struct _tag_MetricsIdentity_ {
    std::string program;   // "vedazazur_r" or "vedazazur_n"
    std::string port;      // port specification in effect
    int addr = 1;          // address byte sent (the setting's low 8 bits)
    int delayMs = 100;
    int packetBytes = -1;  // the root's packet size; below 0: none (the node)
    struct timeval start = {0, 0};  // when the program started
};

// vedazazur_build_info, vedazazur_link_info and vedazazur_start_timestamp_seconds: the same
// families, with the same help text, for both programs.
void vz_metrics_identity(CMetricsText& text, const _tag_MetricsIdentity_& id);

// Replaces the file at `path` with a text: written to ".<name>.tmp" in the same directory
// (a name the textfile collector skips), then renamed over the file, so a reader sees the
// old file or the new one, never a part. The data is not synced to the disk: the file is
// rewritten within seconds and is worthless after a restart, so the flash is spared the wear.
// A failure is written to the trace log once for each kind (the step and its errno) until a
// write succeeds again; every call tries afresh.
class CMetricsFile {
public:
    explicit CMetricsFile(std::string path);
    const std::string& Path() const { return m_path; }
    const std::string& TempPath() const { return m_tmp; }
    // True when the file now holds `text`.
    bool Write(const std::string& text);

private:
    bool WriteTemp(const std::string& text);
    void Fail(const char* step, int err);

    std::string m_path;
    std::string m_tmp;
    std::set<std::pair<std::string, int>> m_traced;
};

#endif
