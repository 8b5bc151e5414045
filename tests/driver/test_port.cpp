// Serial port access: the port specification, opening and line set-up, Read, Write, closing.
#include "lora_corvex2_x.h"
#include "pty.h"
#include "trace.h"
#include "tqLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using vzt::TraceDirTest;
using vzt::PtyPair;
using vzt::PtySlave;
using vzt::write_all;
using vzt::wait_input;
using vzt::read_exactly;

// Relies on TraceDirTest for the trace file path (filename), its messages() reader and writeFile.
class PortTest : public TraceDirTest {};

// One specification string, the trace lines it must leave, and the fields portInfo must hold after
// the failed InitPort.
struct ParseCase {
    const char* spec;
    std::vector<std::string> messages;  // all the trace holds afterwards
    const char* portName;
    int baudRate;
    char parity;
    int dataBits;
    int stopBits;
};

// Specifications that never get as far as opening a device: every message is logged, every
// field that could be read is stored, and the device name gets its "/dev/" prefix.
TEST_F(PortTest, SpecificationErrorsAreAllReportedAndParsedFieldsKept) {
    // A spec without ':' logs only the port error and keeps the default name "RS485-7", yet still
    // parses its fields. The last field given lands in stopBits, so "ttyS1:9600" stores stopBits
    // 9600, keeps 115200, 'n' and 8, and logs each missing field. Empty fields store 0 or '\0',
    // but stop bits keep 1. The prefix is added even to a full path, giving "/dev//dev/null".
    const ParseCase cases[] = {
        {"9600,e,7,2", {"Err Port: 9600,e,7,2\n"}, "/dev/RS485-7", 9600, 'e', 7, 2},
        {"ttyS1:9600,o,7,", {"Err stopbit: ttyS1:9600,o,7,\n"}, "/dev/ttyS1", 9600, 'o', 7, 1},
        {"ttyS1:9600,o,7", {"Err databits: ttyS1:9600,o,7\n"}, "/dev/ttyS1", 9600, 'o', 8, 7},
        {"ttyS1:9600",
         {"Err baudrate: ttyS1:9600\n", "Err parity: ttyS1:9600\n", "Err databits: ttyS1:9600\n"},
         "/dev/ttyS1", 115200, 'n', 8, 9600},
        {"",
         {"Err Port: \n", "Err baudrate: \n", "Err parity: \n", "Err databits: \n", "Err stopbit: \n"},
         "/dev/RS485-7", 115200, 'n', 8, 1},
        {"ttyS1:,,,", {"Err stopbit: ttyS1:,,,\n"}, "/dev/ttyS1", 0, '\0', 0, 1},
        {"nosuch_vz_dev:19200,E,6,2", {"open Port:/dev/nosuch_vz_dev Err!!!\n"}, "/dev/nosuch_vz_dev", 19200, 'E',
         6, 2},
        {"/dev/null:1200,n,8,1", {"open Port:/dev//dev/null Err!!!\n"}, "/dev//dev/null", 1200, 'n', 8, 1},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.spec);
        // The trace is emptied before each case so that messages() holds only that case's lines;
        // ENOENT is accepted while no trace file exists yet.
        ASSERT_EQ(::truncate(filename, 0) == 0 || errno == ENOENT, true);
        Clora_corvex2_x lora;
        EXPECT_EQ(lora.InitPort(std::string(c.spec)), -1);
        EXPECT_EQ(lora.GetPortID(), -1);
        EXPECT_EQ(messages(), c.messages);
        const _tag_PortInfo_& info = lora.portInfo();
        EXPECT_EQ(info.portName, c.portName);
        EXPECT_EQ(info.baudRate, c.baudRate);
        EXPECT_EQ(info.parity, c.parity);
        EXPECT_EQ(info.dataBits, c.dataBits);
        EXPECT_EQ(info.stopBits, c.stopBits);
    }
}

// A fresh object holds the default settings, no descriptor and a zeroed configuration block.
// UnInit without a port, even twice, leaves the ID at -1.
TEST_F(PortTest, NewObjectHasDefaultsAndNoPort) {
    Clora_corvex2_x lora;
    EXPECT_EQ(lora.GetPortID(), -1);
    EXPECT_EQ(lora.portInfo().portName, "RS485-7");
    EXPECT_EQ(lora.portInfo().baudRate, 115200);
    EXPECT_EQ(lora.portInfo().dataBits, 8);
    EXPECT_EQ(lora.portInfo().parity, 'n');
    EXPECT_EQ(lora.portInfo().stopBits, 1);
    for (int i = 0; i < LORA_CFG_BLOCK_SIZE; ++i) {
        EXPECT_EQ(lora.cfgBlock()[i], 0) << i;
    }
    lora.UnInit();
    lora.UnInit();
    EXPECT_EQ(lora.GetPortID(), -1);
}

TEST_F(PortTest, OpensPseudoTerminalAsRawNonBlockingLine) {
    PtyPair pty{PtySlave::Closed};
    Clora_corvex2_x lora;
    const int fd = lora.InitPort(pty.slaveName() + ":9600,n,8,2");
    // Descriptors 0 to 2 are the test's standard streams, so a real port descriptor comes above
    // them.
    ASSERT_GT(fd, 2);
    EXPECT_EQ(lora.GetPortID(), fd);
    EXPECT_EQ(lora.portInfo().portName, "/dev/" + pty.slaveName());
    EXPECT_EQ(messages(), std::vector<std::string>{"open Port: /dev/" + pty.slaveName() + ":9600,n,8,2 !!!\n"});

    // The port must be open for both reading and writing, and non-blocking.
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);

    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 2);
    // Character size and parity: a pseudo-terminal always reports 8 bits and no parity, so
    // those rows are checked on the attributes set_opt computes (test_line.cpp).
}

// 300 is not in the speed table, so the line runs at 115200. Stop value 3 gives one stop bit, and
// parity 'x' gives no INPCK.
TEST_F(PortTest, ValuesOutsideTheTablesFallBack) {
    PtyPair pty{PtySlave::Closed};
    Clora_corvex2_x lora;
    const int fd = lora.InitPort(pty.slaveName() + ":300,x,9,3");
    ASSERT_GT(fd, 2);
    EXPECT_EQ(messages(), std::vector<std::string>{"open Port: /dev/" + pty.slaveName() + ":300,x,9,3 !!!\n"});
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    // The record keeps what was asked for.
    EXPECT_EQ(lora.portInfo().baudRate, 300);
    EXPECT_EQ(lora.portInfo().parity, 'x');
}

// An empty parity field is stored as '\0' but appears as a space in the trace line, so the line
// keeps its shape.
TEST_F(PortTest, EmptyParityFieldMeansNoParityAndKeepsTheTraceLineWhole) {
    PtyPair pty{PtySlave::Closed};
    Clora_corvex2_x lora;
    const int fd = lora.InitPort(pty.slaveName() + ":9600,,8,1");
    ASSERT_GT(fd, 2);
    EXPECT_EQ(lora.portInfo().parity, '\0');
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    lora.UnInit();
    EXPECT_EQ(messages(), std::vector<std::string>{"open Port: /dev/" + pty.slaveName() + ":9600, ,8,1 !!!\n"});
}

// A regular file opens but fails tcgetattr, so InitPort logs both messages and returns -1.
TEST_F(PortTest, DeviceThatIsNoTerminalFailsLineSetUpAndIsClosed) {
    _tag_PortInfo_ info;
    info.portName = writeFile("plain", "not a terminal");
    info.baudRate = 115200;
    info.dataBits = 8;
    info.parity = 'n';
    info.stopBits = 1;
    // Finds the lowest free descriptor. If the same number is handed out after the failure, the
    // driver closed the file it opened.
    const int lowestFree = open("/dev/null", O_RDONLY);
    ASSERT_GT(lowestFree, 2);
    close(lowestFree);
    Clora_corvex2_x lora;
    EXPECT_EQ(lora.InitPort(info), -1);
    EXPECT_EQ(lora.GetPortID(), -1);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"tcgetattr error\n", "set_opt Port:" + info.portName + " Err!!!\n"}));
    // The descriptor the file was given is free again.
    const int probe = open("/dev/null", O_RDONLY);
    EXPECT_EQ(probe, lowestFree);
    close(probe);
}

// Programs make sure 0, 1 and 2 are open before anything else; should descriptor 0 still be
// handed out, the driver refuses it and does not keep it.
TEST_F(PortTest, DescriptorZeroIsRefused) {
    // With 0 closed, 0 is the lowest free descriptor, so the pseudo-terminal opens on it.
    PtyPair pty{PtySlave::Closed};
    const int savedStdin = dup(0);  // -1 when 0 is closed already
    close(0);
    Clora_corvex2_x lora;
    const int fd = lora.InitPort(pty.slaveName() + ":115200,n,8,1");
    // Checked before stdin is restored, because dup2 would make 0 open again whatever the driver
    // did.
    const bool zeroStillOpen = fcntl(0, F_GETFD) != -1;
    if (savedStdin >= 0) {
        dup2(savedStdin, 0);
        close(savedStdin);
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(lora.GetPortID(), -1);
    EXPECT_FALSE(zeroStillOpen);
    EXPECT_EQ(messages(), std::vector<std::string>{"open Port:/dev/" + pty.slaveName() + " Err!!!\n"});
}

// UnInit closes the descriptor and may be called again. InitPort then works anew, and destroying
// the object closes the second descriptor.
TEST_F(PortTest, UnInitAndDestructionClosePort) {
    PtyPair pty{PtySlave::Closed};
    int fd;
    {
        Clora_corvex2_x lora;
        fd = lora.InitPort(pty.slaveName() + ":115200,n,8,1");
        ASSERT_GT(fd, 2);
        lora.UnInit();
        EXPECT_EQ(lora.GetPortID(), -1);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        lora.UnInit();
        fd = lora.InitPort(pty.slaveName() + ":115200,n,8,1");
        ASSERT_GT(fd, 2);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// ---- Read and Write against a pseudo-terminal ----

class PortIoTest : public TraceDirTest {
protected:
    // Each I/O test gets the slave side open at 115200; the master side plays the radio module.
    void SetUp() override {
        TraceDirTest::SetUp();
        fd = lora.InitPort(pty.slaveName() + ":115200,n,8,1");
        ASSERT_GT(fd, 2);
    }
    // Sends bytes from the module's side and waits until the port holds them all.
    void fromModule(const std::string& bytes) {
        write_all(pty.master(), bytes);
        // Read does not wait for input (see the next test), so the bytes must all be readable
        // before it is called.
        ASSERT_TRUE(wait_input(fd, static_cast<int>(bytes.size())));
    }
    std::string readPort(int capacity) {
        // One extra byte, set to 0xEE, guards against Read writing past its capacity.
        std::vector<unsigned char> buf(static_cast<size_t>(capacity) + 1, 0xEE);
        int n = lora.Read(fd, buf.data(), capacity, 0);
        EXPECT_GE(n, 0);
        EXPECT_EQ(buf[static_cast<size_t>(capacity)], 0xEE) << "Read wrote past its capacity";
        return std::string(reinterpret_cast<char*>(buf.data()), n > 0 ? static_cast<size_t>(n) : 0);
    }

    PtyPair pty{PtySlave::Closed};
    Clora_corvex2_x lora;
    int fd = -1;
};

// Although VTIME is 2, the non-blocking open makes Read return at once, well under 150 ms.
TEST_F(PortIoTest, ReadWithNothingWaitingReturnsZeroAtOnce) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readPort(64), "");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 150) << "Read waited for the line's 0.2 s read timer";
}

// Only a zero byte at the very start is dropped: "\0\0AB" gives "\0AB", and a single "\0" gives
// nothing. Zeros after the first byte and control characters pass unchanged. The second read shows
// that nothing was left behind.
TEST_F(PortIoTest, ReadDropsOneLeadingZeroByteOnly) {
    const struct {
        std::string sent;
        std::string got;
    } cases[] = {
        {std::string("\0\0AB", 4), std::string("\0AB", 3)},
        {std::string("\0", 1), ""},
        {std::string("A\0B", 3), std::string("A\0B", 3)},
        {"\xff\x01", "\xff\x01"},
        {"\r\n\x03\x11\x13\x7f", "\r\n\x03\x11\x13\x7f"},  // raw line: nothing translated or taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sent));
        fromModule(c.sent);
        EXPECT_EQ(readPort(64), c.got);
        EXPECT_EQ(readPort(64), "");
    }
}

// Of ten waiting bytes, a capacity of 4 takes "0123". The rest stay queued for later reads.
TEST_F(PortIoTest, ReadStopsWhenBufferIsFullAndKeepsTheRest) {
    fromModule("0123456789");
    EXPECT_EQ(readPort(4), "0123");
    EXPECT_EQ(readPort(1), "4");
    EXPECT_EQ(readPort(64), "56789");
}

// Descriptor 0 and -1 are both refused by Read and Write, which return -1.
TEST_F(PortIoTest, ReadAndWriteRefuseDescriptorZeroOrNegative) {
    unsigned char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(lora.Read(0, buf, 4, 0), -1);
    EXPECT_EQ(lora.Read(-1, buf, 4, 0), -1);
    EXPECT_EQ(lora.Write(0, buf, 4, 0), -1);
    EXPECT_EQ(lora.Write(-1, buf, 4, 0), -1);
}

TEST_F(PortIoTest, ReadErrorEndsTheRead) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    unsigned char buf[8];
    // Reading the write end of a pipe fails at once. Read then returns 0, not -1.
    EXPECT_EQ(lora.Read(p[1], buf, 8, 0), 0);  // write end: every read fails
    close(p[0]);
    close(p[1]);
}

// The stale reply is discarded when Write is called: the module receives exactly the 5 request
// bytes, and the port has nothing left to read afterwards.
TEST_F(PortIoTest, WriteDiscardsUnreadInputThenSendsAll) {
    fromModule("stale reply");
    unsigned char req[] = {0x01, 0x0B, 0x00, 0x00, 0xF4};
    EXPECT_EQ(lora.Write(fd, req, 5, 0), 5);
    EXPECT_EQ(read_exactly(pty.master(), 5), std::string(reinterpret_cast<char*>(req), 5));
    EXPECT_EQ(readPort(64), "");
}

TEST_F(PortIoTest, WriteWaitsForRoomWhenTheLineIsFull) {
    // Far more than the line holds: the writer meets a full line and must wait, not drop bytes.
    std::string data(256 * 1024, '\0');
    // The i*7 + i/251 pattern varies the bytes, so a dropped or repeated stretch shows up when the
    // data are compared.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::string received;
    std::thread reader([&] {
        // The reader starts 300 ms late, so Write meets a full line and must wait; it still
        // returns the full count.
        usleep(300 * 1000);  // let the line fill up first
        received = read_exactly(pty.master(), data.size());
    });
    const int n = lora.Write(fd, reinterpret_cast<unsigned char*>(&data[0]), static_cast<int>(data.size()), 0);
    reader.join();
    EXPECT_EQ(n, static_cast<int>(data.size()));
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

// Nobody reads the master side, so the line stays full. Write returns a count above 0 and below
// the size, and the master then holds exactly that many bytes.
TEST_F(PortIoTest, WriteToAStuckLineReturnsTheShortCount) {
    std::string data(256 * 1024, 'x');
    const int n = lora.Write(fd, reinterpret_cast<unsigned char*>(&data[0]), static_cast<int>(data.size()), 0);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(data.size()));
    EXPECT_EQ(read_exactly(pty.master(), static_cast<size_t>(n)).size(), static_cast<size_t>(n));
}

}  // namespace
