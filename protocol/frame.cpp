// Building and checking the test frames of the root tester and the node responder.
#include "frame.h"

#include <cstring>

#include "BufHelper.h"

namespace {

// Writes the head (address, command, length) and the LRC after the payload, which is
// already at out + 4. Returns the frame length.
int seal(unsigned char* out, unsigned char addr, unsigned char cmd, uint16_t len) {
    out[0] = addr;
    out[1] = cmd;
    CBufHelper::wdToBuf(out + 2, len);
    const int body = FRAME_HEAD_LEN + len;
    out[body] = CBufHelper::lrc(out, body);
    return body + 1;
}

int empty_request(unsigned char* out, unsigned char addr, unsigned char cmd) {
    std::memset(out, 0, FRAME_OVERHEAD);
    return seal(out, addr, cmd, 0);
}

int size_frame(unsigned char* out, unsigned char addr, unsigned char cmd, uint32_t size) {
    std::memset(out, 0, FRAME_OVERHEAD + SIZE_REPLY_PAYLOAD);
    CBufHelper::dwToBuf(out + FRAME_HEAD_LEN, size);
    return seal(out, addr, cmd, SIZE_REPLY_PAYLOAD);
}

// Byte i of what was read; a byte that was not read counts as 0.
unsigned char byte_at(const unsigned char* buf, int iread, int i) {
    return i < iread ? buf[i] : 0;
}

// Fills in command, length field, computed LRC and last byte, and judges the LRC.
// The caller has made sure that at least one byte was read.
FrameCheck check_envelope(const unsigned char* buf, int iread) {
    FrameCheck c{};
    c.cmd = byte_at(buf, iread, 1);
    c.len = static_cast<uint16_t>((byte_at(buf, iread, 2) << 8) | byte_at(buf, iread, 3));
    c.lrc = CBufHelper::lrc(buf, iread - 1);
    c.last = buf[iread - 1];
    if (c.lrc != c.last) {
        c.status = FRAME_BAD_LRC;
    } else if (c.cmd != CMD_START_QUEST && c.cmd != CMD_DATA_BLOCK && c.cmd != CMD_END_QUEST) {
        c.status = FRAME_UNKNOWN_CMD;
    } else {
        c.status = FRAME_OK;
    }
    return c;
}

// The bytes read must be exactly the one frame the length field describes, and it must hold
// at least the payload the command needs. A read holding a whole frame and more is refused: two
// correct frames together pass the LRC check (each sums to 0), and the first of them may be a
// stale duplicate of an earlier frame.
bool length_fits(const FrameCheck& c, int iread, int minPayload) {
    const int lenTmp = c.len;
    return lenTmp + FRAME_OVERHEAD == iread && lenTmp >= minPayload;
}

}  // namespace

int frame_size_query(unsigned char* out, unsigned char addr) {
    return empty_request(out, addr, CMD_START_QUEST);
}

int frame_block_request(unsigned char* out, unsigned char addr, uint32_t offset, uint16_t datLen) {
    std::memset(out, 0, FRAME_OVERHEAD + BLOCK_REQUEST_PAYLOAD);
    CBufHelper::dwToBuf(out + FRAME_HEAD_LEN, offset);
    CBufHelper::wdToBuf(out + FRAME_HEAD_LEN + 4, datLen);
    return seal(out, addr, CMD_DATA_BLOCK, BLOCK_REQUEST_PAYLOAD);
}

int frame_end_request(unsigned char* out, unsigned char addr) {
    return empty_request(out, addr, CMD_END_QUEST);
}

int frame_size_reply(unsigned char* out, unsigned char addr, uint32_t size) {
    return size_frame(out, addr, CMD_START_QUEST, size);
}

int frame_end_reply(unsigned char* out, unsigned char addr, uint32_t size) {
    return size_frame(out, addr, CMD_END_QUEST, size);
}

int frame_block_reply_seal(unsigned char* out, unsigned char addr, uint16_t n) {
    if (n > FRAME_MAX_BLOCK) {
        return -1;
    }
    return seal(out, addr, CMD_DATA_BLOCK, n);
}

uint32_t frame_block_offset(const unsigned char* frame) {
    return CBufHelper::dwFromBuf(frame + FRAME_HEAD_LEN);
}

uint16_t frame_block_datlen(const unsigned char* frame) {
    return CBufHelper::wdFromBuf(frame + FRAME_HEAD_LEN + 4);
}

uint32_t frame_size_value(const unsigned char* frame) {
    return CBufHelper::dwFromBuf(frame + FRAME_HEAD_LEN);
}

namespace {

// The checks shared by both directions: at least minRead bytes, the envelope, then the length
// field, which must leave room for minPayload bytes when the command is payloadCmd.
FrameCheck check_frame(const unsigned char* buf, int iread, int minRead, int payloadCmd, int minPayload) {
    if (iread < minRead) {
        FrameCheck c{};
        c.status = FRAME_EMPTY;
        return c;
    }
    FrameCheck c = check_envelope(buf, iread);
    if (c.status != FRAME_OK) {
        return c;
    }
    if (!length_fits(c, iread, c.cmd == payloadCmd ? minPayload : 0)) {
        c.status = FRAME_BAD_LEN;
    }
    return c;
}

}  // namespace

FrameCheck frame_check_request(const unsigned char* buf, int iread) {
    return check_frame(buf, iread, 1, CMD_DATA_BLOCK, BLOCK_REQUEST_PAYLOAD);
}

FrameCheck frame_check_reply(const unsigned char* buf, int iread) {
    return check_frame(buf, iread, FRAME_OVERHEAD, CMD_START_QUEST, SIZE_REPLY_PAYLOAD);
}
