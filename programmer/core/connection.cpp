#include "connection.h"

#include <glog/logging.h>

#include <cstring>
#include <vector>

Connection::~Connection() = default;

namespace {

uint16_t frameSum(const uint8_t* frame, uint32_t frameLen) {
    uint16_t sum = 0;
    for (uint32_t i = 2; i + 2 < frameLen; ++i) sum = static_cast<uint16_t>(sum + frame[i]);
    return sum;
}

// extra: payload bytes the frame carries beyond its length field.
int checkFormat(const uint8_t* frame, uint16_t expectedType, size_t received, uint32_t extra) {
    const size_t limit = received < cmdFrame::kBufferSize ? received : cmdFrame::kBufferSize;
    if (limit < cmdFrame::kOverhead) return -1;
    if (frame[0] != cmdFrame::kPreamble0 || frame[1] != cmdFrame::kPreamble1) return -1;
    if (zvGetU16(frame + 2) != expectedType) return -1;
    const uint32_t len = zvGetU16(frame + 4) + extra;
    if (len > cmdFrame::kMaxLenField) return -1;
    if (len == 0) return -1;  // no result byte
    if (len + cmdFrame::kOverhead > limit) return -1;
    return Connection::verifyChecksum(frame, len + cmdFrame::kOverhead);
}

}  // namespace

void Connection::fillChecksum(uint8_t* frame, uint32_t frameLen) {
    if (frameLen < cmdFrame::kOverhead) return;
    zvPutU16(frame + frameLen - 2, frameSum(frame, frameLen));
}

int Connection::verifyChecksum(const uint8_t* frame, uint32_t frameLen) {
    if (frameLen < cmdFrame::kOverhead) return -1;
    return zvGetU16(frame + frameLen - 2) == frameSum(frame, frameLen) ? 0 : -1;
}

int Connection::checkRspFrameFormat(const uint8_t* frame, uint16_t expectedType,
                                    size_t received) {
    return checkFormat(frame, expectedType, received, 0);
}

int Connection::checkHandshakeRspFormat(const uint8_t* frame, uint16_t expectedType,
                                        size_t received) {
    return checkFormat(frame, expectedType, received, 1);
}

int Connection::sendAndReceive(uint16_t type, const uint8_t* req, uint16_t reqLen, uint8_t* dest,
                               uint32_t destSize, uint8_t external, uint32_t* answerLen) {
    if (answerLen != nullptr) *answerLen = 0;
    if (reqLen > cmdFrame::kMaxPayload) {
        LOG(ERROR) << "request payload too long: " << reqLen;
        return -1;
    }
    std::vector<uint8_t> request(cmdFrame::kBufferSize, 0);
    std::vector<uint8_t> answer(cmdFrame::kBufferSize, 0);
    int received = 0;

    request[0] = cmdFrame::kPreamble0;
    request[1] = cmdFrame::kPreamble1;
    zvPutU16(&request[2], type);
    zvPutU16(&request[4], reqLen);
    if (reqLen != 0) std::memcpy(&request[cmdFrame::kHeaderSize], req, reqLen);
    const uint16_t frameLen = static_cast<uint16_t>(reqLen + cmdFrame::kOverhead);
    fillChecksum(request.data(), frameLen);

    if (sendReq(request.data(), frameLen) != 0) {
        LOG(ERROR) << "sendReq failed!";
        return -1;
    }
    if (type == CMD_RESET) return 0;  // the chip resets and never answers

    if (type == CMD_ERASE_FLASH && external == 1) {
        if (receiveRsp4ExFlash(answer.data(), &received) != 0) {
            LOG(ERROR) << "receiveRsp4ExFlash failed!";
            return -1;
        }
    } else if (receiveRsp(answer.data(), &received) != 0) {
        LOG(ERROR) << "receiveRsp failed!";
        return -1;
    }

    const size_t have = received > 0 ? static_cast<size_t>(received) : 0;
    if (checkRspFrameFormat(answer.data(), type, have) != 0) {
        LOG(ERROR) << "checkRspFrameFormat failed!";
        return -1;
    }
    const uint8_t result = answer[cmdFrame::kHeaderSize];
    const bool ok = result == RSP_SUCCESS || (type == CMD_GET_INFO && result == RSP_INFO_ALT);
    if (!ok) {
        LOG(ERROR) << "rspFrame result failed!";
        return -1;
    }
    const uint32_t len = zvGetU16(&answer[4]);
    if (answerLen != nullptr) *answerLen = len;
    if (dest != nullptr) {
        std::memcpy(dest, &answer[cmdFrame::kHeaderSize], len < destSize ? len : destSize);
    }
    return 0;
}

int Connection::sendAndReceiveWhole(uint16_t type, const uint8_t* req, uint16_t reqLen,
                                    uint8_t* dest, uint32_t destSize) {
    uint32_t got = 0;
    if (sendAndReceive(type, req, reqLen, dest, destSize, 0, &got) != 0) return -1;
    if (got < destSize) {
        LOG(ERROR) << "answer too short: " << got << " of " << destSize << " bytes";
        return -1;
    }
    return 0;
}
