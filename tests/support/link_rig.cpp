/*
 * Test fixture that drives the full link as child processes. prepare lays out directories, example
 * configuration and a seeded random node file. start_link then starts the simulator, reads its
 * ports, writes the programs' settings against those ports, and starts node and root, each counted
 * as up once its start line reaches its trace log. Readers return trace messages, whole result log
 * lines and the simulator's counters, which the simulator writes as JSON on SIGUSR1 and at exit.
 */
#include "link_rig.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <regex>

#include "trace.h"

namespace vzt {

SimStats parse_stats(const std::string& json) {
    SimStats s;
    // Only flat "key":integer pairs with lower-case keys are picked up; other values are skipped,
    // and a repeated key keeps its last value.
    const std::regex field("\"([a-z0-9_]+)\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it) {
        s[(*it)[1].str()] = std::stoll((*it)[2].str());
    }
    return s;
}

long long counter(const SimStats& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? -1 : it->second;
}

long long pending_writes(const SimStats& s) {
    const long long expected = counter(s, "frames_0to1") + counter(s, "frames_1to0") - counter(s, "lost") -
                               counter(s, "dropped_in_config") + counter(s, "split") + counter(s, "duplicated");
    return expected - counter(s, "delivered_frames_0to1") - counter(s, "delivered_frames_1to0");
}

void LinkRig::TearDown() {
    // Root first, then node, then the simulator that carries their traffic; stop returns at once
    // for ids already set to -1.
    stop(root);
    stop(node);
    stop(sim);
}

void LinkRig::prepare(size_t size, unsigned seed) {
    // The ASSERTs only leave prepare on failure; mkdir also fails if the directory already exists.
    ASSERT_EQ(mkdir((home / "root").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home / "node").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home / "node/tmp").c_str(), 0755), 0);
    const std::string examples = kSourceDir + "/examples";
    write_file(home / "root/Cfg_lora_r.ini", read_file(examples + "/Cfg_lora_r.ini"));
    write_file(home / "node/Cfg_lora_n.ini", read_file(examples + "/Cfg_lora_n.ini"));
    // A fixed seed gives the same node file on every run.
    std::mt19937 rng(seed);
    nodeFile.resize(size);
    for (char& c : nodeFile) {
        c = static_cast<char>(rng() & 0xFF);
    }
    write_file(home / "node/tmp/vedazazur.dat", nodeFile);
}

void LinkRig::start_sim(const std::vector<std::string>& options) {
    ChildSpec s;
    s.argv = {kBinDir + "/vedazazur_sim", "--ports-file", home / "ports", "--stats-file", statsPath()};
    s.argv.insert(s.argv.end(), options.begin(), options.end());
    s.stdoutPath = home / "sim.out";
    sim = spawn(s);
    // The simulator writes its ports file whole, under its final name.
    ASSERT_TRUE(wait_ready(sim, [&] { return exists(home / "ports"); }, 20000)) << "simulator gave no ports";
    // The first line is the root's port, the second the node's.
    ports = text_lines(read_file(home / "ports"));
    ASSERT_GE(ports.size(), 2u) << "simulator gave no ports";
}

void LinkRig::write_settings(int delay, int packet) {
    // Uses the ports filled in by start_sim, so it must come after it.
    write_file(vzHome + "/vedazazur_n.ini", "[APP]\nport=" + ports[1] + ":115200,n,8,1\naddr=2\n");
    write_file(vzHome + "/vedazazur_r.ini", "[APP]\nport=" + ports[0] + ":115200,n,8,1\naddr=1\ndelay=" +
                                                std::to_string(delay) + "\npacket=" + std::to_string(packet) + "\n");
}

ChildSpec LinkRig::program(const std::string& name, const std::string& dir) const {
    ChildSpec s;
    s.argv = {kBinDir + "/" + name};
    s.cwd = home / dir;
    s.env = {"VORODOZOR_HOME=" + vzHome};
    return s;
}

void LinkRig::start_program(pid_t& pid, const std::string& name, const std::string& dir, const std::string& tracePath,
                            const std::string& startLine) {
    (void)remove(tracePath.c_str());
    pid = spawn(program(name, dir));
    int status = -1;
    // A program that ends while waiting fails the assertion, which shows its exit status, and
    // wait_ready sets its id to -1 so later stops skip it.
    ASSERT_TRUE(wait_ready(pid, [&] { return has_message(trace_messages(tracePath), startLine); }, 30000, &status))
        << name << " did not start (status " << status << ")";
}

void LinkRig::start_node() {
    start_program(node, "vedazazur_n", "node", nodeTracePath(), "~~~Start Node Test~~~\n");
}

void LinkRig::start_root() {
    start_program(root, "vedazazur_r", "root", rootTracePath(), "~~~Start ROOT Test~~~\n");
}

void LinkRig::start_link(const std::vector<std::string>& simOptions, int delay, int packet) {
    start_sim(simOptions);
    // ASSERT failures inside the helpers only return from them, so each step checks for a fatal
    // failure before going on.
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

std::vector<std::string> LinkRig::root_trace() const {
    return trace_messages(rootTracePath());
}

std::vector<std::string> LinkRig::node_trace() const {
    return trace_messages(nodeTracePath());
}

std::vector<std::string> LinkRig::result_lines() const {
    bool whole = false;
    std::vector<std::string> lines = crlf_lines(read_file(resultLogPath()), &whole);
    // Without a final CR LF, the last line is still being written and is dropped.
    if (!whole && !lines.empty()) {
        lines.pop_back();
    }
    return lines;
}

SimStats LinkRig::sim_stats_now() {
    (void)remove(statsPath().c_str());
    kill(sim, SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return exists(statsPath()); }, 5000)) << "no stats file";
    return parse_stats(read_file(statsPath()));
}

SimStats LinkRig::stop_all_for_stats() {
    // Root and node are stopped first, so no new frames enter the simulator while its owed writes
    // drain.
    stop(root);
    root = -1;
    stop(node);
    node = -1;
    EXPECT_TRUE(wait_until([&] { return pending_writes(sim_stats_now()) == 0; }, 10000))
        << "the simulator still owes writes: " << read_file(statsPath());
    (void)remove(statsPath().c_str());
    const int status = stop(sim);
    sim = -1;
    EXPECT_EQ(status, 0) << "simulator status";
    const std::string json = read_file(statsPath());
    EXPECT_NE(json.find("\"seed\""), std::string::npos) << "no counters at the end";
    return parse_stats(json);
}

}  // namespace vzt
