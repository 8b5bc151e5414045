// The whole link as processes: the radio module simulator, vedazazur_n and vedazazur_r, in a
// temporary VORODOZOR_HOME, each program in a working directory of its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "link_test.h"

namespace {

class Link : public vzt::LinkTest {
protected:
    void SetUp() override { prepare(3000); }

    // The modules take data as soon as they have acknowledged their configuration: the root
    // sends its first request about 500 ms after its last configuration write.
    void start(const std::vector<std::string>& simOptions) {
        std::vector<std::string> options{"--fast", "--seed", "3"};
        options.insert(options.end(), simOptions.begin(), simOptions.end());
        start_link(options, 100, 256);
    }

    // Waits for the start line and the first transfer line of the result log.
    std::vector<std::string> first_transfer() {
        await_transfers(1);
        return result_lines();
    }
};

TEST_F(Link, FirstTransferFetchesTheNodesFile) {
    start({});
    const auto lines = first_transfer();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(vzt::is_start_line(lines[0])) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("1=\\[log\\]\\[[^\\]]+\\]\\[state:Succ\\]\\[DataSize:3000\\]"
                                                      "\\[Succ\\(1\\)/100\\.00%,Fail\\(0\\)/0\\.00%\\]"
                                                      "\\[time:\\([^)]+\\),Speed:[0-9]+\\.[0-9]{3} Bps\\]"
                                                      "\\[frame:total\\(14\\),err\\(0\\)\\]")))
        << lines[1];
    const std::string stored = vzt::read_file(storedPath());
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
