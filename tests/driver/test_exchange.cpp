// Module configuration exchange against a stand-in module on the pseudo-terminal's master.
#include "lora_corvex2_x.h"
#include "fake_peer.h"
#include "pty.h"
#include "trace.h"

#include <cstring>
#include <memory>

namespace {

using vzt::TraceDirTest;
using vzt::PtyPair;
using vzt::PtySlave;
using vzt::FakeModule;
using vzt::ModuleModel;
using vzt::atcb_reply;

// Long enough for the stand-in module to answer on a busy machine, shorter than the 500 ms
// the programs use.
const int kPauseMs = 200;

// Records the pauses the driver asks for and sleeps kPauseMs for each.
_tag_SysSeam_ shortened_pauses(std::vector<int64_t>& pauses) {
    // The lambda captures pauses by reference, so the vector must outlive the returned seam. Each
    // requested duration is recorded, and the sleep itself is replaced with kPauseMs.
    _tag_SysSeam_ sys;
    sys.sleepUs = [&pauses](int64_t us) {
        pauses.push_back(us);
        vz_sleep_us(kPauseMs * 1000);
    };
    return sys;
}

// A configuration file that sets every byte of the block to a value of its own.
std::string full_config(std::vector<unsigned char>& block) {
    const char* single[] = {"CFG_FLAG0",       "CFG_FLAG1",         "CFG_FLAG2",        "CFG_FLAG3",
                            "CFG_CHN_BAUD",    "CFG_UART_LEN",      "CFG_UART_START",   "CFG_UART_END",
                            "CFG_ADD_OFF_DES", "CFG_ADD_OFF_SRC",   "CFG_LEN_OFF",      "CFG_LEN_AMEND",
                            "CFG_MAC0",        "CFG_MAC1",          "CFG_MAC2",         "CFG_MAC3",
                            "CFG_MAC4",        "CFG_MAC5",          "CFG_NET_ID0",      "CFG_NET_ID1",
                            "CFG_NET_ID2",     "CFG_AFFIX_START",   "CFG_WILD_BC",      "CFG_WILD_MC",
                            "CFG_POWERON_DELAY", "CFG_RESP_TIMEOUT", "CFG_SLEEP_ASYNC", "CFG_SLEEP_SYNC",
                            "CFG_SLEEP_AUTO",  "CFG_INFO_OFF",      "CFG_LEN_ACK"};
    // The 31 single keys, four 15-byte templates each followed by a length byte, and the 23-byte
    // probe cover 31 + 64 + 23 = 118 bytes, so every byte gets a value.
    block.assign(LORA_CFG_BLOCK_SIZE, 0);
    std::string text;
    char line[160];
    for (int i = 0; i < 31; ++i) {
        block[static_cast<size_t>(i)] = static_cast<unsigned char>(0xA0 + i);
        // Values are 0xA0 + offset in uppercase hex without 0x, so CFG_LEN_ACK at offset 30 gets
        // "BE".
        snprintf(line, sizeof line, "set %s %X\n", single[i], 0xA0 + i);
        text += line;
    }
    const struct {
        const char* len;
        const char* pkt;
        int offset;
        int size;
    } pkts[] = {{"CFG_LEN_EMPTY", "CFG_PKT_ACK", 31, 15},
                {"CFG_LEN_WAKE", "CFG_PKT_EMPTY", 47, 15},
                {"CFG_LEN_SENT", "CFG_PKT_WAKE", 63, 15},
                {"CFG_LEN_PROBE", "CFG_PKT_SENT", 79, 15},
                {nullptr, "CFG_PKT_PROBE", 95, 23}};
    for (const auto& p : pkts) {
        text += std::string("pkt ") + p.pkt + " {";
        for (int i = 0; i < p.size; ++i) {
            // Template bytes are offset * 3 cut to 8 bits, so offset 95 gives 285 & 0xFF = 0x1D.
            const int value = (p.offset + i) * 3 & 0xFF;
            block[static_cast<size_t>(p.offset + i)] = static_cast<unsigned char>(value);
            snprintf(line, sizeof line, "%s%X", i > 0 ? "," : "", value);
            text += line;
        }
        text += "}\n";
        if (p.len != nullptr) {  // the length byte right after the template
            const int at = p.offset + p.size;
            // The length byte at offset + size gets 0x0F plus that offset, so CFG_LEN_EMPTY at 46
            // gets 0x3D.
            block[static_cast<size_t>(at)] = static_cast<unsigned char>(0x0F + at);
            snprintf(line, sizeof line, "set %s 0x%X\n", p.len, 0x0F + at);
            text += line;
        }
    }
    return text;
}

class ExchangeTest : public TraceDirTest {
protected:
    void SetUp() override {
        TraceDirTest::SetUp();
        cfgFile = writeFile("Cfg_lora_r.ini", full_config(fileBlock));
        fd = lora.InitPort(pty.slaveName() + ":115200,n,8,1");
        // The port string joins the slave name with the serial settings. The returned descriptor
        // must be above 2, past the standard streams.
        ASSERT_GT(fd, 2);
    }
    // Starts the stand-in module with its own answers; requests() then lists what it got.
    void module(FakeModule::Answer answer) { fake = std::make_unique<FakeModule>(pty.master(), std::move(answer)); }
    // Runs the exchange and returns its result; the module has seen everything afterwards.
    int exchange() {
        int result = lora.initLora(cfgFile);
        // Stopping after initLora lets the module's last pass collect any trailing requests before
        // requests() is read.
        fake->stop();
        return result;
    }
    std::vector<std::string> requestsStartingWith(const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& r : fake->requests()) {
            if (r.compare(0, strlen(prefix), prefix) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<unsigned char> driverBlock() const {
        return std::vector<unsigned char>(lora.cfgBlock(), lora.cfgBlock() + LORA_CFG_BLOCK_SIZE);
    }
    bool anyErrorLogged() const {
        for (const std::string& m : messages()) {
            // The driver's error messages contain "Err", as in "iread:0 Err!!!", or "err ", as in
            // "err dat:".
            if (m.find("Err") != std::string::npos || m.find("err ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Member order matters: pauses is built before sys, whose lambda refers to it, and sys before
    // lora. fake is declared last so it is destroyed first, joining its thread before model, which
    // the answer functions use, and pty go away.
    PtyPair pty{PtySlave::Closed};
    std::vector<int64_t> pauses;
    _tag_SysSeam_ sys = shortened_pauses(pauses);
    Clora_corvex2_x lora{sys};
    int fd = -1;
    std::string cfgFile;
    std::vector<unsigned char> fileBlock;
    ModuleModel model;
    std::unique_ptr<FakeModule> fake;
};

TEST_F(ExchangeTest, WritesTheFileBlockInThreeChunks) {
    for (int i = 0; i < LORA_CFG_BLOCK_SIZE; ++i) {
        // The block is prefilled with non-zero content so the later comparison depends on the
        // writes and not on a zero start.
        model.block[i] = static_cast<unsigned char>(0x55 ^ i);  // what the module held before
    }
    module([this](const std::string& r, int) { return model.answer(r); });
    EXPECT_EQ(exchange(), 0);

    EXPECT_EQ(std::vector<unsigned char>(model.block, model.block + 118), fileBlock);
    EXPECT_EQ(driverBlock(), fileBlock);
    const std::vector<std::string> reqs = fake->requests();
    ASSERT_EQ(reqs.size(), 4u);
    // The recorded values are the durations the driver asks for, in microseconds, not the
    // shortened sleeps.
    EXPECT_EQ(pauses, std::vector<int64_t>(4, 500000)) << "a 500 ms pause after each request";
    EXPECT_EQ(reqs[0], "ATCB00FF\r");
    const struct {
        const char* head;
        size_t length;
        int offset;
    } chunks[] = {{"ATCM00", 87, 0}, {"ATCM28", 87, 40}, {"ATCM50", 83, 80}};
    for (int i = 0; i < 3; ++i) {
        const std::string& r = reqs[static_cast<size_t>(i) + 1];
        EXPECT_EQ(r.substr(0, 6), chunks[i].head);
        EXPECT_EQ(r.size(), chunks[i].length);
        std::string digits;
        // (length - 7) / 2 recovers the data byte count, 40 or 38.
        for (size_t k = 0; k < (chunks[i].length - 7) / 2; ++k) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02X", fileBlock[static_cast<size_t>(chunks[i].offset) + k]);
            digits += pair;
        }
        EXPECT_EQ(r.substr(6), digits + "\r");
    }
    EXPECT_FALSE(anyErrorLogged()) << trace();
}

TEST_F(ExchangeTest, PortNotOpen) {
    // An object whose InitPort was never called must fail with -1 and log its -1 descriptor.
    Clora_corvex2_x closed;
    EXPECT_EQ(closed.initLora(cfgFile), -1);
    EXPECT_EQ(count("m_fd:-1 Err!!!\n"), 1);
}

TEST_F(ExchangeTest, MissingFileSendsNothing) {
    module([this](const std::string& r, int) { return model.answer(r); });
    const std::string missing = dir / "Cfg_missing.ini";
    // The missing file must stop the exchange before any request reaches the module.
    EXPECT_EQ(lora.initLora(missing), -1);
    fake->stop();
    EXPECT_EQ(count("fopen " + missing + " error!\n"), 1);
    EXPECT_TRUE(fake->requests().empty());
}

// ---- the read phase: how the module answers "ATCB..FF\r" ----

struct ReadCase {
    const char* name;
    // Reply to the n-th read request at `offset` of the block, from `model`.
    std::function<std::string(const ModuleModel& model, int offset, int n)> reply;
    int result;
    std::vector<std::string> readRequests;
    std::string message;  // "" when the exchange logs no error
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadPhaseTest : public ExchangeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPhaseTest, Answers) {
    const ReadCase& c = GetParam();
    module([this, &c](const std::string& r, int index) {
        if (r.compare(0, 4, "ATCB") != 0) {
            return model.answer(r);
        }
        // The two hex digits after "ATCB" are the offset the driver asks for.
        const int offset = std::stoi(r.substr(4, 2), nullptr, 16);
        return c.reply(model, offset, index);  // read requests come first: index counts them
    });
    EXPECT_EQ(exchange(), c.result);
    EXPECT_EQ(requestsStartingWith("ATCB"), c.readRequests);
    // On success all three writes follow and the model ends with the file block. On failure no
    // write is sent.
    if (c.result == 0) {
        EXPECT_EQ(requestsStartingWith("ATCM").size(), 3u);
        EXPECT_EQ(std::vector<unsigned char>(model.block, model.block + 118), fileBlock);
    } else {
        EXPECT_TRUE(requestsStartingWith("ATCM").empty());
    }
    if (c.message.empty()) {
        EXPECT_FALSE(anyErrorLogged()) << trace();
    } else {
        EXPECT_EQ(count(c.message), 1) << trace();
    }
}

// Replies with every byte from offset to 117 in one ATCB reply.
std::string full_reply(const ModuleModel& m, int offset, int) {
    return atcb_reply(m.block + offset, 118 - offset);
}

// By atcb_reply, a full reply is 8 + 3 * 118 - 1 + 2 = 363 bytes, so the ATCX variant is logged as
// iread:363. A 59-byte reply makes the driver ask again at 0x3B = 59, and an empty "ATCB0000\r\n"
// reply is followed by a request at offset 1. Replies of 1024 bytes or more, made of spaces or
// one-digit fields, still end the read phase after one request with result 0.
INSTANTIATE_TEST_SUITE_P(
    Exchange, ReadPhaseTest,
    ::testing::Values(
        ReadCase{"Silent", [](const ModuleModel&, int, int) { return std::string(); }, -1, {"ATCB00FF\r"},
                 "iread:0 Err!!!\n"},
        ReadCase{"NotAnAtcbReply",
                 [](const ModuleModel& m, int offset, int) { return "ATCX" + full_reply(m, offset, 0).substr(4); },
                 -1,
                 {"ATCB00FF\r"},
                 "iread:" + std::to_string(8 + 118 * 3 - 1 + 2) + " Err!!!\n"},
        ReadCase{"SevenBytes", [](const ModuleModel&, int, int) { return std::string("ATCB123"); }, -1,
                 {"ATCB00FF\r"}, "iread:7 Err!!!\n"},
        ReadCase{"FiftyNineBytesAtATime",
                 [](const ModuleModel& m, int offset, int) {
                     // Each reply is capped at 59 bytes, half of 118, so exactly two reads cover
                     // the block.
                     return atcb_reply(m.block + offset, std::min(59, 118 - offset));
                 },
                 0,
                 {"ATCB00FF\r", "ATCB3BFF\r"},
                 ""},
        ReadCase{"ShortReplyCountsOneByte",
                 [](const ModuleModel& m, int offset, int n) {
                     // Only the first read gets a reply with no data bytes.
                     return n == 0 ? std::string("ATCB0000\r\n") : full_reply(m, offset, n);
                 },
                 0,
                 {"ATCB00FF\r", "ATCB01FF\r"},
                 ""},
        ReadCase{"LeadingZeroByteIsDropped",
                 [](const ModuleModel& m, int offset, int n) { return std::string(1, '\0') + full_reply(m, offset, n); },
                 0,
                 {"ATCB00FF\r"},
                 ""},
        ReadCase{"FullBufferOfSpaces",
                 [](const ModuleModel&, int, int) { return "ATCB" + std::string(1020, ' '); },
                 0,
                 {"ATCB00FF\r"},
                 ""},
        ReadCase{"FullBufferOfOneDigitFields",
                 [](const ModuleModel&, int, int) {
                     std::string r = "ATCB";
                     // "ATCB" plus 510 pairs of "1 " makes exactly 1024 bytes.
                     while (r.size() < 1024) {
                         r += "1 ";
                     }
                     return r;
                 },
                 0,
                 {"ATCB00FF\r"},
                 ""},
        ReadCase{"MoreThanTheBufferHolds",
                 [](const ModuleModel&, int, int) { return "ATCB" + std::string(3000, ' '); },
                 0,
                 {"ATCB00FF\r"},
                 ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- the write phase: how the module answers "ATCM..\r" ----

struct WriteCase {
    const char* name;
    std::string reply;  // to every write request
    std::string message;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WritePhaseTest : public ExchangeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritePhaseTest, AnswersAreLoggedAndTheExchangeGoesOn) {
    const WriteCase& c = GetParam();
    // The model still stores each write so the block check holds. Only the reply the driver sees
    // is replaced.
    module([this, &c](const std::string& r, int) {
        if (r.compare(0, 4, "ATCM") == 0) {
            (void)model.answer(r);
            return c.reply;
        }
        return model.answer(r);
    });
    EXPECT_EQ(exchange(), 0);
    EXPECT_EQ(requestsStartingWith("ATCM").size(), 3u);
    EXPECT_EQ(std::vector<unsigned char>(model.block, model.block + 118), fileBlock);
    // Each of the three writes logs the message once, and the exchange still returns 0.
    EXPECT_EQ(count(c.message), 3) << trace();
}

// An "ATOK\r\n" reply is logged as a wrong reply, as "ATER\r" is. A silent or three-byte reply is
// logged with its byte count.
INSTANTIATE_TEST_SUITE_P(
    Exchange, WritePhaseTest,
    ::testing::Values(WriteCase{"OkFollowedByLineFeed", "ATOK\r\n", "err dat:ATOK\r\n !!!\n"},
                      WriteCase{"WrongReply", "ATER\r", "err dat:ATER\r !!!\n"},
                      WriteCase{"Silent", "", "iread:0 Err!!!\n"},
                      WriteCase{"ThreeBytes", "ATO", "iread:3 Err!!!\n"},
                      WriteCase{"FullBufferOfSpaces", std::string(1024, ' '),
                                "err dat:" + std::string(1024, ' ') + " !!!\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
