// Test frames exchanged between the root tester and the node responder.
//
//   byte 0      sender's address
//   byte 1      command
//   bytes 2-3   payload length, big-endian
//   bytes 4...  payload
//   last byte   LRC over every byte before it
#ifndef PROTOCOL_FRAME_H
#define PROTOCOL_FRAME_H

#include <cstdint>

enum {
    CMD_START_QUEST = 11,  // size query / size reply
    CMD_DATA_BLOCK = 12,   // block request / block reply
    CMD_END_QUEST = 13,    // end request / end reply
};

enum {
    FRAME_HEAD_LEN = 4,          // address, command, length
    FRAME_OVERHEAD = 5,          // head + LRC
    FRAME_MAX_BLOCK = 1018,      // largest block a reply carries
    FRAME_MAX_LEN = 1023,        // longest frame
    SIZE_REPLY_PAYLOAD = 4,      // 32-bit size
    BLOCK_REQUEST_PAYLOAD = 6,   // 32-bit offset + 16-bit length
    ROOT_TX_BUF = 256,
    ROOT_RX_BUF = 1024,
    NODE_RX_BUF = 256,
    NODE_TX_BUF = 1024,
};

// Requests (root -> node). Each clears `out` over the frame and returns its length.
int frame_size_query(unsigned char* out, unsigned char addr);
int frame_block_request(unsigned char* out, unsigned char addr, uint32_t offset, uint16_t datLen);
int frame_end_request(unsigned char* out, unsigned char addr);

// Replies (node -> root).
int frame_size_reply(unsigned char* out, unsigned char addr, uint32_t size);
int frame_end_reply(unsigned char* out, unsigned char addr, uint32_t size);
// The n data bytes are already at out + 4; writes the head and the LRC and returns 5 + n
// (-1, with nothing written, when n is above FRAME_MAX_BLOCK).
int frame_block_reply_seal(unsigned char* out, unsigned char addr, uint16_t n);

// Fields of a frame that has passed its check.
uint32_t frame_block_offset(const unsigned char* frame);  // block request: bytes 4-7
uint16_t frame_block_datlen(const unsigned char* frame);  // block request: bytes 8-9
uint32_t frame_size_value(const unsigned char* frame);    // size or end reply: bytes 4-7

// Result of checking a received frame, in the order the checks are made.
enum FrameStatus {
    FRAME_OK = 0,
    FRAME_EMPTY,        // nothing, or too little, was read
    FRAME_BAD_LRC,      // last byte is not the LRC of the bytes before it
    FRAME_UNKNOWN_CMD,  // command byte is not 11, 12 or 13
    FRAME_BAD_LEN,      // length field does not fit the bytes read or the command
};

struct FrameCheck {
    FrameStatus status;
    unsigned char cmd;     // byte 1
    uint16_t len;          // length field (bytes 2-3), valid from FRAME_UNKNOWN_CMD on
    unsigned char lrc;     // LRC computed over the first iread - 1 bytes
    unsigned char last;    // last byte read
};

// Both checks look at the first iread bytes of buf only; a byte of the head that was not
// read counts as 0, as in a receive buffer cleared before the read. The LRC is found from
// the number of bytes read, not from the length field: bytes after a complete frame take
// part in the check. lenTmp + 5 is computed in int, so no length field wraps past the check.
// A read must hold exactly one frame: length field + 5 == iread. Two whole frames read at
// once pass the LRC check (each sums to 0 modulo 256) and fail the length check.
//
// Checks a request as the node receives it: at least 1 byte, LRC, command, then
// length field + 5 == iread for every command; a block request whose length field is
// below 6 (no room for offset and datLen) fails the length check as well.
FrameCheck frame_check_request(const unsigned char* buf, int iread);
// Checks a reply as the root receives it: at least 5 bytes, LRC, command, then
// length field + 5 == iread; a size reply whose length field is below 4 (no room for the
// size) fails the length check as well. The payload of an end reply is not used.
FrameCheck frame_check_reply(const unsigned char* buf, int iread);

#endif
