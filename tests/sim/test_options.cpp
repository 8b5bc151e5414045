// The simulator's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimOptions.h"

namespace {

// Builds a C-style argv from the strings and returns parseSimOptions' result code; args is taken
// by value, so the char pointers point into this call's own strings, which stay alive and unmoved
// until parseSimOptions returns.
int parse(std::vector<std::string> args, SimOptions& opt, std::string& err) {
    // Slot 0 holds a program name as in a real argv, so the options under test start at index 1.
    args.insert(args.begin(), "vedazazur_sim");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    return parseSimOptions(static_cast<int>(argv.size()), argv.data(), opt, err);
}

TEST(SimOptions, DefaultsAndValues) {
    SimOptions opt;
    std::string err;
    // With no options, every field checked below must keep its default.
    ASSERT_EQ(parse({}, opt, err), OPT_RUN);
    EXPECT_EQ(opt.modules, 2);
    EXPECT_EQ(opt.lora.sf, 7);
    EXPECT_EQ(opt.lora.bwHz, 125000.0);
    EXPECT_EQ(opt.lora.cr, 1);
    EXPECT_EQ(opt.lora.preamble, 8);
    EXPECT_FALSE(opt.lora.implicitHeader);
    EXPECT_TRUE(opt.lora.crc);
    EXPECT_EQ(opt.lora.ldro, LdroMode::Auto);
    EXPECT_EQ(opt.baud, 115200);
    EXPECT_EQ(opt.channel, ChannelMode::PerLink);
    EXPECT_TRUE(opt.lbt);

    // Both the separate and the '=' form of a value are accepted; the same opt is reused across
    // the three calls, so each call checks only the fields it sets.
    ASSERT_EQ(parse({"--ports-file", "p", "--fast", "--sf=12", "--bw", "62.5", "--cr", "4/7", "--ldro", "off",
                     "--header", "implicit", "--crc", "off", "--loss", "0.25", "--seed", "99", "--cfg-wrong",
                     "1:write-lf", "--cfg-silent", "0", "--modules", "4", "--cfg-chunk", "59"},
                    opt, err),
              OPT_RUN)
        << err;
    EXPECT_EQ(opt.portsFile, "p");
    EXPECT_TRUE(opt.fast);
    EXPECT_EQ(opt.lora.sf, 12);
    // --bw takes kHz: 62.5 must come out as 62500 Hz, and --cr 4/7 is expected to be stored as 3.
    EXPECT_EQ(opt.lora.bwHz, 62500.0);
    EXPECT_EQ(opt.lora.cr, 3);
    EXPECT_EQ(opt.lora.ldro, LdroMode::Off);
    EXPECT_TRUE(opt.lora.implicitHeader);
    EXPECT_FALSE(opt.lora.crc);
    EXPECT_EQ(opt.pLoss, 0.25);
    EXPECT_EQ(opt.seed, 99u);
    EXPECT_EQ(opt.cfgFaults[1], CfgFault::WriteLf);
    EXPECT_EQ(opt.cfgFaults[0], CfgFault::Silent);
    EXPECT_EQ(opt.cfgChunk, 59);

    // 200 modules make fault index 199 valid here, while --cfg-silent 5 with the default two
    // modules is refused below.
    ASSERT_EQ(parse({"--modules", "200", "--channel", "shared", "--lbt=off", "--cfg-silent", "199",
                     "--sched-slice-us", "200"},
                    opt, err),
              OPT_RUN)
        << err;
    EXPECT_EQ(opt.sliceUs, 200);
    EXPECT_EQ(opt.modules, 200);
    EXPECT_EQ(opt.channel, ChannelMode::Shared);
    EXPECT_FALSE(opt.lbt);
    EXPECT_EQ(opt.cfgFaults[199], CfgFault::Silent);
}

TEST(SimOptions, BadCommandLinesAreRefusedWithAReason) {
    // Each entry breaks one rule: an unknown option, a value out of range or with trailing text, a
    // missing value, a value on a flag that takes none, an empty path or a bare word; 257 modules
    // and a 50 us slice are refused where 200 of each pass above.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--sf", "13"},        {"--sf", "7x"},         {"--loss", "1.5"},
        {"--loss"},           {"--cr", "4/9"},       {"--ldro", "maybe"},    {"--modules", "0"},
        {"--fast=1"},         {"--cfg-wrong", "0"},  {"--cfg-wrong", "0:odd"}, {"--cfg-silent", "5"},
        {"--air-packet", "300"}, {"--rx-buffer", "100"}, {"--ports-file", ""}, {"positional"},
        {"--modules", "257"},    {"--channel", "all"},  {"--lbt", "1"},       {"--sched-slice-us", "50"},
    };
    for (const auto& args : bad) {
        SimOptions opt;
        std::string err;
        // args[0] names the failing case in the report.
        EXPECT_EQ(parse(args, opt, err), OPT_ERROR) << args[0];
        // A refusal must come with a non-empty reason in err.
        EXPECT_FALSE(err.empty());
    }
    SimOptions opt;
    std::string err;
    parse({"--bogus"}, opt, err);
    // The reason quotes the offending option verbatim.
    EXPECT_EQ(err, "unknown option '--bogus'");
    EXPECT_EQ(parse({"--help"}, opt, err), OPT_HELP);
}

TEST(SimOptions, AttachedDevicesAreTheFirstModulesInOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> attach;
        int modules;
    };
    // Attached devices fill opt.attach in command-line order; the module count rises to the number
    // of attachments when they exceed the default two, while an explicit --modules 4 with one
    // attachment stays 4.
    const Case cases[] = {
        {{"--attach", "/dev/ttyA", "--attach=/dev/ttyB"}, {"/dev/ttyA", "/dev/ttyB"}, 2},
        {{"--attach", "/dev/ttyA"}, {"/dev/ttyA"}, 2},
        {{"--attach", "a", "--attach", "b", "--attach", "c"}, {"a", "b", "c"}, 3},
        {{"--modules", "4", "--attach", "a"}, {"a"}, 4},
    };
    for (const Case& c : cases) {
        SimOptions opt;
        std::string err;
        ASSERT_EQ(parse(c.args, opt, err), OPT_RUN) << err;
        EXPECT_EQ(opt.attach, c.attach);
        EXPECT_EQ(opt.modules, c.modules) << c.args.size();
    }
    SimOptions opt;
    std::string err;
    // An empty device path is refused.
    EXPECT_EQ(parse({"--attach", ""}, opt, err), OPT_ERROR);
}

}  // namespace
