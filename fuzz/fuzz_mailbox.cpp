// The probe's mailbox receive: the answer header and length read from chip RAM, over a fake
// probe memory, and the whole transaction over it, against a reading of its own. The answer
// buffers are exactly as large as the callers' so that a read past them is a finding.
//
// Input: a flags byte (bit 0 the long wait; bits 1-3 the probe access that fails; bit 4 the
// whole transaction), the header reads before the answer shows (255: never), the type and the
// answer room of a transaction, the 6 header bytes that RAM holds before, the 6 answer header
// bytes, then the answer bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "fuzzsupport.h"
#include "jlinkmailbox.h"
#include "jlinkoperate.h"
#include "steppedclock.h"

namespace {

constexpr uint32_t kBase = 0x20002B80;  // TolvarII's mailbox
constexpr uint32_t kHeader = kBase + 0x10;
constexpr uint32_t kData = kBase + 0x20;
constexpr uint32_t kMemory = 0x20 + 0x10000;  // header and the longest announced answer
constexpr size_t kAnswerBuffer = 1039;
constexpr uint8_t kPattern[4] = {0x56, 0x52, 0x4F, 0x4B};
constexpr int kNever = 255;
// The waits, shorter than the link's (6 s and 120 s) so that a time-out costs little; the
// answer shows after at most 254 polls.
constexpr uint32_t kWaitMs = 300;
constexpr uint32_t kLongWaitMs = 400;

// Which probe access fails (at its first use).
enum Fault : uint8_t {
    kNone,
    kHeaderRead,
    kHeaderClear,
    kDataRead,
    kRequestClear,
    kRequestData,
    kRequestLength,
    kRequestPattern,
};

// Chip RAM around the mailbox, with a DFU program that writes its answer (data first, then
// the header) just before the programmer's header read number showAfter + 1.
class FakeProbe : public cjLinkOperate {
  public:
    std::vector<uint8_t> ram = std::vector<uint8_t>(kMemory, 0);
    std::vector<uint8_t> answerHeader, answerData;
    int showAfter = kNever;
    Fault fault = kNone;
    int headerReads = 0;
    std::vector<uint32_t> writes;  // the addresses, in order

    int sendReq(uint8_t* frame, uint16_t length) override {
        return zvjlink::mailboxSendReq(*this, kBase, frame, length);
    }
    int receiveRsp(uint8_t* buf, int* received) override {
        return zvjlink::mailboxReceive(*this, kBase, buf, received, kWaitMs, false);
    }
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override {
        return zvjlink::mailboxReceive(*this, kBase, buf, received, kLongWaitMs, true);
    }

    int readMem(uint32_t addr, uint32_t count, uint8_t* dest) override {
        ZV_FUZZ_CHECK(count != 0 && inside(addr, count));
        if (addr == kHeader && count == 6) {
            if (headerReads++ == showAfter && showAfter != kNever) {
                if (!answerData.empty()) {
                    std::memcpy(&ram[kData - kBase], answerData.data(), answerData.size());
                }
                std::memcpy(&ram[kHeader - kBase], answerHeader.data(), 6);
            }
            if (failOnce(kHeaderRead)) return -1;
        } else if (addr == kData && failOnce(kDataRead)) {
            return -1;
        }
        std::memcpy(dest, &ram[addr - kBase], count);
        return 0;
    }

    int writeMem(uint32_t addr, uint32_t count, const uint8_t* src) override {
        ZV_FUZZ_CHECK(count != 0 && inside(addr, count));
        // The request's clear comes before its frame; the receive's after the answer.
        const Fault clear = headerReads == 0 ? kRequestClear : kHeaderClear;
        if ((addr == kHeader && failOnce(clear)) || (addr == kData && failOnce(kRequestData)) ||
            (addr == kBase + 4 && failOnce(kRequestLength)) ||
            (addr == kBase && failOnce(kRequestPattern))) {
            return -1;
        }
        std::memcpy(&ram[addr - kBase], src, count);
        writes.push_back(addr);
        return 0;
    }

    bool headerClear() const {
        for (uint32_t i = 0; i < 6; ++i) {
            if (ram[kHeader - kBase + i] != 0) return false;
        }
        return true;
    }

  private:
    static bool inside(uint32_t addr, uint32_t count) {
        return addr >= kBase && uint64_t(addr) + count <= uint64_t(kBase) + kMemory;
    }
    bool failOnce(Fault f) {
        if (fault != f) return false;
        fault = kNone;
        return true;
    }
};
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The frame rules, read here once more: the answer as the transaction must take it.
bool answerOk(const std::vector<uint8_t>& a, size_t received, uint16_t type) {
    if (received < 8 || received > kAnswerBuffer) return false;
    if (a[0] != 'V' || a[1] != 'K' || u16(&a[2]) != type) return false;
    const size_t len = u16(&a[4]);
    if (len == 0 || len + 8 > received) return false;
    uint16_t sum = 0;
    for (size_t i = 2; i < len + 6; ++i) sum = uint16_t(sum + a[i]);
    if (u16(&a[len + 6]) != sum) return false;
    return a[6] == RSP_SUCCESS || (type == CMD_GET_INFO && a[6] == RSP_INFO_ALT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    static zvfuzz::SteppedClock clock;
    zv::setClockForTests(&clock);
    if (size < 16) return 0;
    const bool exFlash = data[0] & 1;
    const bool transaction = data[0] & 0x10;
    FakeProbe probe;
    probe.fault = Fault((data[0] >> 1) & 7);
    if (!transaction && probe.fault >= kRequestClear) probe.fault = kNone;
    probe.showAfter = data[1];
    const uint16_t type = data[2];
    const uint32_t room = 1 + uint32_t(data[3]) * 4;  // 1 .. 1021
    std::memcpy(&probe.ram[kHeader - kBase], data + 4, 6);
    // A stale header that carries the pattern would be an answer of its own.
    if (std::memcmp(data + 4, kPattern, 4) == 0) probe.ram[kHeader - kBase] ^= 0xFF;
    probe.answerHeader.assign(data + 10, data + 16);
    probe.answerData.assign(data + 16, data + std::min(size, size_t(16 + kMemory - 0x20)));

    // The answer as the DFU program left it.
    const bool shows =
        probe.showAfter != kNever && std::memcmp(probe.answerHeader.data(), kPattern, 4) == 0;
    const uint32_t length = u16(&probe.answerHeader[4]);
    const Fault fault = probe.fault;
    const bool requestFails = fault >= kRequestClear;
    const bool received = !requestFails && shows && length >= 1 && length <= kAnswerBuffer &&
                          fault != kHeaderRead && fault != kHeaderClear && fault != kDataRead;

    log.reset();
    if (!transaction) {
        std::vector<uint8_t> buf(kAnswerBuffer, 0);
        int got = -7;
        const int r = exFlash ? probe.receiveRsp4ExFlash(buf.data(), &got)
                              : probe.receiveRsp(buf.data(), &got);
        // Nothing writes the data area after the DFU program's answer.
        const std::vector<uint8_t> answer(probe.ram.begin() + (kData - kBase), probe.ram.end());
        ZV_FUZZ_CHECK((r == 0) == received);
        ZV_FUZZ_CHECK(log.errors() == (received ? 0 : 1));
        if (shows && fault != kHeaderRead && fault != kHeaderClear) {
            ZV_FUZZ_CHECK(probe.headerClear());
        }
        if (received) {
            ZV_FUZZ_CHECK(got == int(length));
            ZV_FUZZ_CHECK(std::memcmp(buf.data(), answer.data(), length) == 0);
        } else {
            ZV_FUZZ_CHECK(got == -7);
        }
        return 0;
    }

    // A transaction of this type without payload; the external flag picks the long wait
    // where the transaction gives it one.
    std::vector<uint8_t> dest(room, 0xA5);
    uint32_t answerLen = 77;
    const uint8_t external = exFlash ? 1 : 0;
    const int r = probe.sendAndReceive(type, nullptr, 0, dest.data(), room, external, &answerLen);
    const std::vector<uint8_t> answer(probe.ram.begin() + (kData - kBase), probe.ram.end());
    // The request: the old answer header cleared first, the pattern last.
    if (!requestFails) {
        const std::vector<uint32_t> order = {kHeader, kData, kBase + 4, kBase};
        ZV_FUZZ_CHECK(probe.writes.size() >= 4);
        ZV_FUZZ_CHECK(std::equal(order.begin(), order.end(), probe.writes.begin()));
    }
    // A reset is never answered: sent is done.
    const bool ok = type == CMD_RESET ? !requestFails : received && answerOk(answer, length, type);
    ZV_FUZZ_CHECK((r == 0) == ok);
    if (!ok) {
        ZV_FUZZ_CHECK(log.errors() >= 1);
        ZV_FUZZ_CHECK(answerLen == 0);
        return 0;
    }
    ZV_FUZZ_CHECK(log.errors() == 0);
    const uint32_t len = type == CMD_RESET ? 0 : u16(&answer[4]);
    ZV_FUZZ_CHECK(answerLen == len);
    const uint32_t copied = std::min(len, room);
    ZV_FUZZ_CHECK(std::memcmp(dest.data(), &answer[6], copied) == 0);
    for (uint32_t i = copied; i < room; ++i) ZV_FUZZ_CHECK(dest[i] == 0xA5);
    return 0;
}
