// The chip's one-time-programmable memory, one request at a time or as a
// batch of records, and the placement of the NVDS area.
#include <glog/logging.h>

#include <cstring>

#include "command.h"
#include "flashlayout.h"

namespace {

constexpr uint8_t kOtpWrite = 0;
constexpr uint8_t kOtpRead = 1;
constexpr uint8_t kOtpErase = 2;
// [sub u8][address u32][length u16]
constexpr uint16_t kOtpHeader = 7;
// A read answer: result, address, length, then the data.
constexpr uint32_t kOtpReadDataOffset = 7;
// Reads and writes address the OTP by a 16-bit offset; an erase carries the
// address whole.
constexpr uint32_t kOtpOffsetMask = 0xFFFF;

void putOtpHeader(uint8_t* req, uint8_t sub, uint32_t address, uint16_t length) {
    req[0] = sub;
    zvPutU32(req + 1, address);
    zvPutU16(req + 5, length);
}

// A batch record whose size or value would not fit one transfer is refused
// before anything is sent.
bool otpRecordFits(const OTPInfo& r) {
    const int64_t maxSize = kOtpMaxTransfer;
    switch (r.operation) {
        case kOtpWrite:
            return r.size >= 1 && r.size <= maxSize && r.writeValue.size() <= 2 * kOtpMaxTransfer;
        case kOtpRead:
            return r.size >= 1;
        case kOtpErase:
            return r.size >= 0 && r.size <= 0xFFFF;
        default:
            return true;
    }
}

}  // namespace

bool Command::eraseOTP(uint32_t address, uint16_t length) {
    if (link == nullptr) return false;
    uint8_t req[kOtpHeader];
    putOtpHeader(req, kOtpErase, address, length);
    uint8_t answer[7] = {};
    if (link->sendAndReceive(CMD_OTP, req, sizeof req, answer, sizeof answer, 0) != 0) {
        LOG(ERROR) << "OTP Erases Failed!";
        return false;
    }
    return true;
}

bool Command::readOTP(uint32_t address, uint32_t* length, uint8_t* destination) {
    if (link == nullptr || length == nullptr || destination == nullptr) return false;
    if (*length > kOtpMaxTransfer) *length = kOtpMaxTransfer;
    const uint32_t requested = *length;
    uint8_t req[kOtpHeader];
    putOtpHeader(req, kOtpRead, address & kOtpOffsetMask, static_cast<uint16_t>(*length));
    uint8_t answer[cmdFrame::kBufferSize] = {};
    uint32_t carried = 0;
    const bool answered =
        link->sendAndReceive(CMD_OTP, req, sizeof req, answer, sizeof answer, 0, &carried) == 0;
    // The length field and the data it announces must be in the answer: the
    // bytes past what the chip sent are not the chip's.
    const bool failed = !answered || carried < kOtpReadDataOffset;
    if (!failed) {
        *length = zvGetU16(answer + 5);
        if (*length > kOtpMaxTransfer) {
            LOG(ERROR) << "OTP read size invalid"
                       << " size:" << *length;
            return false;
        }
    }
    // A late answer to an earlier read (another address, or more bytes than
    // asked) must not pass for this one.
    const uint32_t asked = address & kOtpOffsetMask;
    const bool another = !failed && (zvGetU32(answer + 1) != asked || *length > requested);
    if (another) {
        LOG(ERROR) << "answer for another OTP read refused: address 0x" << std::hex
                   << zvGetU32(answer + 1) << " length 0x" << *length << ", asked 0x" << asked
                   << " length 0x" << requested;
    }
    if (failed || another || carried < kOtpReadDataOffset + *length) {
        LOG(INFO) << "OTP read failed!"
                  << " startaddr:" << address << " size:" << kOtpMaxTransfer;
        return false;
    }
    std::memcpy(destination, answer + kOtpReadDataOffset, *length);
    LOG(ERROR) << "OTP read  size:" << *length;
    LOG(INFO) << "OTP read data:" << bytesToHexColon(destination, *length);
    return true;
}

bool Command::writeOTP(uint32_t address, uint16_t length, const uint8_t* data) {
    if (link == nullptr) return false;
    // One request carries the header and at most one transfer of data.
    if (length > kOtpMaxTransfer || (length != 0 && data == nullptr)) {
        LOG(INFO) << "OTP write failed!"
                  << " startaddr:" << address << " size:" << length;
        return false;
    }
    uint8_t req[kOtpHeader + kOtpMaxTransfer];
    putOtpHeader(req, kOtpWrite, address & kOtpOffsetMask, length);
    if (length != 0) std::memcpy(req + kOtpHeader, data, length);
    uint8_t answer[kOtpMaxTransfer + 6] = {};
    if (link->sendAndReceive(CMD_OTP, req, static_cast<uint16_t>(kOtpHeader + length), answer,
                             length + 6u, 0) != 0) {
        LOG(INFO) << "OTP write failed!"
                  << " startaddr:" << address << " size:" << length;
        return false;
    }
    return true;
}

int Command::operateOTP(std::vector<OTPInfo>& out, const std::vector<OTPInfo>& in) {
    LOG(INFO) << "operate OTP Start";
    if (link == nullptr) {
        LOG(INFO) << "connect null";
        return -1;
    }
    for (const OTPInfo& request : in) {
        OTPInfo record = request;
        uint8_t buffer[kOtpMaxTransfer] = {};
        const auto address = static_cast<uint32_t>(record.startAddr);
        if (!otpRecordFits(record)) {
            LOG(ERROR) << "OTP record refused: operation " << record.operation << " size "
                       << record.size << " value length " << record.writeValue.size();
            record.status = false;
            // The client's value must not come back as if the chip had given it.
            if (record.operation == kOtpRead) record.readValue.clear();
            out.push_back(record);
            continue;
        }
        switch (record.operation) {
            case kOtpWrite:
                LOG(INFO) << "write: " << record.writeValue;
                hexStringToBytes(record.writeValue, buffer);
                record.status = writeOTP(address, static_cast<uint16_t>(record.size), buffer);
                break;
            case kOtpRead: {
                record.readValue.clear();
                auto length = static_cast<uint32_t>(record.size);
                record.status = readOTP(address, &length, buffer);
                record.size = static_cast<int32_t>(length);
                if (record.status) record.readValue = bytesToHex(buffer, length);
                LOG(INFO) << "read: " << record.readValue;
                break;
            }
            case kOtpErase:
                record.status = eraseOTP(address, static_cast<uint16_t>(record.size));
                break;
            default:
                break;
        }
        out.push_back(record);
    }
    return 0;
}

void Command::setNVDSSectors(uint32_t sectors) { setNvdsSectors(sectors); }

void Command::setNVDSStartAddr(uint32_t address) { setNvdsStartAddr(address); }
