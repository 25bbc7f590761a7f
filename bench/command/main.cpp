// Programs a firmware image (512 KiB by default) into the simulated chip with
// Command::downloadFirmware, over the probe's RAM mailbox and over the serial
// link, and reports the programmer's own time per KiB against the link time:
// a serial wire debug link at 4000 kHz (about 2.9 ms per KiB) and a serial
// line at 921600 baud, 8N1 (11.1 ms per KiB). Goal: below 5 %.
//   bench_command [KiB, default 512] [runs, default 3]
// Logging is set up as in the programs (INFO to files: every frame as hex).
// "own": a link that answers at once with no chip behind it, so the time is
// the programmer's alone (Command, the transaction, the frame log lines).
// "chip": the chip model answers in-process, with no link between.
// Over the serial link the chip is another process, so this process's CPU
// time is the programmer's own. Behind the probe the stand-in library and the
// chip model run inside this process, so its CPU time there is an upper bound.
#include <glog/logging.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "chipstate.h"
#include "command.h"
#include "flashlayout.h"
#include "framelog.h"
#include "jlinkagency.h"
#include "logsetup.h"
#include "serialbench.h"
#include "usart.h"

namespace {

constexpr double kSwdMsPerKiB = 2.9;
constexpr double kSerialMsPerKiB = 1024.0 * 10.0 / 921600.0 * 1000.0;

using zvbench::BenchUsart;
using zvbench::cpuMs;
using zvbench::wallMs;

// An afterbuild image: body padded to 16 bytes, then the 48-byte tail.
std::vector<uint8_t> makeImage(uint32_t bodySize, uint32_t load) {
    const uint32_t padded = (bodySize + 15) / 16 * 16;
    std::vector<uint8_t> img(padded + 48, 0);
    uint32_t x = 12345, sum = 0;
    for (uint32_t i = 0; i < bodySize; ++i) {
        x = x * 1103515245u + 12345u;
        img[i] = static_cast<uint8_t>(x >> 16);
    }
    for (uint32_t i = 0; i < padded; ++i) sum += img[i];
    uint8_t* t = img.data() + padded;
    t[0] = 'V';
    t[1] = 'K';
    t[2] = 1;
    zvPutU32(t + 4, padded);
    zvPutU32(t + 8, sum);
    zvPutU32(t + 12, load);
    zvPutU32(t + 16, load + 0x200);
    zvPutU32(t + 20, 11);
    zvPutU32(t + 24, 0x44);
    return img;
}

// The programmer's own share: a link that answers every request at once as a
// chip that accepts everything would, logging the frames as the carriers do,
// with no chip and no probe behind it.
class AnsweringLink : public Connection {
  public:
    int sendReq(uint8_t* frame, uint16_t length) override {
        LOG(INFO) << "sendReq: " << zv::frameLogText(frame, length, zv::FrameDirection::Request);
        const uint16_t type = zvGetU16(frame + 2);
        std::vector<uint8_t> payload{1};
        if (type == CMD_SYSTEM_CONFIG && frame[6] == 0) {  // a read: mode, address, length, data
            const uint16_t len = zvGetU16(frame + 11);
            payload.push_back(0);
            payload.insert(payload.end(), frame + 7, frame + 13);
            payload.resize(8 + len, 0xFF);
        }
        answer_.assign(6, 0);
        answer_[0] = 0x56;
        answer_[1] = 0x4B;
        zvPutU16(&answer_[2], type);
        zvPutU16(&answer_[4], static_cast<uint16_t>(payload.size()));
        answer_.insert(answer_.end(), payload.begin(), payload.end());
        answer_.resize(answer_.size() + 2);
        fillChecksum(answer_.data(), static_cast<uint32_t>(answer_.size()));
        return 0;
    }
    int receiveRsp(uint8_t* buf, int* received) override {
        std::copy(answer_.begin(), answer_.end(), buf);
        *received = static_cast<int>(answer_.size());
        LOG(INFO) << "Read Result: "
                  << zv::frameLogText(buf, answer_.size(), zv::FrameDirection::Answer);
        return 0;
    }
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override {
        return receiveRsp(buf, received);
    }

  private:
    std::vector<uint8_t> answer_;
};

// The programmer and the chip model, with no probe or serial line between.
class ChipLink : public AnsweringLink {
  public:
    int sendReq(uint8_t* frame, uint16_t length) override {
        LOG(INFO) << "sendReq: " << zv::frameLogText(frame, length, zv::FrameDirection::Request);
        answer_ = zvsim::handleFrame(frame, length, zvsim::Responder::DfuProgram);
        return 0;
    }
    int receiveRsp(uint8_t* buf, int* received) override {
        if (answer_.empty()) return -1;
        std::copy(answer_.begin(), answer_.end(), buf);
        *received = static_cast<int>(answer_.size());
        LOG(INFO) << "Read Result: "
                  << zv::frameLogText(buf, answer_.size(), zv::FrameDirection::Answer);
        return 0;
    }

  private:
    std::vector<uint8_t> answer_;
};

// Best of the runs; the flash is erased before each.
bool measure(const char* name, Command& cmd, const QString& path, uint32_t kib, int runs,
             double linkMsPerKiB, bool ownProcess) {
    double bestWall = 1e30, bestCpu = 1e30;
    for (int r = 0; r < runs; ++r) {
        if (cmd.eraseAllFlash(FlashType::internal) != 0) {
            std::printf("%s: erase failed\n", name);
            return false;
        }
        std::ostringstream sink;  // the progress lines
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        const double w0 = wallMs(), c0 = cpuMs();
        const int result = cmd.downloadFirmware(path);
        const double wall = wallMs() - w0, cpu = cpuMs() - c0;
        std::cout.rdbuf(old);
        if (result != 0) {
            std::printf("%s: downloadFirmware failed (%d)\n", name, result);
            return false;
        }
        bestWall = std::min(bestWall, wall);
        bestCpu = std::min(bestCpu, cpu);
    }
    const double cpuPerKiB = bestCpu / kib;
    std::printf(
        "%-9s %u KiB: %8.1f ms wall, %8.1f ms CPU%s = %6.3f ms/KiB = %5.2f %% of %.1f ms/KiB\n",
        name, kib, bestWall, bestCpu, ownProcess ? " (programmer)" : " (programmer + simulator)",
        cpuPerKiB, cpuPerKiB / linkMsPerKiB * 100.0, linkMsPerKiB);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int kib = argc > 1 ? std::atoi(argv[1]) : 512;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (kib <= 0 || kib > 1000 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_command [KiB 1..1000] [runs]\n");
        return 2;
    }
    const std::string binDir = QCoreApplication::applicationDirPath().toStdString();
    QTemporaryDir work;
    if (!work.isValid() || ::chdir(work.path().toLocal8Bit().constData()) != 0) return 1;
    zv::initLogging("log_bench_command", "bench_command");
    FLAGS_max_log_size = 2000;  // one file per run (glog names files by the second)

    const QString state = work.filePath("chip");
    QDir().mkpath(state);
    QFile conf(state + "/chip.conf");
    if (!conf.open(QIODevice::WriteOnly)) return 1;
    conf.write("chip = tolvar\nflash_base = 0x01000000\nflash_kb = 2048\n");
    conf.close();
    ::setenv("ZV8XXX_SIM_STATE", state.toLocal8Bit().constData(), 1);
    ::setenv("ZV8XXX_JLINK_DIR", binDir.c_str(), 1);
    g_productType = 0;
    setFlashSize(0x01000000, 2048);
    const std::vector<uint8_t> image = makeImage(uint32_t(kib) * 1024 - 48, g_fwStartAddr);
    const QString path = work.filePath("bench_fw.bin");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    f.close();
    bool ok = true;

    {
        AnsweringLink answering;
        Command cmd;
        cmd.setConnection(&answering);
        ok = measure("own", cmd, path, static_cast<uint32_t>(kib), runs, kSwdMsPerKiB, true);
    }
    {
        ChipLink direct;
        Command cmd;
        cmd.setConnection(&direct);
        ok =
            measure("chip", cmd, path, static_cast<uint32_t>(kib), runs, kSwdMsPerKiB, false) && ok;
    }

    // The probe: connect, go to DFU, program through the RAM mailbox.
    {
        cjLinkAgency agency("BLE");
        int sn = 0;
        if (agency.connect(4000, &sn, true) != 0 || agency.GoToDFU() != 0) {
            std::printf("mailbox: connect or go-to-DFU failed; no figure\n");
            ok = false;
        } else {
            Command cmd;
            cmd.setConnection(&agency);
            ok = measure("mailbox", cmd, path, static_cast<uint32_t>(kib), runs, kSwdMsPerKiB,
                         false) &&
                 ok;
            cmd.resetChip();
            agency.close();
        }
    }

    // The serial link to the simulated boot program.
    const std::string link = work.filePath("ttyBENCH").toStdString();
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV8XXX_SIM_STATE", state);
    sim.setProcessEnvironment(env);
    sim.start(QString::fromStdString(binDir + "/zv8xxx_sim_boot"),
              {"--link", QString::fromStdString(link)});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulated boot program did not start\n");
        return 1;
    }
    ::setenv(CUsart::kExtraPortsEnv, link.c_str(), 1);
    {
        BenchUsart u;
        if (u.connect(link, 921600, 0, 8, 1, 0) != 0) {
            std::printf("serial: connect failed; no figure\n");
            ok = false;
        } else {
            Command cmd;
            cmd.setConnection(&u);
            ok = measure("serial", cmd, path, static_cast<uint32_t>(kib), runs, kSerialMsPerKiB,
                         true) &&
                 ok;
            u.close();
        }
    }
    sim.terminate();
    sim.waitForFinished(3000);
    return ok ? 0 : 1;
}
