#include "nvds.h"

#include <glog/logging.h>

#include <cstring>

#include "hextext.h"

namespace {

// One NVDS exchange; a failure logs its line (at INFO, but for the erase).
// answerLen: as the transaction reports it.
int nvdsExchange(Connection& link, const uint8_t* req, size_t reqSize, uint8_t* answer,
                 size_t answerSize, const char* failure, bool failureIsError = false,
                 uint32_t* answerLen = nullptr) {
    if (link.sendAndReceive(CMD_NVDS, req, static_cast<uint16_t>(reqSize), answer,
                            static_cast<uint32_t>(answerSize), 0, answerLen) == 0) {
        return 0;
    }
    if (failureIsError) {
        LOG(ERROR) << failure;
    } else {
        LOG(INFO) << failure;
    }
    return -1;
}

// A config that failed ends the batch, its record marked with tag 0xFFFF.
int failedConfig(std::vector<NVDSInfo>& results, NVDSInfo record) {
    LOG(ERROR) << "NVDS config failed,tagid:" << record.tagID;
    record.status = false;
    record.tagID = 0xFFFF;
    results.push_back(record);
    return -1;
}

}  // namespace

int nvdsConfig(Connection& link, uint32_t startAddr, uint16_t size) {
    LOG(INFO) << "NVDS_config";
    uint8_t req[7] = {3};
    zvPutU32(req + 1, startAddr);
    zvPutU16(req + 5, size);
    uint8_t answer[8] = {};
    return nvdsExchange(link, req, sizeof req, answer, sizeof answer, "NVDS_config failed!");
}

int nvdsWrite(Connection& link, uint16_t tag, uint16_t length, const uint8_t* data) {
    LOG(INFO) << "NVDS_write";
    if (length > kNvdsRecordSize || (length != 0 && data == nullptr)) {
        LOG(INFO) << "NVDS_write failed!";
        return -1;
    }
    std::vector<uint8_t> req(5u + length);
    req[0] = 0;
    zvPutU16(&req[1], tag);
    zvPutU16(&req[3], length);
    if (length != 0) std::memcpy(&req[5], data, length);
    std::vector<uint8_t> answer(length + 6u);
    return nvdsExchange(link, req.data(), req.size(), answer.data(), answer.size(),
                        "NVDS_write failed!");
}

int nvdsRead(Connection& link, uint16_t tag, uint16_t* length, uint8_t* dest) {
    LOG(INFO) << "NVDS_read";
    uint8_t req[5] = {1};
    zvPutU16(req + 1, tag);
    zvPutU16(req + 3, kNvdsRecordSize);
    // Answer: result, operation, tag u16, length u16, the data.
    constexpr uint32_t kHeader = 6;
    uint8_t answer[kHeader + kNvdsRecordSize] = {};
    uint32_t got = 0;
    if (nvdsExchange(link, req, sizeof req, answer, sizeof answer, "NVDS_read failed!", false,
                     &got) != 0) {
        return -1;
    }
    // The length field, and then the data it announces, must be in the
    // answer: the zeroed rest of the buffer is not the record.
    if (got < kHeader) {
        LOG(ERROR) << "NVDS_read answer too short: " << got << " bytes";
        LOG(INFO) << "NVDS_read failed!";
        return -1;
    }
    // A late answer to an earlier read must not pass for this tag's value.
    if (answer[1] != req[0] || zvGetU16(answer + 2) != tag) {
        LOG(ERROR) << "answer for another NVDS read refused: tag 0x" << std::hex
                   << zvGetU16(answer + 2) << ", asked 0x" << tag;
        LOG(INFO) << "NVDS_read failed!";
        return -1;
    }
    const uint16_t n = zvGetU16(answer + 4);
    if (length != nullptr) *length = n;
    if (n > kNvdsRecordSize) {
        LOG(ERROR) << "NVDS_read size invalid";
        return -1;
    }
    if (got < kHeader + n) {
        LOG(ERROR) << "NVDS_read answer too short: " << got << " bytes for " << n;
        LOG(INFO) << "NVDS_read failed!";
        return -1;
    }
    if (dest != nullptr) std::memcpy(dest, answer + 6, n);
    return 0;
}

int nvdsErase(Connection& link, uint16_t tag) {
    LOG(INFO) << "NVDS_erase";
    uint8_t req[3] = {2};
    zvPutU16(req + 1, tag);
    uint8_t answer[8] = {};
    return nvdsExchange(link, req, sizeof req, answer, sizeof answer, "NVDS_erase invalid", true);
}

int nvdsBatch(Connection& link, std::vector<NVDSInfo>& results,
              const std::vector<NVDSInfo>& requests, const std::function<bool()>& beforeRecord) {
    for (const NVDSInfo& request : requests) {
        NVDSInfo record = request;
        uint8_t buffer[kNvdsRecordSize] = {};
        // Refused before anything is sent for it: a tag travels in 16 bits
        // (a larger one would name another record), and the record buffer
        // holds 1024 bytes (a longer write would be read or written past it).
        const bool badTag = record.operation >= 0 && record.operation <= 2 &&
                            (record.tagID < 0 || record.tagID > 0xFFFF);
        const bool badWrite = record.operation == 0 &&
                              (record.size < 0 || record.size > static_cast<int>(kNvdsRecordSize) ||
                               record.value.size() > 2 * kNvdsRecordSize);
        if (badTag || badWrite) {
            LOG(ERROR) << (badTag ? "NVDS tag out of range, tagid:"
                                  : "NVDS write record too long, tagid:")
                       << record.tagID;
            record.status = false;
            results.push_back(record);
            continue;
        }
        // The area's size travels in 16 bits: a larger one would configure a
        // smaller area than asked for. Refused unsent, it fails as a config.
        if (record.operation == 3 && (record.page_size < 0 || record.page_size > 0xFFFF)) {
            LOG(ERROR) << "NVDS config size out of range: " << record.page_size;
            return failedConfig(results, record);
        }
        if (beforeRecord && !beforeRecord()) {
            LOG(ERROR) << "NVDS fetch_Data_key failed";
            return -1;
        }
        const uint16_t tag = static_cast<uint16_t>(record.tagID);
        int r = 0;
        bool called = true;
        switch (record.operation) {
            case 0:
                CommandHexText::hexStringToBytes(record.value, buffer);
                r = nvdsWrite(link, tag, static_cast<uint16_t>(record.size), buffer);
                break;
            case 1: {
                uint16_t length = 0;
                r = nvdsRead(link, tag, &length, buffer);
                record.size = length;
                if (r == 0) record.value = CommandHexText::bytesToHex(buffer, length);
                break;
            }
            case 2:
                r = nvdsErase(link, tag);
                break;
            case 3:
                r = nvdsConfig(link, static_cast<uint32_t>(record.start_addr),
                               static_cast<uint16_t>(record.page_size));
                if (r != 0) return failedConfig(results, record);
                break;
            default:
                called = false;
                break;
        }
        if (called) record.status = r == 0;
        results.push_back(record);
    }
    return 0;
}
