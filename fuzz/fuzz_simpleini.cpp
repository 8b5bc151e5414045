// Settings files: SimpleIni::Load on any file text, and the look-ups the programs make.
//
// Input: the file's bytes. After the load every key that iteration shows is found by
// GetValue whatever the default, and the store can be saved and loaded again.
#include <string>

#include "SimpleIni.h"
#include "fuzz_util.h"

namespace {

// The settings both programs read from section "APP".
const char* const kProgramKeys[] = {"port", "addr", "delay", "packet", "datFile"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_path("settings.ini");
    fuzz_write_file(path, data, size);
    SimpleIni ini;
    FUZZ_CHECK(ini.Load(path));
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
    const std::string saved = fuzz_path("saved.ini");
    FUZZ_CHECK(ini.SaveAs(saved));
    SimpleIni again;
    FUZZ_CHECK(again.Load(saved));
    return 0;
}
