// Times request/answer exchanges through the RAM mailbox (the stand-in's DFU
// program answers inside the probe write, at memory speed), then the same
// probe calls made directly, and prints the difference, the programmer's own
// cost, as a fraction of what the bytes take on a serial wire debug link at
// 4000 kHz (about 2.9 ms per KiB).
#include <glog/logging.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "flashlayout.h"
#include "jlinkagency.h"
#include "logsetup.h"

namespace {

constexpr double kSwdMsPerKiB = 2.9;
constexpr uint32_t kBase = 0x20002B80;  // the generation used here: TolvarII

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The probe calls one exchange makes, without the programmer around them.
void directExchange(const std::vector<uint8_t>& frame, uint32_t answerLen) {
    static std::vector<uint8_t> buf(1039);
    const uint8_t zeros[6] = {};
    const uint8_t pattern[4] = {0x56, 0x52, 0x4F, 0x4B};
    const uint8_t len[4] = {uint8_t(frame.size()), uint8_t(frame.size() >> 8), 0, 0};
    JLINKARM_WriteMem(kBase + 0x10, 6, zeros);
    JLINKARM_WriteMem(kBase + 0x20, static_cast<uint32_t>(frame.size()), frame.data());
    JLINKARM_WriteMem(kBase + 0x04, 4, len);
    JLINKARM_WriteMem(kBase, 4, pattern);
    uint8_t header[6];
    JLINKARM_IsOpen();
    JLINKARM_IsConnected();
    JLINKARM_ReadMem(kBase + 0x10, 6, header);
    JLINKARM_WriteMem(kBase + 0x10, 6, zeros);
    JLINKARM_ReadMem(kBase + 0x20, answerLen, buf.data());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char stateDir[] = "/tmp/zv-bench-jlink-XXXXXX";
    if (mkdtemp(stateDir) == nullptr) return 1;
    setenv("ZV8XXX_SIM_STATE", stateDir, 1);
    const std::string conf = std::string(stateDir) + "/chip.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
        std::fputs("chip = tolvar2\nflash_base = 0x00200000\n", f);
        std::fclose(f);
    }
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
    const int rounds = 3000;
    // Read exchange: a 15-byte request and a 1039-byte answer (1 KiB of data).
    uint8_t read[7] = {0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x04};
    std::vector<uint8_t> answer(1031);
    // Write exchange: a 1039-byte request (1 KiB of data) and a short answer.
    std::vector<uint8_t> big(1024 + 7, 0xA5);
    uint8_t info[17];

    for (int i = 0; i < 100; ++i)
        agency.sendAndReceive(CMD_READ_FLASH, read, 7, answer.data(), 1031, 0);
    auto t0 = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        failures += agency.sendAndReceive(CMD_READ_FLASH, read, 7, answer.data(), 1031, 0) != 0;
        failures += agency.sendAndReceive(CMD_GET_INFO, big.data(), 1031, info, 17, 0) != 0;
    }
    const double total = seconds(std::chrono::steady_clock::now() - t0) / rounds / 2;

    std::vector<uint8_t> readFrame(15, 0), writeFrame(1039, 0);
    readFrame[0] = writeFrame[0] = 0x56;
    readFrame[1] = writeFrame[1] = 0x4B;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        directExchange(readFrame, 1039);
        directExchange(writeFrame, 25);
    }
    const double direct = seconds(std::chrono::steady_clock::now() - t0) / rounds / 2;
    const double own = total > direct ? total - direct : 0.0;
    std::printf("mailbox exchanges: %d x 2 (1 KiB read, 1 KiB write), %d failed, INFO log %s\n",
                rounds, failures, logToFiles ? "to files" : "off");
    std::printf("per exchange: %.1f us in all, %.1f us in the stand-in's probe calls\n",
                total * 1e6, direct * 1e6);
    std::printf("programmer's own cost: %.1f us per 1 KiB exchange = %.2f %% of %.1f ms on SWD\n",
                own * 1e6, 100.0 * own * 1e3 / kSwdMsPerKiB, kSwdMsPerKiB);
    return failures == 0 ? 0 : 1;
}
