/*
 * Finds system programs, starts servers on free loopback ports with retries, and turns Prometheus
 * text and JSON into plain strings, sets and samples for comparison. series_of uses read_labels to
 * cut out label pairs and sorts them, so two expositions compare as sets whatever their label
 * order. prom_query and dashboard_expressions parse JSON with vzfix::ParseJson and catch its
 * exceptions into an error string. rule_expressions reads YAML line by line with a regular
 * expression, not a YAML parser. metric_names then picks prefixed metric names out of any such
 * expression.
 */
#include "prom.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "JsonCheck.h"
#include "files.h"
#include "http.h"

namespace vzt {

std::string find_program(const std::string& name) {
    const char* env = std::getenv("PATH");
    // The fallback directories follow $PATH, so a copy in $PATH wins. With PATH unset the list
    // begins with an empty entry, which the loop takes as the current directory.
    std::stringstream dirs(std::string(env != nullptr ? env : "") + ":/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string path = (dir.empty() ? "." : dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

pid_t start_loopback_server(const std::function<ChildSpec(int)>& spec, const std::string& readyPath, int& port,
                            int timeoutMs) {
    std::string ends;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = free_loopback_port();
        const ChildSpec s = spec(port);
        pid_t pid = spawn(s);
        // A failed spawn is not retried; spawn has already reported it as a test failure.
        if (pid <= 0) {
            return -1;
        }
        int status = -1;
        // wait_ready sets `pid` to -1 when the child ends before answering, so after a false
        // return a positive `pid` means the timeout ran out with the child still alive.
        if (wait_ready(pid, [&] { return http_get(port, readyPath, 1000).status == 200; }, timeoutMs, &status)) {
            return pid;
        }
        if (pid > 0) {  // still running but never ready: no point in trying again
            stop(pid);
            ADD_FAILURE() << s.argv[0] << " on port " << port << " not ready within " << timeoutMs << " ms";
            return -1;
        }
        // Collects " PORT (status N)" for each early end, e.g. " 41000 (status 1) 41007 (status
        // 1)", for the final message; `port` is left at the last port tried.
        ends += " " + std::to_string(port) + " (status " + std::to_string(status) + ")";
    }
    // spec(0) is called only to name the program in the message.
    ADD_FAILURE() << spec(0).argv[0] << " ended before it was ready on each port:" << ends;
    return -1;
}

namespace {

// Reads `name="value"` pairs after the '{' at `pos` up to the closing '}'; escapes kept as
// written. False when the text is not a label set.
bool read_labels(const std::string& line, size_t& pos, std::vector<std::string>& out) {
    ++pos;
    while (pos < line.size() && line[pos] != '}') {
        // The label name is the text from `pos` up to the next `="`. In the scan below a backslash
        // skips the next character, so an escaped quote does not end the value.
        const size_t eq = line.find("=\"", pos);
        if (eq == std::string::npos) return false;
        size_t end = eq + 2;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        if (end >= line.size()) return false;
        out.push_back(line.substr(pos, end + 1 - pos));
        pos = end + 1;
        if (pos < line.size() && line[pos] == ',') ++pos;
    }
    // Running off the line without a '}' is malformed; otherwise `pos` ends just past the '}'.
    if (pos >= line.size()) return false;
    ++pos;
    return true;
}

// The series of one sample line, or "malformed: LINE".
std::string series_of(const std::string& line) {
    size_t pos = 0;
    while (pos < line.size() && (std::isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_' || line[pos] == ':')) ++pos;
    const std::string name = line.substr(0, pos);
    std::vector<std::string> labels;
    if (pos < line.size() && line[pos] == '{' && !read_labels(line, pos, labels)) {
        return "malformed: " + line;
    }
    std::istringstream rest(line.substr(pos));
    std::string value, extra;
    // Only the first token after the series is required and it is dropped; a timestamp after it is
    // ignored.
    if (name.empty() || !(rest >> value)) {
        return "malformed: " + line;
    }
    // Whole `name="value"` strings are sorted, so `up{job="n",instance="h"} 1` becomes
    // `up{instance="h",job="n"}`.
    std::sort(labels.begin(), labels.end());
    std::string key = name;
    for (size_t i = 0; i < labels.size(); ++i) key += (i == 0 ? "{" : ",") + labels[i];
    return labels.empty() ? key : key + "}";
}

std::vector<Sample> samples_of(const vzfix::JVal& data) {
    std::vector<Sample> out;
    for (const vzfix::JVal& r : data["result"].arr) {
        Sample s;
        for (const auto& kv : r["metric"].obj) s.labels[kv.first] = kv.second.str;
        // `value` is the API's [time, "number"] pair with the number as a string; text that is no
        // number gives 0.
        s.value = std::strtod(r["value"][1].str.c_str(), nullptr);
        out.push_back(s);
    }
    return out;
}

void collect_exprs(const vzfix::JVal& v, std::vector<std::string>& out) {
    for (const auto& kv : v.obj) {
        // Any other member, including an "expr" that is not a string, is searched into, so
        // expressions at any depth are found, objects before arrays.
        if (kv.first == "expr" && kv.second.kind == vzfix::JVal::String) {
            out.push_back(kv.second.str);
        } else {
            collect_exprs(kv.second, out);
        }
    }
    for (const vzfix::JVal& e : v.arr) collect_exprs(e, out);
}

}  // namespace

std::set<std::string> exposition_series(const std::string& text) {
    std::set<std::string> out;
    for (const std::string& line : text_lines(text)) {
        // Equal series collapse in the set.
        if (!line.empty() && line[0] != '#') {
            out.insert(series_of(line));
        }
    }
    return out;
}

QueryAnswer prom_query(int port, const std::string& expr) {
    QueryAnswer a;
    const HttpReply r = http_get(port, "/api/v1/query?query=" + url_encode(expr));
    try {
        const vzfix::JVal doc = vzfix::ParseJson(r.body);
        a.ok = doc["status"].str == "success";
        if (!a.ok) {
            a.error = doc["errorType"].str + ": " + doc["error"].str;
        } else if (doc["data"]["resultType"].str == "vector") {
            a.samples = samples_of(doc["data"]);
        }
    } catch (const std::exception& e) {
        a.ok = false;
        a.error = "HTTP status " + std::to_string(r.status) + ", " + e.what() + ": " + r.body.substr(0, 300);
    }
    return a;
}

std::vector<std::string> dashboard_expressions(const std::string& json, std::string& error) {
    std::vector<std::string> out;
    try {
        const vzfix::JVal doc = vzfix::ParseJson(json);
        // `error` is written only on failure, so the caller must start it empty; a parse failure
        // leaves `out` empty.
        collect_exprs(doc["panels"], out);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return out;
}

std::vector<std::string> rule_expressions(const std::string& yaml, std::string& error) {
    static const std::regex exprLine("^\\s*-?\\s*expr:\\s*(.*?)\\s*$");
    std::vector<std::string> out;
    for (const std::string& line : text_lines(yaml)) {
        std::smatch m;
        if (!std::regex_match(line, m, exprLine)) continue;
        std::string v = m[1].str();
        // An unsupported form still has its raw value pushed, so each `expr:` line gives one
        // entry; `error` keeps only the last problem.
        if (v.empty() || v[0] == '"' || v[0] == '|' || v[0] == '>') {
            error = "an expression this reader does not take: " + line;
        } else if (v[0] == '\'') {
            if (v.size() < 2 || v.back() != '\'') error = "an unended quoted expression: " + line;
            // Turns each doubled quote back into one: `'a''b'` yields `a'b`.
            v = std::regex_replace(v.substr(1, v.size() - 2), std::regex("''"), "'");
        } else {
            v = v.substr(0, v.find(" #"));  // a comment after a plain value
        }
        out.push_back(v);
    }
    return out;
}

std::set<std::string> metric_names(const std::string& expr, const std::vector<std::string>& prefixes) {
    static const std::regex word("[a-zA-Z_:][a-zA-Z0-9_:]*");
    std::set<std::string> out;
    // Quoted text (label values, regular expressions) names no metric.
    const std::string bare = std::regex_replace(expr, std::regex("\"(\\\\.|[^\"\\\\])*\""), "\"\"");
    // Function and label names match `word` too; the prefixes weed them out, e.g.
    // `rate(node_cpu_seconds_total{mode="idle"}[5m])` with prefix "node_" gives only
    // node_cpu_seconds_total.
    for (auto it = std::sregex_iterator(bare.begin(), bare.end(), word); it != std::sregex_iterator(); ++it) {
        for (const std::string& p : prefixes) {
            if (it->str().compare(0, p.size(), p) == 0) out.insert(it->str());
        }
    }
    return out;
}

}  // namespace vzt
