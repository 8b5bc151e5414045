// Settings files: SimpleIni::Load on any file text, and the look-ups the programs make.
//
// Input: the file's bytes. The store reads them through Load(FILE*), the part of
// Load(path) after the file is opened, from a stream on the input in memory. After the load
// every key that iteration shows is found by GetValue whatever the default, and the text the
// store saves (WriteAll, as SaveAs writes it) loads again.
#include <cstdio>
#include <sstream>
#include <string>

#include "SimpleIni.h"
#include "fuzz_util.h"

namespace {

// The settings both programs read from section "APP".
const char* const kProgramKeys[] = {"port", "addr", "delay", "packet", "datFile"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SimpleIni ini;
    {
        FuzzMemFile in(data, size);
        FUZZ_CHECK(ini.Load(in.get()));
    }
    for (const char* key : kProgramKeys) {
        (void)ini.GetValue("APP", key, "default");
        (void)ini.GetValue<int>("APP", key, 7);
    }
    for (auto sec = ini.beginSection(); sec != ini.endSection(); ++sec) {
        for (auto key = ini.beginKey(*sec), end = ini.endKey(*sec); key != end; ++key) {
            // Found whatever the default: a value other than the first default can only be
            // the key's; only when it is that default does a second default tell them apart.
            const std::string a = ini.GetValue(*sec, *key, "\x01");
            FUZZ_CHECK(a != "\x01" || ini.GetValue(*sec, *key, "\x02") == "\x01");
            (void)ini.GetValue<int>(*sec, *key, 0);
        }
    }
    std::ostringstream saved;
    FUZZ_CHECK(ini.WriteAll(saved));
    const std::string text = saved.str();
    SimpleIni again;
    FuzzMemFile in(text.data(), text.size());
    FUZZ_CHECK(again.Load(in.get()));
    return 0;
}
