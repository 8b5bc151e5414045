// The whole link as processes: the radio module simulator, vedazazur_n and vedazazur_r, in a
// temporary VORODOZOR_HOME, each program in a working directory of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string kBin = VZ_BIN_DIR;
const std::string kExamples = std::string(VZ_SOURCE_DIR) + "/examples";

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((home / "root").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home / "node").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home / "node/tmp").c_str(), 0755), 0);
        vzt::write_file(home / "root/Cfg_lora_r.ini", vzt::read_file(kExamples + "/Cfg_lora_r.ini"));
        vzt::write_file(home / "node/Cfg_lora_n.ini", vzt::read_file(kExamples + "/Cfg_lora_n.ini"));
        std::mt19937 rng(7);
        nodeFile.resize(3000);
        for (char& c : nodeFile) {
            c = static_cast<char>(rng() & 0xFF);
        }
        vzt::write_file(home / "node/tmp/vedazazur.dat", nodeFile);
    }

    void TearDown() override {
        vzt::stop(root);
        vzt::stop(node);
        vzt::stop(sim);
    }

    // Starts the simulator, then the node, then the root once the node serves.
    void start(const std::vector<std::string>& simOptions) {
        vzt::ChildSpec s;
        // The modules take data as soon as they have acknowledged their configuration: the root
        // sends its first request about 500 ms after its last configuration write.
        s.argv = {kBin + "/vedazazur_sim", "--ports-file", home / "ports", "--fast", "--seed", "3"};
        s.argv.insert(s.argv.end(), simOptions.begin(), simOptions.end());
        s.stdoutPath = home / "sim.out";
        sim = vzt::spawn(s);
        std::vector<std::string> ports;
        ASSERT_TRUE(vzt::wait_until(
            [&] {
                ports = lines_of(vzt::read_file(home / "ports"));
                return ports.size() >= 2;
            },
            20000))
            << "simulator gave no ports";

        vzt::write_file(home / "vedazazur_n.ini", "[APP]\nport=" + ports[1] + ":115200,n,8,1\naddr=2\n");
        vzt::write_file(home / "vedazazur_r.ini",
                        "[APP]\nport=" + ports[0] + ":115200,n,8,1\naddr=1\ndelay=100\npacket=256\n");
        node = vzt::spawn(program("vedazazur_n", "node"));
        ASSERT_TRUE(vzt::wait_until(
            [&] {
                return vzt::has_message(vzt::trace_messages(home / "tmp/vedaZazur_n.log.ini"),
                                        "~~~Start Node Test~~~\n");
            },
            30000))
            << "node did not start";
        root = vzt::spawn(program("vedazazur_r", "root"));
    }

    vzt::ChildSpec program(const std::string& name, const std::string& dir) {
        vzt::ChildSpec s;
        s.argv = {kBin + "/" + name};
        s.cwd = home / dir;
        s.env = {"VORODOZOR_HOME=" + home.path()};
        return s;
    }

    // Waits for the start line and the first transfer line of the result log.
    std::vector<std::string> first_transfer() {
        std::vector<std::string> lines;
        const bool done = vzt::wait_until(
            [&] {
                bool whole = false;
                lines = vzt::crlf_lines(vzt::read_file(home / "logVedaZazur.txt"), &whole);
                return whole && lines.size() >= 2;
            },
            90000);
        EXPECT_TRUE(done) << "no transfer line; root trace:\n" << vzt::read_file(home / "tmp/vedaZazur_r.log.ini");
        return lines;
    }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> out;
        size_t pos = 0;
        for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
            out.push_back(text.substr(pos, end - pos));
        }
        return out;
    }

    vzt::TempDir home{"vz_e2e"};
    std::string nodeFile;
    pid_t sim = -1;
    pid_t node = -1;
    pid_t root = -1;
};

TEST_F(Link, FirstTransferFetchesTheNodesFile) {
    start({});
    const auto lines = first_transfer();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("~{11}=\\[Start Test\\]\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\]~{10}")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("1=\\[log\\]\\[[^\\]]+\\]\\[state:Succ\\]\\[DataSize:3000\\]"
                                                      "\\[Succ\\(1\\)/100\\.00%,Fail\\(0\\)/0\\.00%\\]"
                                                      "\\[time:\\([^)]+\\),Speed:[0-9]+\\.[0-9]{3} Bps\\]"
                                                      "\\[frame:total\\(14\\),err\\(0\\)\\]")))
        << lines[1];
    const std::string stored = vzt::read_file(home / "root/tmp/vedazazur.dat");
    EXPECT_TRUE(stored == nodeFile) << "stored " << stored.size() << " bytes, the node's file has " << nodeFile.size();
}

TEST_F(Link, EveryFrameLostFailsTheTransfer) {
    start({"--loss", "1"});
    const auto lines = first_transfer();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("1=\\[log\\]\\[[^\\]]+\\]\\[state:Error\\]\\[DataSize:0\\]"
                                                      "\\[Succ\\(0\\)/0\\.00%,Fail\\(1\\)/100\\.00%\\].*"
                                                      "\\[frame:total\\(0\\),err\\(1\\)\\]")))
        << lines[1];
}

}  // namespace
