// Hex conversion speed against objcopy on the same files.
//   bench_hexconv [MiB of data, default 4] [work directory, default a temporary one]
// Writes a random image as Intel hex with 16- and 32-byte records, converts each file with
// kvHexFileOperate::hexToBin and with "objcopy -I ihex -O binary --gap-fill 0xff", checks
// that both outputs agree byte for byte, and prints the best of several timed runs of each
// and their ratio (ours / objcopy; below 1 is faster).
#include <glog/logging.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <string>

#include "hexfileoperate.h"

namespace {

constexpr uint32_t kBase = 0x01002000;
constexpr int kRuns = 5;

void appendRecord(QByteArray& out, uint8_t type, uint16_t addr, const uint8_t* data, int len) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint8_t head[4] = {uint8_t(len), uint8_t(addr >> 8), uint8_t(addr), type};
    uint8_t sum = 0;
    out.append(':');
    auto put = [&](uint8_t b) {
        sum = uint8_t(sum + b);
        out.append(kDigits[b >> 4]);
        out.append(kDigits[b & 15]);
    };
    for (uint8_t b : head) put(b);
    for (int i = 0; i < len; ++i) put(data[i]);
    const uint8_t cs = uint8_t(0x100 - sum);
    out.append(kDigits[cs >> 4]);
    out.append(kDigits[cs & 15]);
    out.append("\r\n");
}

// The image in two pieces with a 4 KiB gap between them.
QByteArray makeHex(const QByteArray& image, int recordLen) {
    QByteArray out;
    out.reserve(image.size() * 3);
    const int half = image.size() / 2;
    uint32_t lastUpper = 0xFFFFFFFF;
    for (int pos = 0; pos < image.size();) {
        const uint32_t addr = kBase + uint32_t(pos) + (pos >= half ? 0x1000u : 0u);
        int len = std::min(recordLen, image.size() - pos);
        if (pos < half) len = std::min(len, half - pos);
        len = std::min<int>(len, 0x10000 - int(addr & 0xFFFF));
        if ((addr >> 16) != lastUpper) {
            lastUpper = addr >> 16;
            const uint8_t up[2] = {uint8_t(lastUpper >> 8), uint8_t(lastUpper)};
            appendRecord(out, 4, 0, up, 2);
        }
        appendRecord(out, 0, uint16_t(addr),
                     reinterpret_cast<const uint8_t*>(image.constData()) + pos, len);
        pos += len;
    }
    out.append(":00000001FF\r\n");
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    google::InitGoogleLogging(argv[0]);
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    QTemporaryDir tmp;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    std::mt19937 rng(12345);
    QByteArray image(mib * 1024 * 1024, Qt::Uninitialized);
    for (char& c : image) c = char(rng());

    MemoryMap map;
    map.flashStart = 0x01000000;
    map.flashEnd = 0x01000000 + 64u * 1024 * 1024 - 1;
    kvHexFileOperate hex(map);

    int status = 0;
    double worst = 0;
    for (int recordLen : {16, 32}) {
        const QString in = dir + QString("/bench%1.hex").arg(recordLen);
        const QString ours = in + "_temp.bin";
        const QString theirs = in + ".objcopy.bin";
        {
            QFile f(in);
            if (!f.open(QIODevice::WriteOnly) || f.write(makeHex(image, recordLen)) < 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(in));
                return 2;
            }
        }
        qint64 bestOurs = -1, bestTheirs = -1;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer t;
            t.start();
            const QString err = hex.hexToBin(in, ours);
            const qint64 ns = t.nsecsElapsed();
            if (!err.isEmpty()) {
                std::fprintf(stderr, "hexToBin: %s\n", qPrintable(err));
                return 2;
            }
            if (bestOurs < 0 || ns < bestOurs) bestOurs = ns;

            t.restart();
            const int rc = QProcess::execute(
                "objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", in, theirs});
            const qint64 ons = t.nsecsElapsed();
            if (rc != 0) {
                std::fprintf(stderr, "objcopy failed (%d)\n", rc);
                return 2;
            }
            if (bestTheirs < 0 || ons < bestTheirs) bestTheirs = ons;
        }
        const bool same = readAll(ours) == readAll(theirs);
        if (!same) status = 1;
        const double ratio = double(bestOurs) / double(bestTheirs);
        worst = std::max(worst, ratio);
        std::printf(
            "%2d-byte records: %d MiB data, %.1f MiB hex: hexToBin %.1f ms, objcopy %.1f ms, "
            "ratio %.3f, outputs %s\n",
            recordLen, mib, double(QFile(in).size()) / (1024 * 1024), double(bestOurs) / 1e6,
            double(bestTheirs) / 1e6, ratio, same ? "identical" : "DIFFER");
        QFile::remove(in);
        QFile::remove(ours);
        QFile::remove(theirs);
    }
    std::printf("worst ratio (hexToBin / objcopy): %.3f (goal: at most 1)\n", worst);
    return status;
}
