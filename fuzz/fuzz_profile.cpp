// Profile files: parse_file, read_profile_text, read_profile_text_int and write_profile_text
// (what read_profile_string, read_profile_int and write_profile_string do with the file's
// text once they have read it) on any text.
//
// Input: one byte, then the text. The byte picks the section and key asked for (low 4 bits),
// the size of the value buffer (bits 4-5), whether read_profile_text_int runs too (bit 6)
// and whether a value is written (bit 7). A value found comes back terminated within its
// buffer; a value written is found again in the new text with exactly the text written.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "tqProfile.h"

namespace {

struct Name {
    const char* section;
    const char* key;
};

// Names as a caller gives them: no line ends, no '=', no key that begins with ';' or '['.
const Name kNames[] = {
    {"APP", "addr"}, {"APP", "port"}, {"A", "k"},         {"APP", "a"},     {"sec tion", "key "}, {"[", "k"},
    {"x]", "y"},     {"AP", "ad"},    {"\t", "k"},        {"0", "0"},       {"APP", "delay"},     {"APPX", "addrx"},
    {"APP", "ad"},   {"P", "p q"},    {"APP", "addr\t"},  {"a b c", "x"},
};

void check_parse(const Name& n, const std::string& text) {
    int sec_s, sec_e, key_s, key_e, value_s, value_e;
    const int found = parse_file(n.section, n.key, text.c_str(), &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e);
    const int len = static_cast<int>(strlen(text.c_str()));
    if (found == 1) {
        FUZZ_CHECK(0 < sec_s && sec_s <= sec_e && sec_e <= key_s && key_s <= key_e + 1);
        FUZZ_CHECK(value_s == key_e + 2);
        FUZZ_CHECK(value_s <= value_e && value_e <= len);
        FUZZ_CHECK(text[static_cast<size_t>(value_s) - 1] == '=');
    } else {
        FUZZ_CHECK(found == 0 && key_s == -1 && value_s == -1 && value_e == -1);
    }
}

void check_read(const Name& n, const std::string& text, int size, bool asInt) {
    std::unique_ptr<char[]> value(new char[size]);
    memset(value.get(), 'Z', static_cast<size_t>(size));
    const int found = read_profile_text(n.section, n.key, value.get(), size, "dflt", text.c_str());
    FUZZ_CHECK(found == 0 || found == 1);
    FUZZ_CHECK(memchr(value.get(), '\0', static_cast<size_t>(size)) != nullptr);
    if (found == 0) {
        FUZZ_CHECK(strncmp(value.get(), "dflt", static_cast<size_t>(size - 1)) == 0);
    }
    if (asInt) {
        (void)read_profile_text_int(n.section, n.key, -5, text.c_str());
    }
}

void check_write(const Name& n, const std::string& text) {
    const char kValue[] = "v=1 2";
    std::string after;
    if (write_profile_text(n.section, n.key, kValue, text.data(), text.size(), after) != 1) {
        return;
    }
    char back[64];
    FUZZ_CHECK(read_profile_text(n.section, n.key, back, sizeof back, nullptr, after.c_str()) == 1);
    FUZZ_CHECK(strcmp(back, kValue) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Name& n = kNames[data[0] & 15];
    const int kSizes[4] = {1, 4, 16, 46};
    const int valueSize = kSizes[(data[0] >> 4) & 3];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_parse(n, text);
    check_read(n, text, valueSize, (data[0] & 0x40) != 0);
    if ((data[0] & 0x80) != 0) {
        check_write(n, text);
    }
    return 0;
}
