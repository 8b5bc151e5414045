// The simulator as a process: ports, configuration exchange and frames through
// real pseudo-terminals, faults and counters, bad options, periodic counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "pty.h"

namespace {

const std::string kSim = vzt::kBinDir + "/vedazazur_sim";

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

using vzt::read_file;
using vzt::text_lines;

// Value of a number in a flat JSON object; -1 when the key is missing.
double jsonNumber(const std::string& json, const std::string& key) {
    // The opening quote in the pattern stops a key matching the tail of a longer one:
    // "frames_0to1": does not occur inside "delivered_frames_0to1":. No space may stand between
    // key and colon.
    const std::string pat = "\"" + key + "\":";
    const size_t pos = json.find(pat);
    if (pos == std::string::npos) {
        return -1;
    }
    // strtod reads from just after the colon, at the key's first occurrence.
    return std::strtod(json.c_str() + pos + pat.size(), nullptr);
}

// Reads what arrives on fd until `want` bytes are in, or nothing more arrives
// for `settleMs` after the first byte, or `timeoutMs` passes.
std::string readSome(int fd, size_t want, int timeoutMs, int settleMs = 100) {
    return vzt::read_some(fd, want, timeoutMs, settleMs);
}

void writeAll(int fd, const std::string& data) {
    // A short write fails the test; as an ASSERT in a void helper it returns only from this
    // helper.
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Runs the simulator as a child whose ports file, output files and home directory all lie in a
// temporary directory, and keeps the port descriptors it opens so they are closed when the object
// dies.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        vzt::ChildSpec spec;
        // Every run gets --ports-file first; dir and portsFile are usable here because members are
        // initialised before the constructor body runs, and dir is declared before portsFile,
        // which is built from it.
        spec.argv = {kSim, "--ports-file", portsFile};
        for (const std::string& a : args) {
            // "@name" stands for a file in the test's own directory.
            spec.argv.push_back(!a.empty() && a[0] == '@' ? dir / a.substr(1) : a);
        }
        spec.env = {"VORODOZOR_HOME=" + dir.path()};
        // stdout and stderr go to files that Stop and the tests read back.
        spec.stdoutPath = dir / "out.txt";
        spec.stderrPath = dir / "err.txt";
        pid = vzt::spawn(spec);
    }
    ~SimProcess() {
        vzt::kill_now(pid);
        for (int fd : fds) {
            close(fd);
        }
    }

    // Waits for the ports file; false when the process ends first or 20 s pass.
    bool WaitReady() {
        // The ports file appearing means ready; a child that exits first, as with a bad option or
        // --timing, leaves its status in exitStatus.
        if (!vzt::wait_ready(pid, [&] { return vzt::exists(portsFile); }, 20000, &exitStatus)) {
            return false;
        }
        // Own ports are listed as names under /dev such as pts/3, which Open prefixes with /dev/.
        ports = text_lines(read_file(portsFile));
        return true;
    }

    int Open(int m) {
        // ports.at throws for a module past the list; O_NONBLOCK keeps reads from blocking the
        // polling helpers and O_NOCTTY keeps the terminal from becoming the test's controlling
        // terminal.
        const int fd = open(("/dev/" + ports.at(static_cast<size_t>(m))).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            fds.push_back(fd);
        }
        return fd;
    }

    // Removes fd from the list before closing, so the destructor does not close the same number
    // again after a later Open has reused it.
    void Close(int fd) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] == fd) {
                fds.erase(fds.begin() + static_cast<long>(i));
                break;
            }
        }
        close(fd);
    }

    // Stops the process (SIGTERM); returns its last JSON line.
    std::string Stop() {
        // pid is reset so a second Stop sends no second signal; the exit status stays for the
        // tests.
        if (pid > 0) {
            exitStatus = vzt::stop(pid);
            pid = -1;
        }
        std::string json;
        for (const std::string& l : text_lines(read_file(dir / "out.txt"))) {
            // Periodic counters also print JSON lines; keeping the last gives the final counters,
            // or an empty string when none was printed.
            if (!l.empty() && l[0] == '{') {
                json = l;
            }
        }
        return json;
    }

    vzt::TempDir dir{"vz_simtest"};
    std::string portsFile = dir / "ports";
    std::vector<std::string> ports;
    std::vector<int> fds;
    pid_t pid = -1;
    int exitStatus = -1;
};

// Bytes run from 1 to 250 and are never zero: byte i is 1 + (seed + 31 i) mod 250, so seed 3 gives
// 4, 35, 66 and so on.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(1 + (seed + i * 31) % 250);
    }
    return s;
}

TEST(SimProcess, PortsAreReportedAndFramesCrossWholeBothWays) {
    SimProcess sim({"--fast"});
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_EQ(sim.ports.size(), 2u);
    for (const std::string& p : sim.ports) {
        EXPECT_EQ(p.compare(0, 4, "pts/"), 0) << p;
    }
    const int a = sim.Open(0), b = sim.Open(1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string request("\x01\x0B\x00\x00\xF4", 5);
    writeAll(a, request);
    // want is the whole frame's length, so readSome returns as soon as all of it is in.
    EXPECT_EQ(readSome(b, request.size(), 3000), request);
    const std::string reply = pattern(1023, 3);
    writeAll(b, reply);
    EXPECT_EQ(readSome(a, reply.size(), 3000), reply);
    // Nothing comes back on the sending side: no echo.
    EXPECT_EQ(readSome(b, 0, 200), "");

    const std::string json = sim.Stop();
    EXPECT_EQ(sim.exitStatus, 0);
    EXPECT_EQ(text_lines(read_file(sim.dir / "out.txt")).at(0), sim.ports[0]);
    EXPECT_EQ(jsonNumber(json, "frames_0to1"), 1);
    EXPECT_EQ(jsonNumber(json, "bytes_0to1"), 5);
    EXPECT_EQ(jsonNumber(json, "delivered_frames_1to0"), 1);
    EXPECT_EQ(jsonNumber(json, "delivered_bytes_1to0"), 1023);
    // One air packet for the 5-byte request and five for the 1023-byte reply (four of 255 bytes,
    // one of 3) make 6.
    EXPECT_EQ(jsonNumber(json, "air_packets"), 6);
    EXPECT_GT(jsonNumber(json, "airtime_ms"), 1600);
}

TEST(SimProcess, ModelledDelayHoldsTheFrameBack) {
    SimProcess sim({"--sf", "9"});
    ASSERT_TRUE(sim.WaitReady());
    const int a = sim.Open(0), b = sim.Open(1);
    const std::string frame = pattern(13, 1);
    const int64_t start = nowMs();
    writeAll(a, frame);
    // SF9 at 125 kHz: 164.864 ms on air for 13 bytes.
    EXPECT_EQ(readSome(b, 0, 120, 10), "");
    EXPECT_EQ(readSome(b, frame.size(), 3000), frame);
    EXPECT_GE(nowMs() - start, 164);
    sim.Stop();
}

// Decodes a read reply as the driver does and returns the number of fields.
int readReplyFields(const std::string& reply) {
    // A read reply is ATCB, four more header characters, hex fields split by single spaces, then
    // two final characters; anything shorter than 10 or not starting with ATCB gives -1.
    if (reply.size() < 10 || reply.compare(0, 4, "ATCB") != 0) {
        return -1;
    }
    int spaces = 0;
    // Spaces are counted from index 8 up to the last two characters: 59 fields of two hex digits
    // take 59 * 3 - 1 = 176 characters and hold 58 spaces, giving 59.
    for (size_t i = 8; i < reply.size() - 2; ++i) {
        spaces += reply[i] == ' ';
    }
    return spaces + 1;
}

// Upper-case hex per byte, with sep between bytes unless sep is 0: bytes 0x01 0xAB give "01 AB"
// with ' ' and "01AB" with 0.
std::string hexBytes(const std::string& bytes, char sep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        if (sep != 0 && !s.empty()) {
            s += sep;
        }
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

TEST(SimProcess, ConfigurationExchangeAnswersLikeTheModule) {
    // Module 0 behaves normally, module 1 never answers and module 2 adds a line feed to its write
    // replies; the block dump goes to a file in the test directory.
    SimProcess sim({"--modules", "3", "--cfg-chunk", "59", "--cfg-silent", "1", "--cfg-wrong", "2:write-lf",
                    "--dump-blocks", "@blocks"});
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_EQ(sim.ports.size(), 3u);
    const int m0 = sim.Open(0), m1 = sim.Open(1), m2 = sim.Open(2);

    // Reads in chunks of 59 bytes, each reply whole well within 500 ms.
    const int64_t start = nowMs();
    writeAll(m0, "ATCB00FF\r");
    // 8 header characters, 59 fields of 3 characters less the last space, and 2 final characters
    // make 186 bytes.
    const std::string first = readSome(m0, 8 + 59 * 3 - 1 + 2, 450);
    EXPECT_LT(nowMs() - start, 450);
    EXPECT_EQ(readReplyFields(first), 59);
    writeAll(m0, "ATCB3BFF\r");
    EXPECT_EQ(readReplyFields(readSome(m0, 8 + 59 * 3 + 1, 450)), 59);

    // The three write chunks of the driver, each answered "ATOK\r" once.
    const std::string block = pattern(118, 77);
    // Offsets 0, 40 and 80 with sizes 40, 40 and 38 cover the 118-byte block exactly.
    const int offsets[] = {0x00, 0x28, 0x50};
    const int sizes[] = {40, 40, 38};
    for (int i = 0; i < 3; ++i) {
        char off[3];
        snprintf(off, sizeof off, "%02X", offsets[i]);
        writeAll(m0, "ATCM" + std::string(off) + hexBytes(block.substr(offsets[i], sizes[i]), 0) + "\r");
        EXPECT_EQ(readSome(m0, 0, 450), "ATOK\r");
        writeAll(m2, "ATCM" + std::string(off) + hexBytes(block.substr(offsets[i], sizes[i]), 0) + "\r");
        EXPECT_EQ(readSome(m2, 0, 450), "ATOK\r\n");
    }
    writeAll(m0, "ATCB\r");
    // ATCB with no offset or length is answered ATERR and counted below as bad_at.
    EXPECT_EQ(readSome(m0, 0, 450), "ATERR\r");
    // The silent module answers nothing.
    writeAll(m1, "ATCB00FF\r");
    EXPECT_EQ(readSome(m1, 0, 600), "");

    const std::vector<std::string> dump = text_lines(read_file(sim.dir / "blocks"));
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_EQ(dump[0], "0: " + hexBytes(block, ' '));
    // The silent module received no write, so its block is still all zeros.
    EXPECT_EQ(dump[1], "1: " + hexBytes(std::string(118, '\0'), ' '));
    const std::string json = sim.Stop();
    // Two reads on module 0 and the one sent to module 1 make 3; three writes each on modules 0
    // and 2 make 6, and those two modules finish the exchange.
    EXPECT_EQ(jsonNumber(json, "config_reads"), 3);
    EXPECT_EQ(jsonNumber(json, "config_writes"), 6);
    EXPECT_EQ(jsonNumber(json, "config_done"), 2);
    EXPECT_EQ(jsonNumber(json, "bad_at"), 1);
    EXPECT_EQ(text_lines(read_file(sim.dir / "blocks")).at(2), "2: " + hexBytes(block, ' '));
}

TEST(SimProcess, FaultsAtASeedAreCounted) {
    {
        // The test expects both faults on its one frame: a zero byte in front and a second copy
        // 400 ms after the first.
        SimProcess sim({"--fast", "--seed", "5", "--lead0", "1", "--dup", "1", "--dup-gap-ms", "400"});
        ASSERT_TRUE(sim.WaitReady());
        const int a = sim.Open(0), b = sim.Open(1);
        const std::string frame = pattern(11, 9);
        writeAll(a, frame);
        const std::string withZero = std::string(1, '\0') + frame;
        // The 50 ms settle time ends each read before the 400 ms gap is over, so each read gets
        // exactly one copy.
        EXPECT_EQ(readSome(b, 0, 2000, 50), withZero);
        EXPECT_EQ(readSome(b, 0, 2000, 50), withZero);
        const std::string json = sim.Stop();
        EXPECT_EQ(jsonNumber(json, "lead0"), 1);
        EXPECT_EQ(jsonNumber(json, "duplicated"), 1);
        EXPECT_EQ(jsonNumber(json, "delivered_frames_0to1"), 2);
        EXPECT_EQ(jsonNumber(json, "seed"), 5);
    }
    {
        SimProcess sim({"--fast", "--loss", "1", "--stats-file", "@stats.json"});
        ASSERT_TRUE(sim.WaitReady());
        const int a = sim.Open(0), b = sim.Open(1);
        writeAll(b, pattern(9, 1));
        EXPECT_EQ(readSome(a, 0, 400), "");
        const std::string json = sim.Stop();
        EXPECT_EQ(jsonNumber(json, "lost"), 1);
        EXPECT_EQ(jsonNumber(json, "frames_1to0"), 1);
        EXPECT_EQ(jsonNumber(json, "delivered_frames_1to0"), 0);
        // The stats file holds exactly the final JSON line plus a newline.
        EXPECT_EQ(read_file(sim.dir / "stats.json"), json + "\n");
    }
}

TEST(SimProcess, UnknownOptionEndsWithStatus2) {
    SimProcess sim({"--no-such-option"});
    EXPECT_FALSE(sim.WaitReady());
    // Status 2 marks a refused command line, and no ports file may be created.
    EXPECT_EQ(sim.exitStatus, 2);
    EXPECT_NE(read_file(sim.dir / "err.txt").find("unknown option '--no-such-option'"), std::string::npos);
    EXPECT_EQ(access(sim.portsFile.c_str(), F_OK), -1);
}

TEST(SimProcess, TimingPrintsTheTableAndOpensNoPort) {
    SimProcess sim({"--timing", "--sf", "8"});
    // --timing prints its table and exits 0 without opening ports, so WaitReady sees the process
    // end first.
    EXPECT_FALSE(sim.WaitReady());
    EXPECT_EQ(sim.exitStatus, 0);
    const std::string out = read_file(sim.dir / "out.txt");
    EXPECT_EQ(out.compare(0, 10, "link: SF8,"), 0) << out;
    EXPECT_NE(out.find("\nblock 1018 "), std::string::npos);
    EXPECT_NE(out.find("\nsize query "), std::string::npos);
}

TEST(SimProcess, CountersArePrintedPeriodically) {
    SimProcess sim({"--stats-interval", "0.2", "--stats-file", "@periodic.json"});
    ASSERT_TRUE(sim.WaitReady());
    const std::string statsPath = sim.dir / "periodic.json";
    int jsonLines = 0;
    // Polls stdout every 10 ms, for about 5 s at most, until two JSON lines are there.
    for (int i = 0; i < 500 && jsonLines < 2; ++i) {
        jsonLines = 0;
        for (const std::string& l : text_lines(read_file(sim.dir / "out.txt"))) {
            jsonLines += !l.empty() && l[0] == '{';
        }
        usleep(10000);
    }
    EXPECT_GE(jsonLines, 2);
    EXPECT_GE(jsonNumber(read_file(statsPath), "uptime_ms"), 0);
    const std::string json = sim.Stop();
    EXPECT_GE(jsonNumber(json, "uptime_ms"), 400);
}

TEST(SimProcess, ProgramThatClosesAndReopensItsPortKeepsWorking) {
    SimProcess sim({"--fast", "--cfg-grace-ms", "0"});
    ASSERT_TRUE(sim.WaitReady());
    int a = sim.Open(0);
    const int b = sim.Open(1);
    writeAll(a, "ATCB00FF\r");
    // 363 = 8 + 118 * 3 + 1 bytes: the whole 118-byte block in one reply.
    EXPECT_EQ(readReplyFields(readSome(a, 363, 1000)), 118);
    sim.Close(a);
    a = sim.Open(0);
    ASSERT_GE(a, 0);
    // Offset 0x75 is 117, the block's last index, and one byte 01 is written there.
    writeAll(a, "ATCM7501\r");  // the last byte of the block ends the exchange
    EXPECT_EQ(readSome(a, 0, 1000), "ATOK\r");
    const std::string frame = pattern(20, 4);
    writeAll(b, frame);
    EXPECT_EQ(readSome(a, frame.size(), 3000), frame);
    const std::string json = sim.Stop();
    EXPECT_EQ(sim.exitStatus, 0);
    // Closing and reopening the port must not be counted as a hang-up.
    EXPECT_EQ(jsonNumber(json, "hangups"), 0);
}

// A pseudo-terminal of the test's own stands for an existing serial line, such as the
// host side of an emulator's UART: module 0 plays on it, module 1 on a port of its own.
TEST(SimProcess, AttachedLinePlaysAModuleBesideAnOwnPort) {
    // The slave side stays closed here, so the simulator opens it by name as the attached device
    // while the test talks on the master.
    vzt::PtyPair pty(vzt::PtySlave::Closed);
    const int line = pty.master();
    const std::string dev = "/dev/" + pty.slaveName();
    SimProcess sim({"--fast", "--attach", dev});
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_EQ(sim.ports.size(), 2u);
    // The attached line is listed by its full path, not as a name under /dev.
    EXPECT_EQ(sim.ports[0], dev);
    EXPECT_EQ(sim.ports[1].compare(0, 4, "pts/"), 0) << sim.ports[1];

    // The configuration exchange is answered on the attached line, as on an own port.
    writeAll(line, "ATCB00FF\r");
    EXPECT_EQ(readReplyFields(readSome(line, 8 + 118 * 3 + 1, 1000)), 118);
    // Frames cross whole between the attached line and the own port, both ways.
    const int b = sim.Open(1);
    ASSERT_GE(b, 0);
    const std::string request("\x01\x0B\x00\x00\xF4", 5);
    writeAll(line, request);
    EXPECT_EQ(readSome(b, request.size(), 3000), request);
    const std::string reply = pattern(300, 5);
    writeAll(b, reply);
    EXPECT_EQ(readSome(line, reply.size(), 3000), reply);

    const std::string json = sim.Stop();
    EXPECT_EQ(sim.exitStatus, 0);
    EXPECT_EQ(jsonNumber(json, "config_reads"), 1);
    EXPECT_EQ(jsonNumber(json, "delivered_frames_0to1"), 1);
    EXPECT_EQ(jsonNumber(json, "delivered_bytes_1to0"), 300);
    // An empty attached line is not taken for a hang-up (which pauses the port).
    EXPECT_EQ(jsonNumber(json, "hangups"), 0);
}

TEST(SimProcess, AttachingWhatIsNoTerminalEndsWithStatus1) {
    // Each case pairs a path with text its error output must contain; for a missing path only the
    // prefix is checked, as the system's error text follows it.
    const char* const cases[][2] = {
        {"/dev/null", "/dev/null is not a terminal"},
        {"/nonexistent/ttyS9", "open /nonexistent/ttyS9: "},
    };
    for (const auto& c : cases) {
        SimProcess sim({"--attach", c[0]});
        EXPECT_FALSE(sim.WaitReady()) << c[0];
        EXPECT_EQ(sim.exitStatus, 1) << c[0];
        EXPECT_NE(read_file(sim.dir / "err.txt").find(c[1]), std::string::npos) << read_file(sim.dir / "err.txt");
    }
}

}  // namespace
