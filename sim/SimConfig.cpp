// Configuration exchange of one simulated module.
//
// Read request  "ATCB" OO NN        OO offset, NN most bytes wanted ("FF": as many as fit)
// Read reply    "ATCB" OO CC <fields> "\r\n"   CC bytes carried, fields "HH HH ..."
// Write request "ATCM" OO HHHH...   the bytes from offset OO
// Write reply   "ATOK\r"
// Anything else beginning with "AT" gets "ATERR\r".
#include "SimConfig.h"

#include <cstring>
#include <vector>

#include "BufHelper.h"

namespace {

const char kErrorReply[] = "ATERR\r";
const char kOkReply[] = "ATOK\r";

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Value of the two hex digits at text[pos]; -1 when they are not hex digits.
int hexByte(const std::string& text, size_t pos) {
    // The length test comes before any character is read, so a line cut short after "ATCB" yields
    // -1 and not a read past its end.
    if (pos + 2 > text.size() || !isHex(text[pos]) || !isHex(text[pos + 1])) {
        return -1;
    }
    return CBufHelper::ascii2hex(text[pos]) * 16 + CBufHelper::ascii2hex(text[pos + 1]);
}

// Two hex digits of the low 8 bits of v, high digit first.
std::string hex2(int v) {
    std::string s;
    s += CBufHelper::hex2asciiHigh(static_cast<unsigned char>(v));
    s += CBufHelper::hex2asciiLow(static_cast<unsigned char>(v));
    return s;
}

std::string hexFields(const uint8_t* data, int n) {
    if (n <= 0) {
        return std::string();
    }
    // Three characters per byte (two digits and a separator) plus one spare; the returned length,
    // not the buffer size, bounds the string.
    std::vector<char> out(static_cast<size_t>(n) * 3 + 1);
    const int len = CBufHelper::HexStr2AsciiStr(out.data(), reinterpret_cast<const char*>(data), n, ' ');
    return std::string(out.data(), static_cast<size_t>(len));
}

}  // namespace

CSimConfigModule::CSimConfigModule(CfgFault fault, int chunk) : m_fault(fault), m_chunk(chunk) {
    memset(m_block, 0, sizeof m_block);
    // A chunk outside 1 to 118, such as 0 or 200, falls back to the whole block.
    if (m_chunk < 1 || m_chunk > SIM_CFG_BLOCK_LEN) {
        m_chunk = SIM_CFG_BLOCK_LEN;
    }
}

std::string CSimConfigModule::BlockHex() const {
    return hexFields(m_block, SIM_CFG_BLOCK_LEN);
}

CfgAnswer CSimConfigModule::Handle(const std::string& line, bool complete) {
    CfgAnswer a;
    if (!complete) {
        a = Error();
    } else if (line.compare(0, 4, "ATCB") == 0) {
        a = HandleRead(line);
    } else if (line.compare(0, 4, "ATCM") == 0) {
        a = HandleWrite(line);
    } else {
        a = Error();
    }
    // The fault is applied after the dispatch, so Silent suppresses every reply, error replies
    // included, and Late marks every answer, good or bad.
    if (m_fault == CfgFault::Silent) {
        a.reply = false;
    }
    a.late = (m_fault == CfgFault::Late);
    return a;
}

CfgAnswer CSimConfigModule::Error() const {
    CfgAnswer a;
    a.kind = CfgAnswer::Bad;
    a.reply = true;
    a.text = kErrorReply;
    return a;
}

CfgAnswer CSimConfigModule::HandleRead(const std::string& line) {
    const int offset = hexByte(line, 4);
    const int most = hexByte(line, 6);
    // A read request is exactly 8 characters, "ATCB" and two hex pairs; a length of 0 or an offset
    // of 0x76 (118) or more is refused.
    if (line.size() != 8 || offset < 0 || most <= 0 || offset >= SIM_CFG_BLOCK_LEN) {
        return Error();
    }
    // Offset 100 leaves 18 bytes; "08" cuts that to 8, while "FF" keeps all 18 unless the chunk is
    // smaller.
    int count = SIM_CFG_BLOCK_LEN - offset;
    if (count > m_chunk) {
        count = m_chunk;
    }
    if (most != 0xFF && count > most) {
        count = most;
    }
    CfgAnswer a;
    a.kind = CfgAnswer::Read;
    a.reply = true;
    // ReadShort drops offset, count and fields; ReadPrefix keeps the full payload but changes the
    // prefix.
    if (m_fault == CfgFault::ReadShort) {
        a.text = "ATCB\r\n";
        return a;
    }
    a.text = (m_fault == CfgFault::ReadPrefix) ? "ATCX" : "ATCB";
    a.text += hex2(offset) + hex2(count) + hexFields(m_block + offset, count) + "\r\n";
    return a;
}

CfgAnswer CSimConfigModule::HandleWrite(const std::string& line) {
    const int offset = hexByte(line, 4);
    // The digits after "ATCM" and the offset pair: "ATCM10ABCD" has 4 digits, so 2 bytes go to
    // offsets 0x10 and 0x11.
    const size_t digits = line.size() >= 6 ? line.size() - 6 : 0;
    const int count = static_cast<int>(digits / 2);
    if (offset < 0 || digits == 0 || digits % 2 != 0 || offset + count > SIM_CFG_BLOCK_LEN) {
        return Error();
    }
    // Every byte is parsed into this buffer first, so a bad digit midway returns an error with the
    // block untouched.
    uint8_t bytes[SIM_CFG_BLOCK_LEN];
    for (int k = 0; k < count; ++k) {
        const int v = hexByte(line, 6 + 2 * static_cast<size_t>(k));
        if (v < 0) {
            return Error();
        }
        bytes[k] = static_cast<uint8_t>(v);
    }
    CfgAnswer a;
    a.kind = CfgAnswer::Write;
    a.reply = true;
    a.text = kOkReply;
    // Set before the fault switch, so it stays true for WriteErr and NoStore too, although neither
    // stores.
    a.lastChunk = (offset + count == SIM_CFG_BLOCK_LEN);
    switch (m_fault) {
        case CfgFault::WriteSilent:
            a.reply = false;
            break;
        case CfgFault::WriteShort:
            a.text = "OK\r";
            break;
        case CfgFault::WriteLf:
            a.text = "ATOK\r\n";
            break;
        case CfgFault::WriteErr:
            a.text = kErrorReply;
            return a;
        case CfgFault::NoStore:
            // Returns with the OK reply but before the copy, so stored stays false.
            return a;
        default:
            break;
    }
    memcpy(m_block + offset, bytes, static_cast<size_t>(count));
    a.stored = true;
    return a;
}
