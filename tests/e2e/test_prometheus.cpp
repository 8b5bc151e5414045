// The link watched as a fleet watches it: vedazazur_r and vedazazur_n write their metrics files
// into a directory that Debian's node exporter reads with its textfile collector, and Debian's
// Prometheus server scrapes the exporter every second, with the project's alerting rules
// loaded. Both servers run on free loopback ports and are stopped by process id. Without the
// packages (scripts/test.sh installs them) the tests are skipped, except in CI.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "JsonCheck.h"
#include "http.h"
#include "link_test.h"
#include "prom.h"

namespace {

const std::string kRuleFile = vzt::kSourceDir + "/packaging/prometheus/vedazazur-alerts.yml";
const std::string kDashboard = vzt::kSourceDir + "/packaging/grafana/vedazazur-dashboard.json";

// The programs of Debian's prometheus and prometheus-node-exporter packages, "" when missing.
struct PromPrograms {
    std::string exporter = vzt::find_program("prometheus-node-exporter");
    std::string server = vzt::find_program("prometheus");
    std::string promtool = vzt::find_program("promtool");
    bool complete() const { return !exporter.empty() && !server.empty() && !promtool.empty(); }
};

#define REQUIRE_PROM_PROGRAMS(p)                                                                              \
    do {                                                                                                      \
        if (!(p).complete()) {                                                                                \
            const char* why = "Debian's prometheus and prometheus-node-exporter are not installed "           \
                              "(scripts/test.sh installs them)";                                              \
            if (std::getenv("CI") != nullptr) FAIL() << why;                                                  \
            GTEST_SKIP() << why;                                                                              \
        }                                                                                                     \
    } while (0)

// Runs promtool with `args` and standard input from `stdinPath`; its status, and its output
// (standard output and error) in `out`.
int promtool(const PromPrograms& p, const vzt::TempDir& dir, const std::vector<std::string>& args,
             const std::string& stdinPath, std::string& out) {
    vzt::ChildSpec s;
    s.argv = {p.promtool};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.stdinPath = stdinPath;
    s.stdoutPath = dir / "promtool.out";
    s.stderrPath = dir / "promtool.err";
    const int status = vzt::wait_exit(vzt::spawn(s), 30000);
    out = vzt::read_file(dir / "promtool.out") + vzt::read_file(dir / "promtool.err");
    return status;
}

TEST(PrometheusRules, RuleFilePassesPromtool) {
    const PromPrograms p;
    REQUIRE_PROM_PROGRAMS(p);
    vzt::TempDir dir("vz_prom_rules");
    std::string out;
    EXPECT_EQ(promtool(p, dir, {"check", "rules", kRuleFile}, "", out), 0) << out;
}

// Seed 9 corrupts a request in the first transfer, which fails, and replies in the second,
// which succeeds after asking again; the node refuses the corrupted requests.
const std::vector<std::string> kFaults{"--fast", "--seed", "9", "--corrupt", "0.12"};

class PrometheusLink : public vzt::LinkTest {
protected:
    void SetUp() override {
        REQUIRE_PROM_PROGRAMS(programs);
        prepare(1000, 11);
        ASSERT_EQ(mkdir(metricsDir().c_str(), 0755), 0);
    }

    void TearDown() override {
        vzt::stop(server);
        vzt::stop(exporter);
        LinkTest::TearDown();
    }

    std::string metricsDir() const { return home / "metrics"; }

    void start_exporter() {
        exporter = vzt::start_loopback_server(
            [&](int port) {
                vzt::ChildSpec s;
                s.argv = {programs.exporter, "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + metricsDir(),
                          "--web.listen-address=127.0.0.1:" + std::to_string(port)};
                s.stdoutPath = home / "exporter.log";
                s.stderrPath = home / "exporter.log";
                return s;
            },
            "/metrics", exporterPort);
        ASSERT_GT(exporter, 0) << vzt::read_file(home / "exporter.log");
    }

    // Prometheus scraping the exporter every second, evaluating the alerting rules every second.
    void start_server() {
        ASSERT_TRUE(vzt::write_file(home / "prometheus.yml",
                                    "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "rule_files:\n  - " + kRuleFile + "\n"
                                    "scrape_configs:\n  - job_name: vedazazur\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" + std::to_string(exporterPort) + "']\n"));
        server = vzt::start_loopback_server(
            [&](int port) {
                vzt::ChildSpec s;
                s.argv = {programs.server, "--config.file=" + (home / "prometheus.yml"),
                          "--storage.tsdb.path=" + (home / "tsdb"),
                          "--web.listen-address=127.0.0.1:" + std::to_string(port)};
                s.stdoutPath = home / "prometheus.log";
                s.stderrPath = home / "prometheus.log";
                return s;
            },
            "/-/ready", serverPort);
        ASSERT_GT(server, 0) << vzt::read_file(home / "prometheus.log");
    }

    // The simulator with kFaults, then node and root writing their metrics files.
    void start_link_with_metrics() {
        start_sim(kFaults);
        ASSERT_FALSE(HasFatalFailure());
        write_settings(200, 256);
        vzt::append_file(vzHome + "/vedazazur_r.ini", "metricsFile=" + metricsDir() + "/vedazazur_r.prom\n");
        vzt::append_file(vzHome + "/vedazazur_n.ini", "metricsFile=" + metricsDir() + "/vedazazur_n.prom\n");
        start_node();
        ASSERT_FALSE(HasFatalFailure());
        start_root();
    }

    // The value of a query whose answer is one series; -1 when it is not.
    double value_of(const std::string& expr) {
        const vzt::QueryAnswer a = vzt::prom_query(serverPort, expr);
        return a.ok && a.samples.size() == 1 ? a.samples[0].value : -1;
    }

    // Waits until the server sees the root's counters of the result log's `line`.
    void expect_counters_of(const vzt::TransferLine& line) {
        const std::vector<std::pair<std::string, double>> want{
            {"sum(vedazazur_transfers_total{outcome=~\"succeeded|retried\"})", line.nSucc},
            {"vedazazur_transfers_total{outcome=\"failed\"}", line.nFail},
            {"vedazazur_frames_total", static_cast<double>(line.frameTotal)},
            {"vedazazur_frame_errors_total", static_cast<double>(line.frameErr)}};
        std::string seen;
        const bool same = vzt::wait_until(
            [&] {
                seen.clear();
                bool all = true;
                for (const auto& w : want) {
                    const double v = value_of(w.first);
                    seen += "  " + w.first + " = " + std::to_string(v) + ", result log " + std::to_string(w.second) + "\n";
                    all = all && v == w.second;
                }
                return all;
            },
            20000);
        EXPECT_TRUE(same) << "after transfer " << line.index << ":\n" << seen;
    }

    // What the exporter serves passes promtool, and holds every series of both metrics files.
    void check_exporter() {
        const vzt::HttpReply r = vzt::http_get(exporterPort, "/metrics");
        ASSERT_EQ(r.status, 200);
        ASSERT_TRUE(vzt::write_file(home / "scraped.txt", r.body));
        std::string out;
        EXPECT_EQ(promtool(programs, home, {"check", "metrics"}, home / "scraped.txt", out), 0) << out;
        const std::set<std::string> served = vzt::exposition_series(r.body);
        EXPECT_NE(r.body.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << "a metrics file not read";
        for (const char* file : {"vedazazur_r.prom", "vedazazur_n.prom"}) {
            const std::string text = vzt::read_file(metricsDir() + "/" + file);
            ASSERT_FALSE(text.empty()) << file << " not written";
            for (const std::string& series : vzt::exposition_series(text)) {
                EXPECT_EQ(served.count(series), 1u) << series << " of " << file << " not served; exporter log:\n"
                                                    << vzt::read_file(home / "exporter.log");
            }
        }
    }

    // Every metric the expressions read is one the server has.
    void expect_metrics_known(const std::vector<std::string>& exprs) {
        for (const std::string& e : exprs) {
            for (const std::string& name : vzt::metric_names(e, {"vedazazur_", "node_textfile_"})) {
                EXPECT_GT(value_of("count(" + name + ")"), 0) << name << " of " << e << " is not scraped";
            }
        }
    }

    // Every alerting rule of the file is loaded and evaluated without an error.
    void expect_rules_healthy(size_t count) {
        std::string body;
        const auto health = [&](const vzfix::JVal& rule) { return rule["health"].str; };
        size_t ok = 0, evaluated = 0;
        vzt::wait_until(
            [&] {
                body = vzt::http_get(serverPort, "/api/v1/rules").body;
                ok = evaluated = 0;
                try {
                    const vzfix::JVal doc = vzfix::ParseJson(body);
                    for (const vzfix::JVal& g : doc["data"]["groups"].arr) {
                        for (const vzfix::JVal& rule : g["rules"].arr) {
                            evaluated += health(rule) != "unknown";
                            ok += health(rule) == "ok";
                        }
                    }
                } catch (const std::exception&) {
                    return false;
                }
                return evaluated >= count;
            },
            10000);
        EXPECT_EQ(ok, count) << body;
    }

    PromPrograms programs;
    pid_t exporter = -1;
    pid_t server = -1;
    int exporterPort = 0;
    int serverPort = 0;
};

TEST_F(PrometheusLink, ServersSeeTheLinkAsTheResultLogDoes) {
    std::string error;
    const std::vector<std::string> alerts = vzt::rule_expressions(vzt::read_file(kRuleFile), error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(alerts.empty());
    const std::vector<std::string> panels = vzt::dashboard_expressions(vzt::read_file(kDashboard), error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(panels.empty());

    start_exporter();
    ASSERT_FALSE(HasFatalFailure());
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    start_link_with_metrics();
    ASSERT_FALSE(HasFatalFailure());

    // The first transfer fails: a root without a success yet, which no alert takes for one
    // that has gone an hour without.
    std::vector<vzt::TransferLine> lines = await_transfers(1);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].nFail, 1) << "the seed no longer fails the first transfer";
    expect_counters_of(lines[0]);
    check_exporter();
    for (const std::string& e : alerts) {
        const vzt::QueryAnswer a = vzt::prom_query(serverPort, e);
        EXPECT_TRUE(a.ok) << e << ": " << a.error;
        EXPECT_TRUE(a.samples.empty()) << "alert on a fresh link: " << e;
    }

    lines = await_transfers(2);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[1].nSucc, 1) << "the seed no longer lets the second transfer succeed";
    expect_counters_of(lines[1]);

    // Every panel of the dashboard shows the link: accepted, and not empty.
    for (const std::string& e : panels) {
        const std::string expr = std::regex_replace(e, std::regex("\\$instance"), ".*");
        ASSERT_EQ(expr.find('$'), std::string::npos) << "a dashboard variable the test does not fill: " << e;
        const vzt::QueryAnswer a = vzt::prom_query(serverPort, expr);
        EXPECT_TRUE(a.ok) << expr << ": " << a.error;
        EXPECT_FALSE(a.samples.empty()) << "no data for panel expression " << expr;
    }
    expect_metrics_known(alerts);
    expect_rules_healthy(alerts.size());
}

}  // namespace
