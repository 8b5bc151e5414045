// Modbus ASCII frames into RTU frames: CBufHelper::ModBusAscii2Rtu on any text.
//
// Input: the ASCII frame as received (':' ... LRC, CR LF). It is converted from a buffer of
// exactly its size into an output of exactly the size the RTU frame may take. The same bytes,
// taken as an RTU frame, also go through ModBusRtu2Ascii and back, which must give the frame
// with its CRC.
#include <cstring>
#include <memory>

#include "BufHelper.h"
#include "fuzz_util.h"

namespace {

void check_crc(const unsigned char* rtu, int n) {
    FUZZ_CHECK(n >= 3);
    unsigned char copy[256];
    FUZZ_CHECK(n - 2 <= static_cast<int>(sizeof copy));
    memcpy(copy, rtu, static_cast<size_t>(n - 2));
    const uint16_t crc = CBufHelper::crc16(copy, static_cast<unsigned char>(n - 2));
    FUZZ_CHECK(rtu[n - 2] == (crc & 0xFF) && rtu[n - 1] == (crc >> 8));
}

void check_received(const uint8_t* data, size_t size) {
    const unsigned len = static_cast<unsigned>(size);
    std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
    memcpy(text.get(), data, size);
    // One byte per digit pair after ':' before CR LF, and one more for the CRC's high byte.
    const size_t room = size > 3 ? (size - 3 + 1) / 2 + 1 : 1;
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    const int n = CBufHelper::ModBusAscii2Rtu(text.get(), out.get(), len);
    FUZZ_CHECK(n == -1 || (n >= 3 && static_cast<size_t>(n) <= room));
    if (n > 0 && n - 2 <= 255) {
        check_crc(out.get(), n);
    }
}

// The input as an RTU frame (its last two bytes standing for the CRC): to ASCII and back.
void check_round_trip(const uint8_t* data, size_t size) {
    if (size < 3 || size > 200) {
        return;
    }
    const unsigned len = static_cast<unsigned>(size);
    std::unique_ptr<char[]> ascii(new char[2 * size + 1]);
    const int chars = CBufHelper::ModBusRtu2Ascii(data, ascii.get(), len);
    FUZZ_CHECK(chars == static_cast<int>(2 * size + 1));
    std::unique_ptr<unsigned char[]> back(new unsigned char[size]);
    const int n = CBufHelper::ModBusAscii2Rtu(ascii.get(), back.get(), static_cast<unsigned>(chars));
    FUZZ_CHECK(n == static_cast<int>(size));
    FUZZ_CHECK(memcmp(back.get(), data, size - 2) == 0);
    check_crc(back.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_received(data, size);
    check_round_trip(data, size);
    return 0;
}
