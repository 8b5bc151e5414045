// The node program as a process: start-up failures, the banner, the settings in effect, and
// the running node answering requests through the radio module simulator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bytes.h"
#include "files.h"
#include "metrics_text.h"
#include "process.h"
#include "pty.h"
#include "trace.h"

using namespace vzt;

namespace {

using Lines = std::vector<std::string>;

const std::string kNode = std::string(VZ_BIN_DIR) + "/vedazazur_n";
const std::string kSim = std::string(VZ_BIN_DIR) + "/vedazazur_sim";

// A module configuration small enough to read at a glance.
const char kModuleCfg[] =
    "set CFG_FLAG0 01\n"
    "set CFG_CHN_BAUD 07\n"
    "set CFG_LEN_ACK 02\n"
    "pkt CFG_PKT_ACK {0x4F,0x4B}\n";

class NodeProgramTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir((dir / "tmp").c_str(), 0755); }

    std::string tracePath() const { return dir / "tmp/vedaZazur_n.log.ini"; }
    Lines trace() const { return trace_messages(tracePath()); }

    void settings(const std::string& text) { write_file(dir / "vedazazur_n.ini", text); }

    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kNode};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(child(argv, "node"));
    }

    // A program run in the test's directory, which is also its VORODOZOR_HOME; its output goes
    // to <name>.out and <name>.err there.
    ChildSpec child(const std::vector<std::string>& argv, const std::string& name) const {
        ChildSpec c;
        c.argv = argv;
        c.cwd = dir.path();
        c.env = {"VORODOZOR_HOME=" + dir.path()};
        c.stdoutPath = dir / (name + ".out");
        c.stderrPath = dir / (name + ".err");
        return c;
    }

    // Runs the node to its end; its exit status.
    int run(const std::vector<std::string>& args) { return wait_exit(start(args), 30000); }

    void expectSilent() const {
        EXPECT_EQ(read_file(dir / "node.out"), "");
        EXPECT_EQ(read_file(dir / "node.err"), "");
    }

    TempDir dir{"vz_node"};
};

// The last n lines of the trace log.
Lines tail(const Lines& all, size_t n) {
    return Lines(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
}

TEST_F(NodeProgramTest, MissingSettingsFileEndsAfterTheBanner) {
    write_file(tracePath(), "a line of an earlier run\n");
    EXPECT_EQ(run({}), 255);
    const Lines t = trace();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0], kNode + " \n");
    EXPECT_EQ(t[1], "******************************************\n");
    EXPECT_EQ(t[2].rfind("DateTime:", 0), 0u) << t[2];
    EXPECT_EQ(t[3].rfind("Build:", 0), 0u) << t[3];
    EXPECT_EQ(t[4], "Version:1.0.1\n");
    EXPECT_EQ(t[5], "******************************************\n");
    EXPECT_EQ(t[6], "##Load\"vedazazur_n.ini\"--err!!! ##\n");
    EXPECT_EQ(read_file(tracePath()).rfind("0=[RtLog][", 0), 0u) << "the old trace log was not removed";
    expectSilent();
}

struct StartCase {
    const char* legend;
    const char* settings;
    std::vector<std::string> args;
    Lines tail;  // the last lines of the trace log
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.legend; }

class NodeStartFailure : public NodeProgramTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(NodeStartFailure, EndsWith255) {
    const StartCase& c = GetParam();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // a data file some rows name
    settings(c.settings);
    EXPECT_EQ(run(c.args), 255);
    EXPECT_EQ(tail(trace(), c.tail.size()), c.tail);
    expectSilent();
}

const StartCase kStartCases[] = {
    {"no_APP_section_leaves_the_port_empty",
     "[OTHER]\nport=pts/0:115200,n,8,1\n",
     {},
     {"strPort: \n", "Addr: 1\n", "delay: 100\n", "Err Port: \n", "Err baudrate: \n", "Err parity: \n", "Err databits: \n",
      "Err stopbit: \n", "Err Init: \n"}},
    {"overrides_keep_their_low_8_bits_and_the_colon_wins",
     "[APP]\nport=nosuch:115200,n,8,1\naddr=3\ndelay=9\n",
     {"addr=0x1FF", "delay=1000", "port=RS485-7:115200,n,8,1"},
     {"strPort: 115200,n,8,1\n", "Addr: 255\n", "delay: 232\n", "Err Port: 115200,n,8,1\n", "Err Init: 115200,n,8,1\n"}},
    {"keys_are_found_inside_words_and_the_last_argument_wins",
     "[APP]\nport=vz_no_such_port:115200,n,8,1\naddr=300\n",
     {"import=x", "addr=5", "addr:7"},
     {"strPort: x\n", "Addr: 7\n", "delay: 100\n", "Err Port: x\n", "Err baudrate: x\n", "Err parity: x\n", "Err databits: x\n",
      "Err Init: x\n"}},
    {"port_that_cannot_be_opened_and_an_unreduced_address",
     "[APP]\nport=vz_no_such_port:115200,n,8,1\naddr=300\n",
     {},
     {"strPort: vz_no_such_port:115200,n,8,1\n", "Addr: 300\n", "delay: 100\n", "open Port:/dev/vz_no_such_port Err!!!\n",
      "Err Init: vz_no_such_port:115200,n,8,1\n"}},
    // Opening or reading these waits for ever: refused before the port is opened.
    {"data_file_that_is_a_fifo",
     "[APP]\nport=vz_no_such_port:115200,n,8,1\ndatFile=fifo\n",
     {},
     {"delay: 100\n", "Err datFile: fifo, a FIFO or device that can block, not a file !!!\n"}},
    {"data_file_that_is_a_terminal",
     "[APP]\nport=vz_no_such_port:115200,n,8,1\ndatFile=/dev/tty\n",
     {},
     {"delay: 100\n", "Err datFile: /dev/tty, a FIFO or device that can block, not a file !!!\n"}},
    // Not refused: any address and delay, a data file that is not there yet.
    {"missing_data_file_and_negative_numbers_are_kept",
     "[APP]\nport=vz_no_such_port:115200,n,8,1\naddr=-1\ndelay=-5\ndatFile=srv/none.bin\n",
     {},
     {"strPort: vz_no_such_port:115200,n,8,1\n", "Addr: -1\n", "delay: -5\n", "open Port:/dev/vz_no_such_port Err!!!\n",
      "Err Init: vz_no_such_port:115200,n,8,1\n"}},
};

INSTANTIATE_TEST_SUITE_P(Start, NodeStartFailure, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.legend); });

TEST_F(NodeProgramTest, BannerEchoesTheArguments) {
    settings("[APP]\nport=vz_no_such_port:115200,n,8,1\n");
    EXPECT_EQ(run({"addr=0x1FF", "x"}), 255);
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace()[0], kNode + "  addr=0x1FF x\n");
}

TEST_F(NodeProgramTest, MissingModuleConfigurationEndsAfterThePortIsOpen) {
    PtyPair pty;
    pty.closeSlave();
    settings("[APP]\nport=" + pty.slaveName() + ":115200,n,8,1\n");
    EXPECT_EQ(run({}), 255);
    const Lines t = trace();
    EXPECT_EQ(tail(t, 2), (Lines{"fopen Cfg_lora_n.ini error!\n", "Err Init: Cfg_lora_n.ini\n"}));
    expectSilent();
}

// ---- the running node, through the simulator ---------------------------------------------

class NodeOnSimulator : public NodeProgramTest {
protected:
    void TearDown() override {
        stop(node);
        stop(sim);
    }

    // Starts the simulator and returns the two modules' device names.
    std::vector<std::string> startSimulator() {
        const std::string ports = dir / "ports";
        // No grace after the module configuration: the first request must not be dropped
        // while the node's module is still taken as busy with its configuration.
        sim = spawn(child({kSim, "--ports-file", ports, "--fast", "--cfg-grace-ms", "0"}, "sim"));
        EXPECT_TRUE(wait_ready(sim, [&] { return exists(ports); }, 10000)) << "simulator not ready";
        return text_lines(read_file(ports));
    }

    bool traceHas(const std::string& message) const { return has_message(trace(), message); }

    // Writes a request into the other module and waits for a reply of n bytes.
    Bytes ask(int fd, const Bytes& request, size_t n) {
        const ssize_t w = write(fd, request.data(), request.size());
        EXPECT_EQ(w, static_cast<ssize_t>(request.size()));
        const std::string reply = read_exactly(fd, n, 5000);
        return Bytes(reply.begin(), reply.end());
    }

    pid_t sim = -1;
    pid_t node = -1;
};

TEST_F(NodeOnSimulator, AnswersATransfer) {
    const std::vector<std::string> ports = startSimulator();
    ASSERT_EQ(ports.size(), 2u);
    const Bytes data = pattern(1500);
    mkdir((dir / "srv").c_str(), 0755);
    write_file(dir / "srv/data.bin", data);
    write_file(dir / "Cfg_lora_n.ini", kModuleCfg);
    settings("[APP]\nport=" + ports[0] + ":115200,n,8,1\naddr=300\ndatFile=srv/data.bin\n");
    node = start({});
    ASSERT_TRUE(wait_until([&] { return traceHas("~~~Start Node Test~~~\n"); }, 20000)) << read_file(tracePath());

    // The test plays the root on the other module's port.
    const int fd = open(("/dev/" + ports[1]).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    make_raw(fd);

    EXPECT_EQ(to_hex(ask(fd, frame(1, 0x0B, {}), 9)), "2C 0B 00 04 00 00 05 DC E4");
    for (uint32_t offset = 0; offset < 1500; offset += 1000) {
        // 1000 bytes asked for each time: the second block is cut to the end of the file.
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(1000, 1500 - offset));
        const Bytes reply = ask(
            fd, frame(1, 0x0C, {0, 0, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), 0x03, 0xE8}),
            n + 5u);
        ASSERT_EQ(reply.size(), n + 5u);
        EXPECT_EQ(reply, frame(0x2C, 0x0C, Bytes(data.begin() + offset, data.begin() + offset + n)));
    }
    // A request with a wrong LRC gets no reply: the next reply is the end reply's.
    ASSERT_EQ(write(fd, "\x01\x0B\x00\x00\xF5", 5), 5);
    ASSERT_TRUE(wait_until([&] { return traceHas("Err lrc:F4,szBuf[iread-1]:F5 !!!\n"); }, 5000));
    EXPECT_EQ(to_hex(ask(fd, frame(1, 0x0D, {}), 9)), "2C 0D 00 04 00 00 05 DC E2");
    ASSERT_TRUE(wait_until([&] { return traceHas("**********Data Sends End**********\n"); }, 5000));
    close(fd);

    const Lines t = trace();
    const Lines expected{"~~~Start Node Test~~~\n",
                         "*******Recv Quest ******!!!\n",
                         "All Data size  iFileSize=1500 Byte!!!\n",
                         "Err offset=1000 !!!\n",
                         "iFileSize:1500 offset:1000 packSize:500!!!\n",
                         "Err lrc:F4,szBuf[iread-1]:F5 !!!\n",
                         "**********Data Sends End**********\n"};
    auto from = std::find(t.begin(), t.end(), expected[0]);
    ASSERT_NE(from, t.end());
    EXPECT_EQ(Lines(from, t.end()), expected);
    EXPECT_EQ(wait_exit(node, 0), -1) << "the node must still be running";
}

// With a metrics file set on the command line the node logs it and writes the file once it
// serves: its identity and every count at 0, and no temporary left beside it.
TEST_F(NodeOnSimulator, WritesItsMetricsFileAtStart) {
    const std::vector<std::string> ports = startSimulator();
    ASSERT_EQ(ports.size(), 2u);
    write_file(dir / "Cfg_lora_n.ini", kModuleCfg);
    ASSERT_EQ(mkdir((dir / "prom").c_str(), 0755), 0);
    const std::string path = dir / "prom/vedazazur_n.prom";
    settings("[APP]\nport=" + ports[0] + ":115200,n,8,1\naddr=300\ndelay=7\n");
    node = start({"metricsFile=" + path});
    ASSERT_TRUE(wait_until([&] { return traceHas("~~~Start Node Test~~~\n"); }, 20000)) << read_file(tracePath());
    ASSERT_TRUE(wait_until([&] { return exists(path); }, 5000));
    EXPECT_TRUE(traceHas("metricsFile: " + path + "\n"));

    const std::string text = read_file(path);
    EXPECT_EQ(metric_value(text, "vedazazur_build_info{program=\"vedazazur_n\",version=\"1.0.1\"}"), 1);
    EXPECT_EQ(metric_value(text, "vedazazur_link_info{program=\"vedazazur_n\",port=\"" + ports[0] +
                                     ":115200,n,8,1\",address=\"44\",delay_ms=\"7\"}"),
              1);
    EXPECT_GT(metric_value(text, "vedazazur_start_timestamp_seconds{program=\"vedazazur_n\"}"), 1.6e9);
    for (const char* reason : {"checksum", "length", "command", "frame"}) {
        EXPECT_EQ(metric_value(text, std::string("vedazazur_node_refused_requests_total{reason=\"") + reason + "\"}"), 0);
    }
    EXPECT_EQ(metric_value(text, "vedazazur_node_served_bytes_total"), 0);
    EXPECT_FALSE(exists(dir / "prom/.vedazazur_n.prom.tmp"));
}

}  // namespace
