#pragma once

#include <cstddef>
#include <cstdint>

// Request/answer frame: 'V' 'K', u16 type, u16 len, payload, u16 checksum,
// little-endian. The checksum is the 16-bit sum of the bytes from the type
// field to the end of the payload.
struct cmdFrame {
    static constexpr uint8_t kPreamble0 = 0x56;
    static constexpr uint8_t kPreamble1 = 0x4B;
    static constexpr uint16_t kPattern = 0x4B56;
    static constexpr size_t kHeaderSize = 6;
    static constexpr size_t kOverhead = 8;       // header and checksum
    static constexpr size_t kBufferSize = 1039;  // request and answer buffers
    static constexpr size_t kMaxPayload = kBufferSize - kOverhead;  // 1031
    static constexpr uint16_t kMaxLenField = 2000;
};

// Command codes (frame type field).
constexpr uint16_t CMD_HANDSHAKE = 0x00;
constexpr uint16_t CMD_GET_INFO = 0x01;
constexpr uint16_t CMD_RESET = 0x02;
constexpr uint16_t CMD_READ_FLASH = 0x21;
constexpr uint16_t CMD_ERASE_FLASH = 0x22;
constexpr uint16_t CMD_PROGRAM_START = 0x23;
constexpr uint16_t CMD_PROGRAM_FLASH = 0x24;
constexpr uint16_t CMD_PROGRAM_END = 0x25;
constexpr uint16_t CMD_SYSTEM_CONFIG = 0x27;
constexpr uint16_t CMD_NVDS = 0x28;
constexpr uint16_t CMD_EFUSE = 0x29;
constexpr uint16_t CMD_CONFIG_EXT_FLASH = 0x2A;
constexpr uint16_t CMD_GET_FLASH_ID = 0x2B;
constexpr uint16_t CMD_REGISTER = 0x2C;
constexpr uint16_t CMD_RECOVERY = 0x2E;
constexpr uint16_t CMD_OTP = 0x31;

// The result byte of a successful answer (CMD_GET_INFO also admits 4).
constexpr uint8_t RSP_SUCCESS = 1;
constexpr uint8_t RSP_INFO_ALT = 4;

// A link that carries frames to a chip and back.
class Connection {
public:
    virtual ~Connection();

    // 0 when the whole frame was handed to the carrier.
    virtual int sendReq(uint8_t* frame, uint16_t length) = 0;
    // 0 when one complete answer frame is in buf (room: cmdFrame::kBufferSize);
    // *received gets the number of bytes placed in buf.
    virtual int receiveRsp(uint8_t* buf, int* received) = 0;
    // As receiveRsp, with the carrier's long wait (whole erase of external flash).
    virtual int receiveRsp4ExFlash(uint8_t* buf, int* received) = 0;

    // One transaction: build, send, wait, check, copy the answer payload (result
    // byte first, at most destSize bytes) to dest. 0 on success, -1 on failure.
    // answerLen, when given, gets the payload length the answer carried (result
    // byte included), so that a caller can refuse an answer shorter than the data
    // it uses: the bytes of dest past it are not the chip's.
    int sendAndReceive(uint16_t type, const uint8_t* req, uint16_t reqLen, uint8_t* dest,
                       uint32_t destSize, uint8_t external, uint32_t* answerLen = nullptr);
    // The transaction of a read that uses all destSize bytes of the answer
    // (echo fields and data): an answer that carries fewer fails, with a line
    // of its own, before the caller looks at them.
    int sendAndReceiveWhole(uint16_t type, const uint8_t* req, uint16_t reqLen, uint8_t* dest,
                            uint32_t destSize);

    // Writes the checksum of a frame of frameLen bytes into its last two bytes.
    static void fillChecksum(uint8_t* frame, uint32_t frameLen);
    // 0 when the last two bytes of the frame hold its checksum, else -1.
    static int verifyChecksum(const uint8_t* frame, uint32_t frameLen);
    // 0 when the answer is well formed. received bounds what may be read: an
    // answer whose length field points past it, or past the answer buffer,
    // fails, and so does an answer without a result byte.
    static int checkRspFrameFormat(const uint8_t* frame, uint16_t expectedType,
                                   size_t received = cmdFrame::kBufferSize);
    // The same for the boot program's handshake answer, whose length field
    // counts one payload byte less than it carries (15-byte frame, field 6).
    static int checkHandshakeRspFormat(const uint8_t* frame, uint16_t expectedType,
                                       size_t received = cmdFrame::kBufferSize);
};

// Little-endian helpers shared by everything that builds frames.
inline uint16_t zvGetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t zvGetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void zvPutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void zvPutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
