// YD/T 1363.3 frames: CBufHelper::YdChk and YdDatLen on any text.
//
// Input: the frame text as received. It is checked in a buffer of exactly its size. The same
// bytes, taken as INFO, are also built into a frame with YdCmd, which YdChk must accept.
#include <cstring>
#include <memory>

#include "BufHelper.h"
#include "fuzz_util.h"

namespace {

void check_received(const uint8_t* data, size_t size) {
    const int len = static_cast<int>(size);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[size > 0 ? size : 1]);
    memcpy(frame.get(), data, size);
    const int rc = CBufHelper::YdChk(frame.get(), len);
    FUZZ_CHECK(rc >= 0 && rc <= 7);
    const int lenid = CBufHelper::YdDatLen(frame.get(), len);
    FUZZ_CHECK(len <= 17 ? lenid == -1 : lenid >= 0 && lenid <= 0xFFF);
    if (rc == 0) {
        // A sound frame: LENID counts the INFO characters between the header and the CHKSUM.
        const unsigned char* cr = static_cast<const unsigned char*>(memchr(frame.get(), '\r', size));
        const int flen = cr != nullptr ? static_cast<int>(cr - frame.get()) + 1 : len;
        FUZZ_CHECK(lenid == flen - 18);
    }
}

void check_built(const uint8_t* data, size_t size) {
    if (size < 4) {
        return;
    }
    const int infoLen = static_cast<int>(size - 4) % 2048;
    std::unique_ptr<unsigned char[]> info(new unsigned char[infoLen > 0 ? infoLen : 1]);
    memcpy(info.get(), data + 4, static_cast<size_t>(infoLen));
    const size_t room = 19 + 2 * static_cast<size_t>(infoLen);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    const int n = CBufHelper::YdCmd(out.get(), data[0], data[1], data[2], data[3], info.get(), infoLen);
    FUZZ_CHECK(n == 18 + 2 * infoLen);
    FUZZ_CHECK(CBufHelper::YdChk(out.get(), n) == 0);
    FUZZ_CHECK(CBufHelper::YdDatLen(out.get(), n) == 2 * infoLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_received(data, size);
    check_built(data, size);
    return 0;
}
