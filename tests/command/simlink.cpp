/*
 * Each request goes through the chip model inside sendReq, and the answer waits in answer_ until
 * receiveRsp takes it, so a send has to come before its receive. The free functions rewrite the
 * configuration file and stores of the one ChipState instance, which outlives a single link, so
 * state carries over between tests until resetChip runs.
 */
#include "simlink.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "chipstate.h"
#include "framelog.h"
#include "simframe.h"

int SimLink::sendReq(uint8_t* frame, uint16_t length) {
    LOG(INFO) << "sendReq: " << zv::frameLogText(frame, length, zv::FrameDirection::Request);
    // A failed send returns before recording, so sent, its indexes and any waiting answer stay as
    // they were.
    if (failSend) return -1;
    SentFrame f;
    f.type = zvGetU16(frame + 2);
    // The payload lies between the 6-byte header and the 2-byte checksum; a 13-byte frame yields 5
    // payload bytes. A length below 8 would give a reversed range.
    f.payload.assign(frame + 6, frame + length - 2);
    sent.push_back(f);
    answer_ = zvsim::handleFrame(frame, length, zvsim::Responder::DfuProgram);
    // The request is already recorded, so the index passed to the hook is its own place in sent.
    if (mutate) mutate(sent.size() - 1, sent.back(), answer_);
    return 0;
}

int SimLink::receiveRsp(uint8_t* buf, int* received) {
    *received = 0;
    if (answer_.empty()) return -1;  // silence: the carrier times out
    const size_t n =
        answer_.size() < cmdFrame::kBufferSize ? answer_.size() : cmdFrame::kBufferSize;
    std::memcpy(buf, answer_.data(), n);
    *received = static_cast<int>(n);
    LOG(INFO) << "Read Result: " << zv::frameLogText(buf, n, zv::FrameDirection::Answer);
    // Each answer is delivered once; a second receive without a new send fails like silence.
    answer_.clear();
    return 0;
}

int SimLink::receiveRsp4ExFlash(uint8_t* buf, int* received) {
    ++longWaits;
    return receiveRsp(buf, received);
}

size_t SimLink::count(uint16_t type) const {
    size_t n = 0;
    for (const auto& f : sent) n += f.type == type ? 1 : 0;
    return n;
}

void writeChipConf(const std::string& conf) {
    static int64_t stamp = 1000000000;  // strictly increasing mtimes: never missed
    const std::string path = zvsim::ChipState::instance().dir() + "/chip.conf";
    {
        std::ofstream out(path, std::ios::trunc);
        out << conf;
    }
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ++stamp;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void resetChip(const std::string& conf) {
    zvsim::ChipState& chip = zvsim::ChipState::instance();
    writeChipConf(conf);
    std::memset(chip.store("efuse", 512, 0), 0, 512);
    std::memset(chip.flash(), 0xFF, chip.flashSize());
    std::memset(chip.store("hwcrc", 64, 0), 0, 64);
    std::memset(chip.store("extcfg", 32, 0), 0, 32);
    std::memset(chip.store("extflash", 16u << 20, 0xFF), 0xFF, 16u << 20);
    // An unfinished program exchange of an earlier test is forgotten.
    writeChipConf("");
    const std::vector<uint8_t> end = zvsim::buildFrame(0x25, {0xEE, 0, 0, 0, 0});
    zvsim::handleFrame(end.data(), end.size(), zvsim::Responder::DfuProgram);
    writeChipConf(conf);
    // Registers the tests touch: speed, efuse clocks, CRC engines.
    for (uint32_t a : {0xA000C504u, 0xA000E2A0u, 0xA000E2A4u, 0xA000E2ACu, 0xA000C514u, 0x4000A80Cu,
                       0xA000A80Cu, 0x4000EEC0u}) {
        chip.write32(a, 0);
    }
    for (uint32_t a = 0x4000EE80; a <= 0x4000EEBC; a += 4) chip.write32(a, 0);
    for (uint32_t a = 0; a < 0x20; a += 4) {
        chip.write32(0xA0016400 + a, 0);
        chip.write32(0x40016400 + a, 0);
    }
}
