// The whole link as processes: the radio module simulator, vedazazur_n and vedazazur_r in a
// scratch home, each program in a working directory of its own (home/root, home/node), with
// VORODOZOR_HOME = home unless a test chooses another (vzHome). Each program counts as started
// once its start line is in its trace log; all are stopped by process id. Plus readers of what
// they leave behind: the result log, the trace logs and the simulator's counters.
#ifndef TESTS_SUPPORT_LINK_RIG_H
#define TESTS_SUPPORT_LINK_RIG_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace vzt {

// The simulator's counters: the numbers of its one-line JSON object by key.
using SimStats = std::map<std::string, long long>;

SimStats parse_stats(const std::string& json);
// The counter of `key`, -1 when there is none.
long long counter(const SimStats& s, const std::string& key);
// Data writes the simulator still owes: frames taken in, less those lost or dropped, plus the
// extra writes of split and duplicated frames, against the writes made. 0 when nothing is
// on its way.
long long pending_writes(const SimStats& s);

class LinkRig : public ::testing::Test {
protected:
    void TearDown() override;

    // Directories, module configuration files and a node data file of `size` random bytes.
    void prepare(size_t size = 3000, unsigned seed = 7);
    // Starts the simulator with its counters going to home/sim-stats.json and waits for its
    // ports; ports[0] is the root's module, ports[1] the node's.
    void start_sim(const std::vector<std::string>& options);
    void write_settings(int delay, int packet);
    ChildSpec program(const std::string& name, const std::string& dir) const;
    // Starts the node and waits until it serves. A node started again removes its old trace
    // log first; the rig removes it too, so that the old start line is not taken for the new.
    void start_node();
    // Starts the root and waits until its start-up is complete.
    void start_root();
    // Simulator, node and root, with the settings of `delay` and `packet`.
    void start_link(const std::vector<std::string>& simOptions, int delay = 100, int packet = 256);

    std::string statsPath() const { return home / "sim-stats.json"; }
    std::string rootTracePath() const { return vzHome + "/tmp/vedaZazur_r.log.ini"; }
    std::string nodeTracePath() const { return vzHome + "/tmp/vedaZazur_n.log.ini"; }
    std::string resultLogPath() const { return vzHome + "/logVedaZazur.txt"; }
    std::string storedPath() const { return home / "root/tmp/vedazazur.dat"; }

    std::vector<std::string> root_trace() const;
    std::vector<std::string> node_trace() const;
    // The whole lines of the result log (a line still being written is left out).
    std::vector<std::string> result_lines() const;

    // The counters as they stand: SIGUSR1 makes the simulator rewrite its stats file.
    SimStats sim_stats_now();
    // Stops root and node, waits until the simulator has made every write it owes (late,
    // split and duplicated frames still on their way) and stops it; its final counters.
    SimStats stop_all_for_stats();

    TempDir home{"vz_e2e"};
    std::string vzHome = home.path();
    std::string nodeFile;
    std::vector<std::string> ports;
    pid_t sim = -1;
    pid_t node = -1;
    pid_t root = -1;

private:
    // Starts a program in home/dir and waits for `startLine` in its trace log at `tracePath`.
    void start_program(pid_t& pid, const std::string& name, const std::string& dir, const std::string& tracePath,
                       const std::string& startLine);
};

}  // namespace vzt

#endif
