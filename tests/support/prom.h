// Debian's Prometheus programs as the tests use them: the node exporter and the Prometheus
// server started on free loopback ports, the text exposition format taken apart into series,
// the server's query API, and the expressions of a Grafana dashboard and of a rule file.
#ifndef TESTS_SUPPORT_PROM_H
#define TESTS_SUPPORT_PROM_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace vzt {

// The path of a program found in $PATH (or /usr/sbin, /sbin), "" when there is none.
std::string find_program(const std::string& name);

// Starts a server on a free loopback port, `spec(port)` giving its command line, and waits
// until GET `readyPath` answers 200. A server that ends before it is ready (another process
// took the port meanwhile) is started again on another port, up to three times. The server's
// process id (-1 and a test failure when it never became ready) and its port in `port`.
pid_t start_loopback_server(const std::function<ChildSpec(int)>& spec, const std::string& readyPath, int& port,
                            int timeoutMs = 30000);

// The series of a text in the exposition format, each as `name{label="value",...}` with the
// labels in the order of their names (as a server writes them), without values and comments.
// A line that is not a sample is kept as "malformed: LINE", so that a comparison shows it.
std::set<std::string> exposition_series(const std::string& text);

// One series of a query's answer.
struct Sample {
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The answer of the server's /api/v1/query to an instant query.
struct QueryAnswer {
    bool ok = false;    // status "success"
    std::string error;  // why not: the server's errorType and error, or what went wrong on the way
    std::vector<Sample> samples;
};

QueryAnswer prom_query(int port, const std::string& expr);

// Each "expr" of the panels and their targets of a Grafana dashboard in JSON; `error` is set
// when the text is not JSON.
std::vector<std::string> dashboard_expressions(const std::string& json, std::string& error);

// Each `expr:` of a Prometheus rule file, its value on the same line (plain or in single
// quotes). `error` is set on an expression this reader does not take (double quotes, a block
// scalar) rather than missing it.
std::vector<std::string> rule_expressions(const std::string& yaml, std::string& error);

// The names of the metrics an expression reads that begin with one of `prefixes`.
std::set<std::string> metric_names(const std::string& expr, const std::vector<std::string>& prefixes);

}  // namespace vzt

#endif
