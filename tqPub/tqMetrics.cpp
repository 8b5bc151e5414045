// Metrics text and its file, for the node exporter's textfile collector.
#include "tqMetrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tqLog.h"
#include "tqStartup.h"

namespace {

// Every integer up to this magnitude has an exact double and fits in long long, so such values
// print exactly with %lld.
const double kExactIntegers = 9007199254740992.0;  // 2^53

// Appends a help text as the format wants it: backslash and line feed escaped.
void append_help(std::string& out, const char* help) {
    // A double quote is left as it is in help text; only label values escape it.
    for (const char* c = help; *c != '\0'; ++c) {
        if (*c == '\\') {
            out += "\\\\";
        } else if (*c == '\n') {
            out += "\\n";
        } else {
            out += *c;
        }
    }
}

void append_labels(std::string& out, const MetricLabels& labels) {
    if (labels.empty()) {
        return;
    }
    // Writes nothing for no labels, else {name="value",...}; label names go out unescaped, values
    // through vz_metric_label_escape.
    char sep = '{';
    for (const auto& label : labels) {
        out += sep;
        out.append(label.first).append("=\"").append(vz_metric_label_escape(label.second)) += '"';
        sep = ',';
    }
    out += '}';
}

// ".<name>.tmp" beside the file.
std::string temp_path(const std::string& path) {
    // "metrics/vz.prom" gives "metrics/.vz.prom.tmp" and "vz.prom" gives ".vz.prom.tmp", keeping
    // the temporary in the target's directory so one rename replaces the file.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".tmp";
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write cut short by a signal is retried; a short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A zero-byte write sets ENOSPC so the caller still has an errno to report.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string vz_metric_label_escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string vz_metric_number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // Whole values print with no fraction or exponent: 3.0 gives "3" and -0.0 gives "0", while 0.5
    // goes on to to_chars.
    if (std::fabs(value) <= kExactIntegers && value == std::floor(value)) {
        char text[32];
        snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    char text[64];
    // to_chars without a format gives the shortest text that reads back as the same double, e.g.
    // 1e20 gives "1e+20" and 0.5 gives "0.5".
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

double vz_metric_seconds(const struct timeval& tv) {
    // 10 s and 250000 µs give 10.25.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

void CMetricsText::Family(const char* name, const char* type, const char* help) {
    m_text.append("# HELP ").append(name) += ' ';
    append_help(m_text, help);
    m_text.append("\n# TYPE ").append(name).append(" ").append(type) += '\n';
}

void CMetricsText::Sample(const char* name, const MetricLabels& labels, double value) {
    m_text.append(name);
    append_labels(m_text, labels);
    m_text.append(" ").append(vz_metric_number(value)) += '\n';
}

void vz_metrics_identity(CMetricsText& text, const _tag_MetricsIdentity_& id) {
    text.Family("vedazazur_build_info", "gauge", "Program and version of the running link tester, always 1.");
    text.Sample("vedazazur_build_info", {{"program", id.program}, {"version", vz_version()}}, 1);

    // Only the low byte of addr is exported: 0x1234 gives "52".
    MetricLabels link = {{"program", id.program},
                         {"port", id.port},
                         {"address", std::to_string(id.addr & 0xFF)},
                         {"delay_ms", std::to_string(id.delayMs)}};
    // A negative packetBytes leaves the label out, so the node's series has one label fewer than
    // the root's.
    if (id.packetBytes >= 0) {
        link.emplace_back("packet_bytes", std::to_string(id.packetBytes));
    }
    text.Family("vedazazur_link_info", "gauge",
                "Link settings in effect (port, address byte, delay, packet size), always 1.");
    text.Sample("vedazazur_link_info", link, 1);

    text.Family("vedazazur_start_timestamp_seconds", "gauge", "Unix time the program started.");
    text.Sample("vedazazur_start_timestamp_seconds", {{"program", id.program}}, vz_metric_seconds(id.start));
}

CMetricsFile::CMetricsFile(std::string path) : m_path(std::move(path)), m_tmp(temp_path(m_path)) {}

bool CMetricsFile::Write(const std::string& text) {
    if (!WriteTemp(text)) {
        (void)unlink(m_tmp.c_str());
        return false;
    }
    if (rename(m_tmp.c_str(), m_path.c_str()) != 0) {
        Fail("rename", errno);
        (void)unlink(m_tmp.c_str());
        return false;
    }
    // Cleared after a success, so a later failure of a kind already traced is traced again.
    m_traced.clear();
    return true;
}

bool CMetricsFile::WriteTemp(const std::string& text) {
    // A fresh file, never one found there: the programs run as root, and a link planted under
    // the temporary name must not make them write over the file it points to.
    (void)unlink(m_tmp.c_str());
    // O_EXCL fails if something took the name between unlink and open, and O_NOFOLLOW refuses a
    // link, so the text never goes into an existing file.
    const int fd = open(m_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail("open", errno);
        return false;
    }
    const bool written = write_all(fd, text);
    // close may change errno, so the write's error is kept first.
    const int writeErr = errno;
    // When both the write and close fail, the write's error is the one reported.
    if (close(fd) != 0 && written) {
        Fail("close", errno);
        return false;
    }
    if (!written) {
        Fail("write", writeErr);
        return false;
    }
    return true;
}

void CMetricsFile::Fail(const char* step, int err) {
    // insert returns false in second for a (step, errno) pair already traced, so repeated failures
    // add no trace lines.
    if (!m_traced.insert(std::make_pair(std::string(step), err)).second) {
        return;
    }
    trace_log("RtLog", "Err metricsFile %s %s: %s !!!%s", step, m_path.c_str(), strerror(err), "\n");
}
