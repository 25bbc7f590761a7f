// The serial link's own cost per 1 KiB exchange, over a pseudo-terminal to
// the simulated boot program.
//   bench_usart [exchanges per kind, default 2000]
// Connects as the programmer does (logging to files at INFO, as the programs
// do), then times NVDS writes of 1024 bytes (a 1037-byte request, a short
// answer) and NVDS reads of 1024 bytes (a short request, a 1038-byte answer).
// For each kind it prints the round trip and the programmer's own CPU time
// (this process: the link, the frame checks and the log lines; the peer runs
// in its own process) per exchange, and that CPU time as a share of the time
// 1 KiB takes on the wire at 921600 baud, 8N1 (1024 x 10 bits, 11.1 ms).
// Goal: below 5 %.
#include <glog/logging.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logsetup.h"
#include "serialbench.h"
#include "usart.h"

namespace {

constexpr double kWireMs = 1024.0 * 10.0 / 921600.0 * 1000.0;

using zvbench::BenchUsart;
using zvbench::cpuMs;
using zvbench::wallMs;

template <typename F>
bool measure(const char* name, int n, F exchange) {
    for (int i = 0; i < 50; ++i) {
        if (!exchange()) return false;  // warm-up
    }
    const double w0 = wallMs(), c0 = cpuMs();
    for (int i = 0; i < n; ++i) {
        if (!exchange()) {
            std::printf("%s: exchange %d failed\n", name, i);
            return false;
        }
    }
    const double wall = (wallMs() - w0) / n, cpu = (cpuMs() - c0) / n;
    std::printf("%-28s round trip %7.1f us   programmer CPU %6.1f us = %5.2f %% of %.1f ms\n", name,
                wall * 1000.0, cpu * 1000.0, cpu / kWireMs * 100.0, kWireMs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_usart [exchanges]\n");
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid() || ::chdir(work.path().toLocal8Bit().constData()) != 0) return 1;
    zv::initLogging("log_bench_usart", "bench_usart");
    // One log file for the whole run: the pseudo-terminal is so fast that the
    // programs' 3 MB files would roll over several times a second, and glog
    // names its files by the second.
    FLAGS_max_log_size = 2000;  // MB; glog takes values of 4096 and more as 1

    const std::string link = work.filePath("ttyBENCH").toStdString();
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV8XXX_SIM_STATE", work.filePath("chip"));
    sim.setProcessEnvironment(env);
    sim.start(ZV_SIM_BOOT, {"--link", QString::fromStdString(link)});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulated boot program did not start\n");
        return 1;
    }
    ::setenv(CUsart::kExtraPortsEnv, link.c_str(), 1);

    BenchUsart u;
    if (u.connect(link, 921600, 0, 8, 1, 0) != 0) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    // One area of 64 KB for the values, so the chip seldom compacts.
    if (u.NVDS_config(0x01080000, 0xF000) != 0) return 1;
    std::vector<uint8_t> value(1024);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> back(1024);
    uint16_t length = 0;

    bool ok = measure("1 KiB out (NVDS write)", n,
                      [&] { return u.NVDS_write(0x20, 1024, value.data()) == 0; });
    ok = ok && measure("1 KiB back (NVDS read)", n, [&] {
             return u.NVDS_read(0x20, &length, back.data()) == 0 && length == 1024 && back == value;
         });
    u.close();
    sim.terminate();
    sim.waitForFinished(3000);
    return ok ? 0 : 1;
}
