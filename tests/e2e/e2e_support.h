// The whole link as processes, for the end-to-end tests: the radio module simulator,
// vedazazur_n and vedazazur_r in a temporary directory (home), each program in a working
// directory of its own (home/root, home/node), with VORODOZOR_HOME = home unless a test
// chooses another (vzHome), plus readers of what they leave behind: the result log, the
// trace logs and the simulator's counters.
#ifndef TESTS_E2E_E2E_SUPPORT_H
#define TESTS_E2E_E2E_SUPPORT_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace e2e {

const std::string kBin = VZ_BIN_DIR;
const std::string kExamples = std::string(VZ_SOURCE_DIR) + "/examples";

inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        out.push_back(text.substr(pos, end - pos));
    }
    return out;
}

// The simulator's counters: the numbers of its one-line JSON object by key.
using SimStats = std::map<std::string, long long>;

inline SimStats parse_stats(const std::string& json) {
    SimStats s;
    const std::regex field("\"([a-z0-9_]+)\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it) {
        s[(*it)[1].str()] = std::stoll((*it)[2].str());
    }
    return s;
}

inline long long counter(const SimStats& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? -1 : it->second;
}

// Data writes the simulator still owes: frames taken in, less those lost or dropped, plus the
// extra writes of split and duplicated frames, against the writes made. 0 when nothing is
// on its way.
inline long long pending_writes(const SimStats& s) {
    const long long expected = counter(s, "frames_0to1") + counter(s, "frames_1to0") - counter(s, "lost") -
                               counter(s, "dropped_in_config") + counter(s, "split") + counter(s, "duplicated");
    return expected - counter(s, "delivered_frames_0to1") - counter(s, "delivered_frames_1to0");
}

// One transfer line of the result log, taken apart.
struct TransferLine {
    unsigned index = 0;
    bool succ = false;  // state:Succ
    long dataSize = 0;
    long nSucc = 0;
    long nFail = 0;
    long long frameTotal = 0;
    long long frameErr = 0;
};

inline bool parse_transfer_line(const std::string& line, TransferLine& t) {
    static const std::regex re(
        "(\\d+)=\\[log\\]\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\]\\[state:(Succ|Error)\\]\\[DataSize:(\\d+)\\]"
        "\\[Succ\\((\\d+)\\)/\\d+\\.\\d\\d%,Fail\\((\\d+)\\)/\\d+\\.\\d\\d%\\]"
        "\\[time:\\([^)]+\\),Speed:[0-9]+\\.[0-9]{3} Bps\\]\\[frame:total\\((\\d+)\\),err\\((\\d+)\\)\\]");
    std::smatch m;
    if (!std::regex_match(line, m, re)) {
        return false;
    }
    t.index = static_cast<unsigned>(std::stoul(m[1].str()));
    t.succ = m[2].str() == "Succ";
    t.dataSize = std::stol(m[3].str());
    t.nSucc = std::stol(m[4].str());
    t.nFail = std::stol(m[5].str());
    t.frameTotal = std::stoll(m[6].str());
    t.frameErr = std::stoll(m[7].str());
    return true;
}

inline bool is_start_line(const std::string& line) {
    static const std::regex re("~{11}=\\[Start Test\\]\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\]~{10}");
    return std::regex_match(line, re);
}

inline size_t count_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& m : messages) {
        n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

inline size_t count_matching(const std::vector<std::string>& messages, const std::regex& re) {
    size_t n = 0;
    for (const std::string& m : messages) {
        n += std::regex_search(m, re) ? 1 : 0;
    }
    return n;
}

// CPU time (user + system) a process has used, in clock ticks; -1 when it cannot be read.
inline long long cpu_ticks(pid_t pid) {
    const std::string text = vzt::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream in(text.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int i = 3; in >> field; ++i) {  // field 3 is the state
        if (i == 14) {
            utime = std::stoll(field);
        } else if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

inline bool alive(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// The three programs of a link, in a temporary home.
class LinkRig : public ::testing::Test {
protected:
    void TearDown() override {
        vzt::stop(root);
        vzt::stop(node);
        vzt::stop(sim);
    }

    // Directories, module configuration files and a node data file of `size` random bytes.
    void prepare(size_t size = 3000, unsigned seed = 7) {
        ASSERT_EQ(mkdir((home / "root").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home / "node").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home / "node/tmp").c_str(), 0755), 0);
        vzt::write_file(home / "root/Cfg_lora_r.ini", vzt::read_file(kExamples + "/Cfg_lora_r.ini"));
        vzt::write_file(home / "node/Cfg_lora_n.ini", vzt::read_file(kExamples + "/Cfg_lora_n.ini"));
        std::mt19937 rng(seed);
        nodeFile.resize(size);
        for (char& c : nodeFile) {
            c = static_cast<char>(rng() & 0xFF);
        }
        vzt::write_file(home / "node/tmp/vedazazur.dat", nodeFile);
    }

    // Starts the simulator with its counters going to home/sim-stats.json and waits for its
    // ports; ports[0] is the root's module, ports[1] the node's.
    void start_sim(const std::vector<std::string>& options) {
        vzt::ChildSpec s;
        s.argv = {kBin + "/vedazazur_sim", "--ports-file", home / "ports", "--stats-file", statsPath()};
        s.argv.insert(s.argv.end(), options.begin(), options.end());
        s.stdoutPath = home / "sim.out";
        sim = vzt::spawn(s);
        ASSERT_TRUE(vzt::wait_until(
            [&] {
                ports = text_lines(vzt::read_file(home / "ports"));
                return ports.size() >= 2;
            },
            20000))
            << "simulator gave no ports";
    }

    void write_settings(int delay, int packet) {
        vzt::write_file(vzHome + "/vedazazur_n.ini", "[APP]\nport=" + ports[1] + ":115200,n,8,1\naddr=2\n");
        vzt::write_file(vzHome + "/vedazazur_r.ini", "[APP]\nport=" + ports[0] + ":115200,n,8,1\naddr=1\ndelay=" +
                                                       std::to_string(delay) +
                                                       "\npacket=" + std::to_string(packet) + "\n");
    }

    vzt::ChildSpec program(const std::string& name, const std::string& dir) {
        vzt::ChildSpec s;
        s.argv = {kBin + "/" + name};
        s.cwd = home / dir;
        s.env = {"VORODOZOR_HOME=" + vzHome};
        return s;
    }

    // Starts the node and waits until it serves. A node started again removes its old trace
    // log first; the test removes it too, so that the old start line is not taken for the new.
    void start_node() {
        (void)remove(nodeTracePath().c_str());
        node = vzt::spawn(program("vedazazur_n", "node"));
        ASSERT_TRUE(vzt::wait_until([&] { return vzt::has_message(node_trace(), "~~~Start Node Test~~~\n"); },
                                    30000))
            << "node did not start";
    }

    // Starts the root and waits until its start-up is complete.
    void start_root() {
        (void)remove(rootTracePath().c_str());
        root = vzt::spawn(program("vedazazur_r", "root"));
        ASSERT_TRUE(vzt::wait_until([&] { return vzt::has_message(root_trace(), "~~~Start ROOT Test~~~\n"); },
                                    30000))
            << "root did not start";
    }

    // Simulator, node and root, with the settings of `delay` and `packet`.
    void start_link(const std::vector<std::string>& simOptions, int delay = 100, int packet = 256) {
        start_sim(simOptions);
        if (HasFatalFailure()) {
            return;
        }
        write_settings(delay, packet);
        start_node();
        if (HasFatalFailure()) {
            return;
        }
        start_root();
    }

    std::string statsPath() const { return home / "sim-stats.json"; }
    std::string rootTracePath() const { return vzHome + "/tmp/vedaZazur_r.log.ini"; }
    std::string nodeTracePath() const { return vzHome + "/tmp/vedaZazur_n.log.ini"; }
    std::string resultLogPath() const { return vzHome + "/logVedaZazur.txt"; }
    std::string storedPath() const { return home / "root/tmp/vedazazur.dat"; }

    std::vector<std::string> root_trace() const { return vzt::trace_messages(rootTracePath()); }
    std::vector<std::string> node_trace() const { return vzt::trace_messages(nodeTracePath()); }

    // The whole lines of the result log (a line still being written is left out).
    std::vector<std::string> result_lines() const {
        bool whole = false;
        std::vector<std::string> lines = vzt::crlf_lines(vzt::read_file(resultLogPath()), &whole);
        if (!whole && !lines.empty()) {
            lines.pop_back();
        }
        return lines;
    }

    // The transfer lines of the result log; a line that does not parse fails the test.
    std::vector<TransferLine> transfers() const {
        std::vector<TransferLine> out;
        for (const std::string& line : result_lines()) {
            if (is_start_line(line)) {
                continue;
            }
            TransferLine t;
            EXPECT_TRUE(parse_transfer_line(line, t)) << "malformed result line: " << line;
            out.push_back(t);
        }
        return out;
    }

    // Waits until the result log holds `n` transfer lines. The root rewrites its data file at
    // the start of every transfer and pauses for 30 s after each, so the data file is compared
    // with the node's as soon as a transfer line that counts a new success appears: the file
    // then holds what that transfer stored. Returns the lines.
    std::vector<TransferLine> await_transfers(size_t n, int timeoutMs = 90000) {
        std::vector<TransferLine> lines;
        long succSeen = 0;
        size_t checked = 0;
        const bool done = vzt::wait_until(
            [&] {
                lines = transfers();
                for (; checked < lines.size(); ++checked) {
                    if (lines[checked].nSucc > succSeen) {
                        succSeen = lines[checked].nSucc;
                        const std::string stored = vzt::read_file(storedPath());
                        EXPECT_TRUE(stored == nodeFile)
                            << "transfer " << lines[checked].index << " counted as a success stored " << stored.size()
                            << " bytes that differ from the node's " << nodeFile.size();
                    }
                }
                return lines.size() >= n;
            },
            timeoutMs * static_cast<int>(n));
        EXPECT_TRUE(done) << "no transfer line " << n << "; root trace:\n" << vzt::read_file(rootTracePath());
        return lines;
    }

    // The counters as they stand: SIGUSR1 makes the simulator rewrite its stats file.
    SimStats sim_stats_now() {
        (void)remove(statsPath().c_str());
        kill(sim, SIGUSR1);
        EXPECT_TRUE(vzt::wait_until([&] { return vzt::exists(statsPath()); }, 5000)) << "no stats file";
        return parse_stats(vzt::read_file(statsPath()));
    }

    // Stops root and node, waits until the simulator has made every write it owes (late,
    // split and duplicated frames still on their way) and stops it; its final counters.
    SimStats stop_all_for_stats() {
        vzt::stop(root);
        root = -1;
        vzt::stop(node);
        node = -1;
        EXPECT_TRUE(vzt::wait_until([&] { return pending_writes(sim_stats_now()) == 0; }, 10000))
            << "the simulator still owes writes: " << vzt::read_file(statsPath());
        (void)remove(statsPath().c_str());
        kill(sim, SIGTERM);
        int status = -1;
        waitpid(sim, &status, 0);
        sim = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "simulator status " << status;
        const std::string json = vzt::read_file(statsPath());
        EXPECT_NE(json.find("\"seed\""), std::string::npos) << "no counters at the end";
        return parse_stats(json);
    }

    vzt::TempDir home{"vz_e2e"};
    std::string vzHome = home.path();
    std::string nodeFile;
    std::vector<std::string> ports;
    pid_t sim = -1;
    pid_t node = -1;
    pid_t root = -1;
};

}  // namespace e2e

#endif
