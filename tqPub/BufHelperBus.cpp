// Field-bus frame helpers: CRCs, Modbus RTU/ASCII frames, YD/T 1363.3 frames and
// character-set conversion.
#include "BufHelper.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <iconv.h>

namespace {

// Modbus RTU CRC: start 0xFFFF, shift right with the reflected polynomial 0xA001, no final XOR.
uint16_t crc16_modbus(const unsigned char* data, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : crc >> 1;
    }
    return crc;
}

void put_crc16(unsigned char* p, uint16_t crc) {
    // Low byte first, the order in which a Modbus RTU frame carries its CRC.
    p[0] = static_cast<unsigned char>(crc & 0xFF);
    p[1] = static_cast<unsigned char>(crc >> 8);
}

// Address, function, then register and count, each big-endian: 6 bytes.
int write_header(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count) {
    out[0] = addr;
    out[1] = func;
    out[2] = static_cast<unsigned char>(reg >> 8);
    out[3] = static_cast<unsigned char>(reg & 0xFF);
    out[4] = static_cast<unsigned char>(count >> 8);
    out[5] = static_cast<unsigned char>(count & 0xFF);
    return 6;
}

// LCHKSUM of a 12-bit LENID: the negated sum of its three hex digits, 4 bits.
unsigned lchksum(unsigned lenid) {
    // Example: LENID 0x012 has digit sum 3, so LCHKSUM is (0 - 3) & 0xF = 0xD and the LENGTH field
    // reads D012.
    const unsigned digits = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    return (0u - digits) & 0xFu;
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The negated 16-bit sum of `len` characters: the YD/T 1363.3 CHKSUM.
unsigned yd_chksum(const unsigned char* p, int len) {
    // Taken over the ASCII characters, so their sum plus CHKSUM is 0 modulo 65536.
    return (0u - CBufHelper::sum(p, len)) & 0xFFFFu;
}

// The descriptor iconv_open gives when it cannot convert.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

uint16_t CBufHelper::crc16(unsigned char* data, unsigned char len) {
    // The len parameter is one byte, so a single call covers at most 255 bytes.
    if (data == nullptr) return 0xFFFF;
    return crc16_modbus(data, len);
}

uint16_t CBufHelper::crc16x(unsigned char* data, unsigned char len) {
    // Start 0, shift left with polynomial 0x1021, no reflection and no final XOR.
    uint16_t crc = 0;
    if (data == nullptr) return crc;
    for (unsigned i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint32_t CBufHelper::crc32_mpeg_2(unsigned char* data, unsigned long len) {
    // Start 0xFFFFFFFF, shift left with polynomial 0x04C11DB7, no reflection and no final XOR, the
    // CRC-32/MPEG-2 parameters.
    uint32_t crc = 0xFFFFFFFFu;
    if (data == nullptr) return crc;
    for (unsigned long i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

int CBufHelper::ModBusCmd(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count) {
    if (out == nullptr) return 0;
    write_header(out, addr, func, reg, count);
    put_crc16(out + 6, crc16(out, 6));
    // 6 header bytes and 2 CRC bytes, so out must hold 8.
    return 8;
}

int CBufHelper::ModBusCmdAscii(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg,
                               uint16_t count) {
    if (out == nullptr) return 0;
    unsigned char rtu[8];
    ModBusCmd(rtu, addr, func, reg, count);
    // The first CRC byte is overwritten by the LRC of the 6 header bytes, so 7 bytes are encoded.
    rtu[6] = lrc(rtu, 6);
    out[0] = ':';
    // Byte k becomes characters 1+2k and 2+2k, filling 1 through 14 before CR LF; out needs 18
    // bytes with the NUL, which the result of 17 leaves out.
    for (int k = 0; k < 7; ++k) {
        out[1 + 2 * k] = static_cast<unsigned char>(_hexchar(static_cast<unsigned char>(rtu[k] >> 4)));
        out[2 + 2 * k] = static_cast<unsigned char>(_hexchar(rtu[k]));
    }
    out[15] = '\r';
    out[16] = '\n';
    out[17] = '\0';
    return 17;
}

int CBufHelper::ModBusCmdN(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count,
                           unsigned char* data) {
    if (out == nullptr) return 0;
    const bool writes = func == 15 || func == 16;
    // A write without data sends a count of 0, so nothing is copied from null.
    if (data == nullptr && writes) count = 0;
    size_t n = static_cast<size_t>(write_header(out, addr, func, reg, count));
    if (writes) {
        // Function 15 packs coils 8 to a byte, rounding up (10 coils need 2 bytes); function 16
        // takes 2 bytes per register. The byte-count field keeps only the low 8 bits.
        const size_t bytes = func == 15 ? count / 8u + (count % 8u ? 1u : 0u) : 2u * count;
        out[n++] = static_cast<unsigned char>(bytes & 0xFF);
        if (bytes > 0) std::memcpy(out + n, data, bytes);
        n += bytes;
    }
    // Over the whole request, even beyond the 255 bytes one crc16 call covers.
    put_crc16(out + n, crc16_modbus(out, n));
    return static_cast<int>(n + 2);
}

int CBufHelper::ModBusRtu2Ascii(const unsigned char* rtu, char* out, unsigned len) {
    if (rtu == nullptr || out == nullptr || len < 2 || len > (INT_MAX - 1) / 2) return -1;
    // The last two bytes, the RTU CRC, are dropped; the LRC of the rest takes their place.
    const unsigned n = len - 2;
    const unsigned char check = ModBusAsciiLRC(rtu, n);
    char* p = out;
    *p++ = ':';
    for (unsigned i = 0; i < n; ++i) {
        *p++ = hex2asciiHigh(rtu[i]);
        *p++ = hex2asciiLow(rtu[i]);
    }
    *p++ = hex2asciiHigh(check);
    *p++ = hex2asciiLow(check);
    *p++ = '\r';
    *p++ = '\n';
    // ':' plus 2 characters for each of the n data bytes and the LRC, plus CR LF: 1 + 2(len - 2) +
    // 2 + 2 = 2len + 1. No NUL is written.
    return static_cast<int>(2 * len + 1);
}

int CBufHelper::ModBusAscii2Rtu(const char* text, unsigned char* out, unsigned len) {
    // ':', at least one data byte and the LRC, CR LF; whole pairs of digits only; no text
    // that ends (NUL) before the `len` characters it is said to hold.
    if (text == nullptr || out == nullptr || len < 7 || len > INT_MAX || (len - 3) % 2 != 0) return -1;
    if (std::memchr(text, '\0', len) != nullptr) return -1;
    unsigned m = 0;
    // Decodes (len - 3) / 2 bytes, the last of them the LRC; len 17 gives 7 bytes.
    for (unsigned pos = 1; pos < len - 2; pos += 2)
        out[m++] = static_cast<unsigned char>(ascii2hex(text[pos]) * 16 + ascii2hex(text[pos + 1]));
    if (out[m - 1] != ModBusAsciiLRC(out, m - 1)) return -1;
    // The two CRC bytes go where the LRC was, so 6 data bytes come out as 8 and the result is m +
    // 1.
    put_crc16(out + m - 1, crc16_modbus(out, m - 1));
    return static_cast<int>(m + 1);
}

unsigned char CBufHelper::ModBusAsciiLRC(const unsigned char* data, unsigned len) {
    unsigned char total = 0;
    if (data == nullptr) return 0;
    for (unsigned i = 0; i < len; ++i) total = static_cast<unsigned char>(total + data[i]);
    return static_cast<unsigned char>(0u - total);
}

int CBufHelper::YdCmd(unsigned char* out, unsigned char adr, unsigned char cid1, unsigned char cid2, unsigned char ver,
                      unsigned char* info, int infoLen) {
    if (out == nullptr || infoLen < 0) return -1;
    // LENID is 12 bits and counts hex characters, 2 per INFO byte, so n is kept below 2048 (2 ×
    // 2047 = 4094).
    const int n = infoLen % 2048;
    if (n > 0 && info == nullptr) return -1;
    const unsigned lenid = 2u * static_cast<unsigned>(n);
    const unsigned length = lchksum(lenid) << 12 | lenid;
    char* p = reinterpret_cast<char*>(out);
    // '~' and 12 digits: VER, ADR, CID1, CID2 and LENGTH; the NUL at 13 is overwritten by the
    // first INFO digit.
    std::snprintf(p, 14, "~%02X%02X%02X%02X%04X", ver, adr, cid1, cid2, length);
    for (int i = 0; i < n; ++i) std::snprintf(p + 13 + 2 * i, 3, "%02X", info[i]);
    const int body = 12 + 2 * n;  // VER through the end of INFO
    // CHKSUM over everything after '~', then CR; the frame is 18 + 2n characters, and out needs
    // one more byte for the NUL that snprintf writes.
    std::snprintf(p + 1 + body, 6, "%04X\r", yd_chksum(out + 1, body));
    return 18 + 2 * n;
}

int CBufHelper::YdChk(const unsigned char* frame, int len) {
    // Results: 0 valid, 1 null or too short, 2 no '~', 3 a non-hex character before the CR, 4 too
    // short up to the CR, 5 LENID not matching the INFO length, 6 bad LCHKSUM, 7 bad CHKSUM.
    if (frame == nullptr || len <= 17) return 1;
    if (frame[0] != '~') return 2;
    int flen = len;
    for (int i = 1; i < len; ++i) {
        if (frame[i] == '\r') {
            // flen counts up to and including the first CR; without one it stays len.
            flen = i + 1;
            break;
        }
        if (!is_hex_digit(frame[i])) return 3;
    }
    if (flen <= 17) return 4;
    // Every character read below lies before the CR (or within `len`) and is a hex digit.
    const char* text = reinterpret_cast<const char*>(frame);
    const unsigned length = static_cast<unsigned>(HexVal(text + 9, 4));
    const unsigned lenid = length & 0xFFF;
    // '~', 12 header digits, 4 CHKSUM digits and CR make 18 characters, so the rest is INFO, whose
    // length must equal LENID.
    if (static_cast<int>(lenid) != flen - 18) return 5;
    if ((length >> 12) != lchksum(lenid)) return 6;
    // The 4 CHKSUM digits sit just before the CR and cover the flen - 6 characters between '~' and
    // them.
    if (static_cast<unsigned>(HexVal(text + flen - 5, 4)) != yd_chksum(frame + 1, flen - 6)) return 7;
    return 0;
}

int CBufHelper::YdDatLen(const unsigned char* frame, int len) {
    if (frame == nullptr || len <= 17) return -1;
    // LENID: the count of INFO hex characters, twice its byte count.
    return HexVal(reinterpret_cast<const char*>(frame) + 9, 4) & 0xFFF;
}

int CBufHelper::YdIdxF(unsigned char item, unsigned char byteItems, unsigned char leadByte) {
    // INFO starts at character 13; a lead byte takes 2 characters, then come byteItems items of 2
    // characters and float items of 8. Example: item 3 with 1 byte item and no lead byte gives 13
    // + 2 + 8 = 23.
    int pos = 13 + (leadByte != 0 ? 2 : 0);
    int n = item;
    // An item at or below byteItems is taken as the first float item.
    if (n <= byteItems) n = byteItems + 1;
    return pos + 2 * byteItems + 8 * (n - byteItems - 1);
}

float CBufHelper::YdDatF(const char* frame, unsigned char item, unsigned char byteItems, unsigned char leadByte) {
    if (frame == nullptr) return 0.0f;
    const size_t pos = static_cast<size_t>(YdIdxF(item, byteItems, leadByte));
    // Read no further than the frame text goes: digits missing at its end read as 0.
    const size_t end = ::strnlen(frame, pos + 8);
    if (end <= pos) return 0.0f;
    char digits[9] = {0};
    std::memcpy(digits, frame + pos, end - pos);
    // HexValF reads the first digit pair as the float's low byte.
    return HexValF(digits);
}

int CBufHelper::conv_code(void* cd, char* out, char* in, int len) {
    // Beyond INT_MAX / 4 the count of bytes written would not fit the result.
    if (out == nullptr || in == nullptr || len <= 0 || len > INT_MAX / 4) return 0;
    // With no converter the bytes are copied unchanged.
    if (static_cast<iconv_t>(cd) == kNoConverter) {
        std::memcpy(out, in, static_cast<size_t>(len));
        return len;
    }
    char* src = in;
    size_t src_left = static_cast<size_t>(len);
    char* dst = out;
    // out must hold 4 bytes per input byte; the result is the bytes written, and since iconv's
    // result is not checked, a conversion that stops early returns what it wrote until then.
    const size_t room = 4u * static_cast<size_t>(len);
    size_t dst_left = room;
    iconv(static_cast<iconv_t>(cd), &src, &src_left, &dst, &dst_left);
    return static_cast<int>(room - dst_left);
}

int CBufHelper::conv_code(const char* toCode, const char* fromCode, char* out, char* in) {
    if (in == nullptr) return 0;
    iconv_t cd = kNoConverter;
    // Without both names, or when iconv_open fails, cd stays kNoConverter and the text is copied.
    if (toCode != nullptr && fromCode != nullptr) cd = iconv_open(toCode, fromCode);
    // in must be NUL-terminated; the NUL is neither converted nor written.
    const size_t n = std::strlen(in);
    const int written = n > static_cast<size_t>(INT_MAX) ? 0 : conv_code(cd, out, in, static_cast<int>(n));
    if (cd != kNoConverter) iconv_close(cd);
    return written;
}
