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
        for (auto key = ini.beginKey(*sec); key != ini.endKey(*sec); ++key) {
            const std::string a = ini.GetValue(*sec, *key, "\x01");
            FUZZ_CHECK(a == ini.GetValue(*sec, *key, "\x02"));
            (void)ini.GetComment(*sec, *key);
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
