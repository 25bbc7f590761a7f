// Times request/answer exchanges of 1 KiB through the RAM mailbox against the
// stand-in probe library, with the DFU program answering inside the probe
// write that delivers the request and after delays of 0, 0.3, 1 and 3 ms.
// Beside each, a baseline makes the same probe calls as the programmer (the
// connection guards before each access included) and reads the answer
// header as often as the programmer does at its fastest: what the programmer
// takes beyond it is its own cost, printed as a share of what the bytes take
// on a serial wire debug link at 4000 kHz (about 2.9 ms per KiB). Rounds
// alternate the two; each figure is the median over the rounds, the range in
// brackets.
#include <glog/logging.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flashlayout.h"
#include "jlinkagency.h"
#include "jlinkmailbox.h"
#include "logsetup.h"

namespace {

constexpr double kSwdUsPerKiB = 2900;
constexpr uint32_t kBase = 0x20002B80;  // the generation used here: TolvarII
constexpr int kRounds = 15;
constexpr int kPerRound = 40;  // exchanges of each side in a round, both kinds alternating

struct Case {
    const char* name;
    int delayUs;  // -1: inside the probe write
};
const Case kCases[] = {
    {"inside the write", -1}, {"after 0 ms", 0},    {"after 0.3 ms", 300},
    {"after 1 ms", 1000},     {"after 3 ms", 3000},
};

using Steady = std::chrono::steady_clock;

std::string g_stateDir;

void writeConf(int delayUs) {
    std::string text = "chip = tolvar2\nflash_base = 0x00200000\n";
    if (delayUs >= 0) {
        text += "dfu_answer = delay\ndfu_answer_delay_us = " + std::to_string(delayUs) + "\n";
    }
    if (FILE* f = std::fopen((g_stateDir + "/chip.conf").c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// The two kinds of exchange: a 15-byte request for 1 KiB of flash with its
// 1039-byte answer, and a 1039-byte request (1 KiB of data) with a short
// answer.
struct Exchange {
    uint16_t type;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> frame;  // as the programmer builds it, for the baseline
    uint32_t answerRoom;
};

Exchange makeExchange(uint16_t type, std::vector<uint8_t> payload, uint32_t answerRoom) {
    Exchange e{type, std::move(payload), {}, answerRoom};
    e.frame.assign(cmdFrame::kOverhead + e.payload.size(), 0);
    e.frame[0] = cmdFrame::kPreamble0;
    e.frame[1] = cmdFrame::kPreamble1;
    zvPutU16(&e.frame[2], type);
    zvPutU16(&e.frame[4], static_cast<uint16_t>(e.payload.size()));
    std::copy(e.payload.begin(), e.payload.end(), e.frame.begin() + cmdFrame::kHeaderSize);
    Connection::fillChecksum(e.frame.data(), static_cast<uint32_t>(e.frame.size()));
    return e;
}

bool guard() { return JLINKARM_IsOpen() != 0 && JLINKARM_IsConnected() != 0; }
bool write(uint32_t addr, uint32_t n, const uint8_t* data) {
    return guard() && JLINKARM_WriteMem(addr, n, data) >= 0;
}
bool read(uint32_t addr, uint32_t n, uint8_t* data) {
    return guard() && JLINKARM_ReadMem(addr, n, data) == 0;
}

// The probe calls of one exchange, without the programmer around them; the
// header is read kReadPauseUs apart, as the programmer reads it at first
// (back to back, the reads would keep the simulated chip from answering).
bool directExchange(const Exchange& e) {
    static std::vector<uint8_t> buf(cmdFrame::kBufferSize);
    const uint8_t zeros[6] = {};
    const uint8_t pattern[4] = {0x56, 0x52, 0x4F, 0x4B};
    const uint32_t n = static_cast<uint32_t>(e.frame.size());
    const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), 0, 0};
    if (!write(kBase + 0x10, 6, zeros) || !write(kBase + 0x20, n, e.frame.data()) ||
        !write(kBase + 0x04, 4, len) || !write(kBase, 4, pattern)) {
        return false;
    }
    uint8_t header[6] = {};
    const auto giveUp = Steady::now() + std::chrono::seconds(1);
    for (;;) {
        if (!read(kBase + 0x10, 6, header) || Steady::now() > giveUp) {
            return false;
        }
        if (std::memcmp(header, pattern, 4) == 0) break;
        const auto until = Steady::now() + std::chrono::microseconds(zvjlink::kReadPauseUs);
        while (Steady::now() < until) {
        }
    }
    const uint32_t answer = header[4] + 256u * header[5];
    return write(kBase + 0x10, 6, zeros) && answer != 0 && answer <= buf.size() &&
           read(kBase + 0x20, answer, buf.data());
}

// Microseconds per exchange over one block of a side; failures counted.
template <typename Run>
double block(const std::vector<Exchange>& kinds, int* failures, Run run) {
    const auto t0 = Steady::now();
    for (int i = 0; i < kPerRound; ++i) *failures += run(kinds[i % kinds.size()]) ? 0 : 1;
    return std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / kPerRound;
}

struct Figure {
    double median, low, high;
};
Figure figure(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}
std::string text(const Figure& f) {
    char out[64];
    std::snprintf(out, sizeof out, "%.1f [%.1f..%.1f]", f.median, f.low, f.high);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char stateDir[] = "/tmp/zv-bench-jlink-XXXXXX";
    if (mkdtemp(stateDir) == nullptr) return 1;
    g_stateDir = stateDir;
    setenv("ZV8XXX_SIM_STATE", stateDir, 1);
    writeConf(-1);
    const bool logToFiles = !(argc > 1 && std::string(argv[1]) == "--no-log-files");
    if (logToFiles) {
        if (chdir(stateDir) != 0) return 1;
        zv::initLogging("log_programmer", "bench_jlink_mailbox");
    } else {
        google::InitGoogleLogging("bench_jlink_mailbox");
        FLAGS_minloglevel = google::GLOG_ERROR;
    }

    g_productType = 4;
    cjLinkAgency agency("BLE");
    int sn = 0;
    if (agency.connect(4000, &sn, true) != 0 || agency.GoToDFU() != 0) {
        std::fprintf(stderr, "no DFU program on the simulated chip\n");
        return 1;
    }
    const std::vector<Exchange> kinds = {
        // internal flash, from its base 0x00200000, 1024 bytes
        makeExchange(CMD_READ_FLASH, {0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x04}, 1031),
        makeExchange(CMD_GET_INFO, std::vector<uint8_t>(cmdFrame::kMaxPayload, 0xA5), 17),
    };
    std::vector<uint8_t> answer(cmdFrame::kMaxPayload);
    auto programmer = [&](const Exchange& e) {
        return agency.sendAndReceive(e.type, e.payload.data(),
                                     static_cast<uint16_t>(e.payload.size()), answer.data(),
                                     e.answerRoom, 0) == 0;
    };

    std::printf(
        "1 KiB exchanges through the RAM mailbox (TolvarII), %d rounds of %d on each "
        "side, INFO log %s\n",
        kRounds, kPerRound, logToFiles ? "to files" : "off");
    std::printf("microseconds per exchange: median [range over the rounds]\n");
    std::printf("%-17s %-26s %-26s %-26s %s\n", "DFU program", "programmer", "above the delay",
                "baseline", "programmer's own cost");
    int failures = 0;
    for (const Case& c : kCases) {
        writeConf(c.delayUs);
        for (int i = 0; i < 2; ++i) {  // warm up
            block(kinds, &failures, programmer);
            block(kinds, &failures, directExchange);
        }
        std::vector<double> total, above, base, own;
        for (int round = 0; round < kRounds; ++round) {
            double p = 0, b = 0;
            if (round % 2 == 0) {
                p = block(kinds, &failures, programmer);
                b = block(kinds, &failures, directExchange);
            } else {
                b = block(kinds, &failures, directExchange);
                p = block(kinds, &failures, programmer);
            }
            total.push_back(p);
            above.push_back(p - std::max(c.delayUs, 0));
            base.push_back(b);
            own.push_back(p - b);
        }
        const Figure ownFigure = figure(own);
        std::printf("%-17s %-26s %-26s %-26s %s = %.1f %% of %.1f ms\n", c.name,
                    text(figure(total)).c_str(), text(figure(above)).c_str(),
                    text(figure(base)).c_str(), text(ownFigure).c_str(),
                    100.0 * ownFigure.median / kSwdUsPerKiB, kSwdUsPerKiB / 1000);
    }
    std::printf("failed exchanges: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
