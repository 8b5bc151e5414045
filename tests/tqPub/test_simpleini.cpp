// Settings store: loading rules, look-ups, changes, saving and iteration.
#include "SimpleIni.h"

#include "files.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vzt::read_file;
using vzt::write_file;

// Each test gets a fresh temporary directory; load writes text to settings.ini there and loads it,
// and saved writes the store to out.ini and returns its bytes.
class SimpleIniTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(tmp.remove()); }
    // Loads `text` as a settings file.
    void load(SimpleIni& ini, const std::string& text) {
        write_file(path, text);
        ASSERT_TRUE(ini.Load(path));
    }
    std::string saved(SimpleIni& ini) {
        const std::string out = dir + "/out.ini";
        EXPECT_TRUE(ini.SaveAs(out));
        return read_file(out);
    }
    // Members are initialized in declaration order, so tmp must stay above dir and path, which
    // read tmp.path().
    vzt::TempDir tmp{"vz_simpleini"};
    std::string dir = tmp.path();
    std::string path = dir + "/settings.ini";
};

// Trim strips only spaces and tabs at both ends. Per the cases, ParasitCar removes at most one
// final character, and only one below 0x20: 'a\r\n' keeps its '\r', while a trailing space, 0x7F
// and 0xC3 all stay.
TEST(SimpleIniText, TrimAndParasitCar) {
    EXPECT_EQ(SimpleIni::Trim(" \t a b \t "), "a b");
    EXPECT_EQ(SimpleIni::Trim(" \t "), "");
    EXPECT_EQ(SimpleIni::Trim("\ra\n"), "\ra\n");  // only spaces and tabs go
    struct Case {
        std::string in;
        std::string out;
    };
    for (Case c : {Case{"a\r\n", "a\r"}, Case{"a\t", "a"}, Case{"a ", "a "}, Case{"", ""}, Case{"\x1f", ""},
                   Case{"a\x7f", "a\x7f"}, Case{"a\xC3", "a\xC3"}}) {
        std::string text = c.in;
        SimpleIni::ParasitCar(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST_F(SimpleIniTest, LoadsSectionsKeysValuesAndComments) {
    SimpleIni ini;
    // Lines before any header go to section ""; header names are trimmed; a header missing its ']'
    // or followed by text still opens the section; '[]' returns to ""; a repeated header adds to
    // the earlier section.
    load(ini,
         "top=0\n"
         "[ APP ]\n"
         "port = RS485-7 ; radio # 2\n"
         "a=b#c;d\n"
         "key\n"
         "=5\n"
         "addr=1\n"
         "addr=2\n"
         "x = a = b\n"
         "[Other\n"
         "v=1 ; c\n"
         "[]\n"
         "bare=3\n"
         "[Empty]  ; header only\n"
         "[APP] trailing text\n"
         "more=yes\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* comment;
    };
    // Key and value split at the first '='; a comment starts at the first ';' or '#' and keeps its
    // leading space; a line without '=' is a key with an empty value; a repeated key keeps the
    // last value.
    const Case cases[] = {
        {"", "top", "0", ""},
        {"APP", "port", "RS485-7", " radio # 2"},
        {"APP", "a", "b", "c;d"},
        {"APP", "key", "", ""},
        {"APP", "", "5", ""},
        {"APP", "addr", "2", ""},
        {"APP", "x", "a = b", ""},
        {"APP", "more", "yes", ""},
        {"Other", "v", "1", " c"},
        {"", "bare", "3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.GetValue(c.section, c.key, "DEF"), c.value);
        EXPECT_EQ(ini.GetComment(c.section, c.key), c.comment);
    }
    // A header with no keys after it stores no section, so Empty is missing from the section list
    // too.
    EXPECT_EQ(ini.GetValue("Empty", "x", "DEF"), "DEF");
    std::vector<std::string> sections;
    for (auto it = ini.beginSection(); it != ini.endSection(); ++it) {
        sections.push_back(*it);
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"", "APP", "Other"}));
}

TEST_F(SimpleIniTest, WindowsLineEndsAndTrailingTabsLoadTheSame) {
    SimpleIni unix_ini;
    SimpleIni dos_ini;
    load(unix_ini, "[APP]\nport=RS485-7\naddr=3\ndelay=5");
    // Here the blank line is a lone '\r', and the last line ends in a tab with no line end.
    load(dos_ini, "[APP]\r\nport=RS485-7\t\r\naddr=3\r\n\r\ndelay=5\t");
    for (const char* key : {"port", "addr", "delay"}) {
        EXPECT_EQ(dos_ini.GetValue("APP", key, "DEF"), unix_ini.GetValue("APP", key, "DEF")) << key;
    }
    EXPECT_EQ(dos_ini.GetValue("APP", "delay", ""), "5");
}

TEST_F(SimpleIniTest, LongLinesLoadWhole) {
    SimpleIni ini;
    const std::string port(5000, 'p');
    load(ini, "[APP]\nport=" + port + "\naddr=4");
    EXPECT_EQ(ini.GetValue("APP", "port", ""), port);
    EXPECT_EQ(ini.GetValue<int>("APP", "addr", 0), 4);
}

TEST_F(SimpleIniTest, MissingFileAndConstructor) {
    SimpleIni ini;
    EXPECT_FALSE(ini.Load(dir + "/none.ini"));
    EXPECT_EQ(ini.GetValue("APP", "port", "DEF"), "DEF");
    const std::string missing = dir + "/none.ini";
    try {
        SimpleIni bad(missing);
        FAIL() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Unable to open the file " + missing + " in read mode.");
    }
    write_file(path, "[APP]\naddr=9\n");
    SimpleIni good(path);
    EXPECT_EQ(good.GetValue<int>("APP", "addr", 0), 9);
}

TEST_F(SimpleIniTest, ExistingEmptyValueIsNotTheDefault) {
    SimpleIni ini;
    // The string look-up returns the stored text even when it is empty. The number look-up gives
    // the default for empty, blank or ';' text, while text without digits, such as "abc" in the
    // next test, reads as 0.
    load(ini, "[APP]\naddr=\ndelay=   \n");
    EXPECT_EQ(ini.GetValue("APP", "addr", "1"), "");
    EXPECT_EQ(ini.GetValue<int>("APP", "missing", 1), 1);
    EXPECT_EQ(ini.GetValue<int>("NoSection", "addr", 4), 4);
    // A number key that holds nothing falls back to its default.
    EXPECT_EQ(ini.GetValue<int>("APP", "addr", 1), 1);
    EXPECT_EQ(ini.GetValue<int>("APP", "delay", 100), 100);
    ini.SetValue("APP", "blank", " \t ");
    EXPECT_EQ(ini.GetValue<int>("APP", "blank", 7), 7);
    ini.SetValue("APP", "semi", ";");
    EXPECT_EQ(ini.GetValue<int>("APP", "semi", 8), 8);
}

TEST_F(SimpleIniTest, GetValueIntReadsLikeStreamExtraction) {
    SimpleIni ini;
    struct Case {
        const char* text;
        int value;
    };
    // As with stream extraction into int: leading blanks are skipped, '+' is taken, there is no
    // octal or hex ("010" is 10, "0x10" stops at 'x'), no digits gives 0, and out-of-range text
    // gives the int maximum or minimum. The minimum is written -2147483647 - 1 because 2147483648
    // does not fit in int.
    const Case cases[] = {
        {"42", 42}, {" -7", -7}, {"+5", 5}, {"010", 10}, {"12ab", 12}, {"0x10", 0}, {"3.9", 3},
        {"abc", 0}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
        {"2147483648", 2147483647}, {"-2147483649", -2147483647 - 1}, {"99999999999999999999", 2147483647},
        {"\t 8", 8}, {"- 7", 0}, {"-", 0},
    };
    for (const Case& c : cases) {
        ini.SetValue("APP", "n", c.text);
        EXPECT_EQ(ini.GetValue<int>("APP", "n", -1), c.value) << c.text;
    }
    EXPECT_EQ(ini.GetValue<double>("APP", "missing", 2.5), 2.5);
}

TEST_F(SimpleIniTest, SettersKeepTheOtherHalfAndDeleteKeepsTheSection) {
    SimpleIni ini;
    load(ini, "[APP]\nport=RS485-7 ; radio\n");
    // SetValue replaces only the value and SetComment only the comment; SetComment on a missing
    // section and key creates the key with an empty value.
    ini.SetValue("APP", "port", "pts/3");
    EXPECT_EQ(ini.GetComment("APP", "port"), " radio");
    ini.SetComment("APP", "port", "new");
    EXPECT_EQ(ini.GetValue("APP", "port", ""), "pts/3");
    ini.SetComment("New", "k", "c");
    EXPECT_EQ(ini.GetValue("New", "k", "DEF"), "");

    // DeleteKey returns the number of keys removed; on a missing section it returns 0 yet leaves
    // an empty Ghost section, as the saved text shows.
    EXPECT_EQ(ini.DeleteKey("APP", "port"), 1);
    EXPECT_EQ(ini.DeleteKey("APP", "port"), 0);
    EXPECT_EQ(ini.DeleteKey("Ghost", "k"), 0);
    // Sections are separated by a blank line, an empty section is its header plus a blank line,
    // and a comment follows a tab and ';' with no space added.
    EXPECT_EQ(saved(ini), "[APP]\n\n[Ghost]\n\n[New]\nk=\t;c\n");

    // Look-ups never add entries.
    SimpleIni empty;
    EXPECT_EQ(empty.GetValue("A", "b", "d"), "d");
    EXPECT_EQ(empty.GetComment("A", "b"), "");
    EXPECT_TRUE(empty.beginSection() == empty.endSection());
}

TEST_F(SimpleIniTest, SavesInByteOrderWithDescriptions) {
    SimpleIni ini;
    // '#' lines before a header describe the section, and before a key they describe the key, even
    // across a blank line; a blank-led ';' line becomes the empty-key entry; '#' lines at the end
    // describe nothing and are dropped.
    load(ini,
         "#radio settings\n"
         "#second line\n"
         "[APP]\n"
         "port=RS485-7 ; radio\n"
         "#serial port\n"
         "\n"
         "addr=1\n"
         "  ; blank-led comment\n"
         "[Zed]\n"
         "z=1\n"
         "[\xC3\xA9t\xC3\xA9]\n"
         "u=2\n"
         "[Ab]\n"
         "b=1\n"
         "[A]\n"
         "a=1\n"
         "# lost at the end\n");
    // Byte order puts "APP" before "Ab" because 'P' (0x50) sorts below 'b' (0x62), and it puts the
    // name starting with byte 0xC3 last.
    EXPECT_EQ(saved(ini),
              "[A]\n"
              "a=1\n"
              "\n"
              "#radio settings\n"
              "#second line\n"
              "[APP]\n"
              // The entry with the empty key name comes first; it shares the section's
              // description, which is written above it again.
              "#radio settings\n"
              "#second line\n"
              "# blank-led comment\n"
              "#serial port\n"
              "addr=1\n"
              "port=RS485-7\t; radio\n"
              "\n"
              "[Ab]\n"
              "b=1\n"
              "\n"
              "[Zed]\n"
              "z=1\n"
              "\n"
              "[\xC3\xA9t\xC3\xA9]\n"
              "u=2\n");
}

TEST_F(SimpleIniTest, DescriptionsJoinLinesAndSurviveReload) {
    SimpleIni ini;
    // The leading empty '#' line is dropped on save; the one between "one" and "three" is kept.
    load(ini, "#\n#one\n#\n#three\n[S]\nk=1\n");
    std::string out = saved(ini);
    EXPECT_EQ(out, "#one\n#\n#three\n[S]\nk=1\n");
    // A new load keeps descriptions of names the new file does not describe.
    load(ini, "[S]\nk=2\n");
    EXPECT_EQ(saved(ini), "#one\n#\n#three\n[S]\nk=2\n");
}

TEST_F(SimpleIniTest, LaterDescriptionReplacesAnEarlierOne) {
    SimpleIni ini;
    // The second description of S and of k replaces the first, and the repeated header merges into
    // one section.
    load(ini, "#first\n[S]\n#k one\nk=1\n#second\n[S]\n#k two\nk=2\n");
    EXPECT_EQ(saved(ini), "#second\n[S]\n#k two\nk=2\n");
}

TEST_F(SimpleIniTest, EmptyKeyEntriesSaveAsComments) {
    SimpleIni ini;
    load(ini, "=5\n  # note\n[S]\n=7\n");
    // Both lines without a key share the empty key name: the later one wins.
    EXPECT_EQ(ini.GetValue("", "", "DEF"), "");
    // An empty-key entry saves only its comment, as a '#' line; in [S], with no comment, it leaves
    // an empty line.
    EXPECT_EQ(saved(ini), "# note\n\n[S]\n\n");
}

TEST_F(SimpleIniTest, SaveRoundTrip) {
    SimpleIni ini;
    load(ini, "[APP]\n#the port\nport = pts/7:115200,n,8,1 ; radio\naddr=300\n");
    ASSERT_TRUE(ini.Save());
    SimpleIni again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.GetValue("APP", "port", ""), "pts/7:115200,n,8,1");
    EXPECT_EQ(again.GetComment("APP", "port"), " radio");
    EXPECT_EQ(again.GetValue<int>("APP", "addr", 1), 300);
    // Key and value are joined by '=' without spaces, the comment follows a tab and ';' with its
    // own leading space, the description stays above port, and addr sorts first.
    EXPECT_EQ(read_file(path), "[APP]\naddr=300\n#the port\nport=pts/7:115200,n,8,1\t; radio\n");

    // The rewritten file keeps its mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(again.Save());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SimpleIniTest, FailedSaveLeavesTheOldFile) {
    SimpleIni ini;
    load(ini, "[APP]\naddr=1\n");
    ini.SetValue("APP", "addr", "2");
    EXPECT_FALSE(ini.SaveAs(dir + "/missing/out.ini"));

    // The directory refuses new files: the old file must stay whole.
    if (geteuid() != 0) {
        // Root ignores directory permissions, so this part runs only for other users; with mode
        // 0500 nothing new can be created there, so Save must fail.
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
        EXPECT_FALSE(ini.Save());
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        EXPECT_EQ(read_file(path), "[APP]\naddr=1\n");
    }
    // Renaming over a directory fails after the temporary file was written.
    const std::string target = dir + "/adir";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // The target is an existing directory, so the final rename fails; the .tmp file written beside
    // it must be gone.
    EXPECT_FALSE(ini.SaveAs(target));
    EXPECT_NE(access((target + ".tmp").c_str(), F_OK), 0) << "temporary file left behind";

    EXPECT_TRUE(ini.Save());
    EXPECT_EQ(read_file(path), "[APP]\naddr=2\n");
}

TEST_F(SimpleIniTest, WriteErrorPartWayLeavesTheOldFile) {
    write_file(path, "[APP]\naddr=1\n");
    // The limit is set in a child process, so the test process keeps none of it; the child returns
    // 2 if loading fails, 1 if Save claims success and 0 if it reports failure.
    const int status = vzt::run_in_child([&] {
        // A file size limit makes writing fail part-way, like a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // The old file is 13 bytes, well under 200, while 100 keys with 20-byte values need over
        // 2000.
        struct rlimit limit = {200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        SimpleIni ini;
        if (!ini.Load(path)) {
            return 2;
        }
        for (int i = 0; i < 100; ++i) {
            ini.SetValue("APP", "key" + std::to_string(i), std::string(20, 'v'));
        }
        return ini.Save() ? 1 : 0;
    });
    ASSERT_GE(status, 0) << "the child was not run";
    ASSERT_LT(status, 128) << "a signal ended the child";
    EXPECT_EQ(status, 0) << "a failed write was reported as saved";
    EXPECT_EQ(read_file(path), "[APP]\naddr=1\n");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "temporary file left behind";
}

TEST_F(SimpleIniTest, KeyIteratorsWalkInOrder) {
    SimpleIni ini;
    EXPECT_TRUE(ini.beginKey("none") == ini.endKey("none"));
    load(ini, "[APP]\nport=x\naddr=1\ndelay=2\nPacket=3\n");
    EXPECT_TRUE(ini.beginKey("none") == ini.endKey("none"));
    std::vector<std::string> keys;
    for (auto it = ini.beginKey("APP"); it != ini.endKey("APP"); ++it) {
        keys.push_back(*it + "=" + ini.GetValue("APP", *it, "?"));
    }
    // Byte order puts "Packet" before the lowercase names.
    EXPECT_EQ(keys, (std::vector<std::string>{"Packet=3", "addr=1", "delay=2", "port=x"}));
    SimpleIni::KeyIterator a;
    SimpleIni::KeyIterator b;
    EXPECT_FALSE(a != b);
}

}  // namespace
