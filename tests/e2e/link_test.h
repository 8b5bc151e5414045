// The end-to-end tests' fixture: the link rig of the support library, with the transfer lines of
// the result log taken apart by a pattern of the tests' own.
#ifndef TESTS_E2E_LINK_TEST_H
#define TESTS_E2E_LINK_TEST_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "files.h"
#include "link_rig.h"
#include "process.h"
#include "trace.h"

namespace vzt {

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

// The line format written out once more as a pattern, on purpose apart from the root's writer
// and the report's reader: a change of the format that both of them follow still fails here.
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

// The start line, likewise a pattern of the tests' own.
inline bool is_start_line(const std::string& line) {
    static const std::regex re("~{11}=\\[Start Test\\]\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\]~{10}");
    return std::regex_match(line, re);
}

class LinkTest : public LinkRig {
protected:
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
        const bool done = wait_until(
            [&] {
                lines = transfers();
                for (; checked < lines.size(); ++checked) {
                    if (lines[checked].nSucc > succSeen) {
                        succSeen = lines[checked].nSucc;
                        const std::string stored = read_file(storedPath());
                        EXPECT_TRUE(stored == nodeFile)
                            << "transfer " << lines[checked].index << " counted as a success stored " << stored.size()
                            << " bytes that differ from the node's " << nodeFile.size();
                    }
                }
                return lines.size() >= n;
            },
            timeoutMs * static_cast<int>(n));
        EXPECT_TRUE(done) << "no transfer line " << n << "; root trace:\n" << read_file(rootTracePath());
        return lines;
    }
};

}  // namespace vzt

#endif
