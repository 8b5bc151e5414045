// Byte-buffer helpers: byte order, checksums, hex text, and field-bus frames.
// Every function is static and stateless; callers own the buffers.
//
// The first part is what the programs call, in the library tqPub. The second part no
// program calls; it is in the library tqPubExtra, which a user of it links as well.
#ifndef TQPUB_BUFHELPER_H
#define TQPUB_BUFHELPER_H

#include <cstdint>
#include <string>

class CBufHelper {
public:
    // ==== tqPub ====

    // Big-endian fields.
    static uint32_t dwFromBuf(const unsigned char* p);
    static void dwToBuf(unsigned char* p, uint32_t v);
    static uint16_t wdFromBuf(const unsigned char* p);
    static void wdToBuf(unsigned char* p, uint16_t v);

    // Checksums.
    static uint16_t sum(const unsigned char* p, int len);
    static unsigned char lrc(const unsigned char* p, int len);

    // Single characters.
    static char hex2asciiHigh(unsigned char b);
    static char hex2asciiLow(unsigned char b);
    static unsigned char ascii2hex(char c);

    // Hex texts.
    static int AsciiStr2HexStr(char* out, const char* text, int n);
    static int HexStr2AsciiStr(char* out, const char* data, int n, int sep);

    // ==== tqPubExtra ====

    // Byte order (little-endian: the name ends in LH) and floating-point fields.
    static uint32_t dwFromBufLH(const unsigned char* p);
    static void dwToBufLH(unsigned char* p, uint32_t v);
    static uint16_t wdFromBufLH(const unsigned char* p);
    static void wdToBufLH(unsigned char* p, uint16_t v);
    static float fvFromBuf(const unsigned char* p);
    static float fvFromBufL(const unsigned char* p);
    static void fvToBuf(unsigned char* p, float v);
    static void fvToBuf_L(unsigned char* p, float v);
    static void fvToBuf_LF(unsigned char* p, float v);
    static double doubleFromBuf(const unsigned char* p);

    // Checksum.
    static unsigned char Xor(const unsigned char* p, int len);

    // Texts and buffers.
    static int HexVal(const char* text, int n);
    static float HexValF(const char* text);
    static int BufFromStr(unsigned char* out, const char* text, int n);
    static std::string BufToStr(const unsigned char* data, int n, char sep);
    static int GetBitState(const unsigned char* data, unsigned n, unsigned bit);
    static unsigned char BCD2HEX(unsigned char b);
    static int HEX2BCD(unsigned char b);

    // CRCs.
    static uint16_t crc16(unsigned char* data, unsigned char len);
    static uint16_t crc16x(unsigned char* data, unsigned char len);
    static uint32_t crc32_mpeg_2(unsigned char* data, unsigned long len);

    // Modbus over serial line.
    static int ModBusCmd(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count);
    static int ModBusCmdAscii(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count);
    static int ModBusCmdN(unsigned char* out, unsigned char addr, unsigned char func, uint16_t reg, uint16_t count,
                          unsigned char* data);
    static int ModBusRtu2Ascii(const unsigned char* rtu, char* out, unsigned len);
    static int ModBusAscii2Rtu(const char* text, unsigned char* out, unsigned len);
    static unsigned char ModBusAsciiLRC(const unsigned char* data, unsigned len);

    // YD/T 1363.3 device frames.
    static int YdCmd(unsigned char* out, unsigned char adr, unsigned char cid1, unsigned char cid2, unsigned char ver,
                     unsigned char* info, int infoLen);
    static int YdChk(const unsigned char* frame, int len);
    static int YdDatLen(const unsigned char* frame, int len);
    static int YdIdxF(unsigned char item, unsigned char byteItems, unsigned char leadByte);
    static float YdDatF(const char* frame, unsigned char item, unsigned char byteItems, unsigned char leadByte);

    // Character-set conversion over iconv.
    static int conv_code(void* cd, char* out, char* in, int len);
    static int conv_code(const char* toCode, const char* fromCode, char* out, char* in);
};

// tqPubExtra: hex digit ('0'-'9', 'A'-'F') of the low 4 bits of a byte.
char _hexchar(unsigned char b);

#endif
