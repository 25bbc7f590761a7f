// Hex conversion speed, in-process, against a parse-only baseline on the same files.
//   bench_hexconv [MiB of data, default 4] [runs, default 15] [work directory, default a temporary
//   one]
// Writes a random image as Intel hex with 16- and 32-byte records. For each file it times, in
// turn, kvHexFileOperate::hexToBin (read, decode, place, write the binary) and the baseline (read
// the file and decode every record with its checksum, nothing placed or written), and prints the
// median and spread (min, max) of each and of their ratio taken pair by pair. Once, untimed, the
// converter's output is checked byte for byte against "objcopy -I ihex -O binary --gap-fill 0xff".
//
// Then the whole-process pair: the programmer's generate command (hex to binary, then the
// afterbuild image) against objcopy -I ihex -O binary --gap-fill 0xff, both started as programs
// from the work directory, timed in turn the same way; generate's body is checked against objcopy's
// output.
#include <glog/logging.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hexfileoperate.h"

namespace {

constexpr uint32_t kBase = 0x01002000;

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

// Hex digit values, 0xFF for anything else.
struct DigitTable {
    uint8_t v[256];
    constexpr DigitTable() : v() {
        for (int c = 0; c < 256; ++c) {
            v[c] = c >= '0' && c <= '9'   ? uint8_t(c - '0')
                   : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                   : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
                                          : 0xFF;
        }
    }
};
constexpr DigitTable kDigits;

// The baseline: every record decoded and its checksum checked, the data
// summed so that the work is not optimised away. False on a bad record.
bool decodeOnly(const QByteArray& text, uint64_t* sum) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.constData());
    const uint8_t* end = p + text.size();
    while (p < end) {
        if (*p == '\r' || *p == '\n') {
            ++p;
            continue;
        }
        if (*p++ != ':') return false;
        const auto* eol = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
        const uint8_t* stop = eol ? eol : end;
        if (stop > p && stop[-1] == '\r') --stop;
        const size_t digits = size_t(stop - p);
        if (digits % 2 != 0 || digits < 10) return false;
        uint8_t check = 0, count = 0;
        uint32_t data = 0;
        for (size_t i = 0; i < digits / 2; ++i) {
            const uint8_t hi = kDigits.v[p[2 * i]], lo = kDigits.v[p[2 * i + 1]];
            if ((hi | lo) & 0xF0) return false;
            const uint8_t b = uint8_t(hi << 4 | lo);
            if (i == 0) count = b;
            if (i >= 4 && i < 4u + count) data += b;
            check = uint8_t(check + b);
        }
        if (digits / 2 != size_t(count) + 5 || check != 0) return false;
        *sum += data;
        p = stop;
    }
    return true;
}

// The application information a firmware build leaves at offset 512, so that
// generate takes the image as a firmware image of a Tolvar chip.
void placeAppInfo(QByteArray& image) {
    constexpr uint32_t kMagic = 0x5A565858, kWord1 = 0x00010002, kWord2 = 0x20261231;
    const uint32_t run = kBase + 0x100;
    const uint32_t words[6] = {kMagic, kWord1, kWord2,
                               kBase,  run,    kMagic + kWord1 + kWord2 + kBase + run};
    uint8_t info[64] = {};
    std::memcpy(info, words, sizeof words);
    info[sizeof words] = 1;  // boot flags 1, 0, 3
    info[sizeof words + 2] = 3;
    image.replace(512, int(sizeof info), reinterpret_cast<const char*>(info), int(sizeof info));
}

// Milliseconds of one run of the program to its end, or a negative number
// when it failed.
double runProgram(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    google::InitGoogleLogging(argv[0]);
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    QTemporaryDir tmp;
    const QString dir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();

    std::mt19937 rng(12345);
    QByteArray image(mib * 1024 * 1024, Qt::Uninitialized);
    for (char& c : image) c = char(rng());
    placeAppInfo(image);
    const QString console = QCoreApplication::applicationDirPath() + "/ZV8xxx_console";
    // Flash enough for the image and its gap, in KB.
    const QString flashKB = QString::number(mib * 1024 + 1024);

    MemoryMap map;
    map.flashStart = 0x01000000;
    map.flashEnd = 0x01000000 + 64u * 1024 * 1024 - 1;
    kvHexFileOperate hex(map);

    int status = 0;
    uint64_t sum = 0;
    std::printf("in-process, %d runs each, in turn; median (min, max)\n", runs);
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
        std::vector<double> oursMs, baseMs, ratio;
        for (int run = -1; run < runs; ++run) {  // run -1 warms up
            QElapsedTimer t;
            t.start();
            const QString err = hex.hexToBin(in, ours);
            const double ns = double(t.nsecsElapsed());
            if (!err.isEmpty()) {
                std::fprintf(stderr, "hexToBin: %s\n", qPrintable(err));
                return 2;
            }
            t.restart();
            const bool decoded = decodeOnly(readAll(in), &sum);
            const double bns = double(t.nsecsElapsed());
            if (!decoded) {
                std::fprintf(stderr, "baseline: bad record in %s\n", qPrintable(in));
                return 2;
            }
            if (run < 0) continue;
            oursMs.push_back(ns / 1e6);
            baseMs.push_back(bns / 1e6);
            ratio.push_back(ns / bns);
        }
        const int rc = QProcess::execute(
            "objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", in, theirs});
        const bool same = rc == 0 && readAll(ours) == readAll(theirs);
        if (!same) status = 1;
        const Spread o = spread(oursMs), b = spread(baseMs), r = spread(ratio);
        std::printf(
            "%2d-byte records, %d MiB data, %.1f MiB hex: hexToBin %.1f ms (%.1f, %.1f), "
            "decode only %.1f ms (%.1f, %.1f), ratio %.2f (%.2f, %.2f); output %s objcopy's\n",
            recordLen, mib, double(QFile(in).size()) / (1024 * 1024), o.median, o.min, o.max,
            b.median, b.min, b.max, r.median, r.min, r.max, same ? "equal to" : "DIFFERS from");

        const QString generated = in + ".generate.bin";
        std::vector<double> genMs, objMs, wholeRatio;
        for (int run = -1; run < runs; ++run) {
            QFile::remove(generated);
            const double g =
                runProgram(console, {"generate", in, generated, "01000000", flashKB, "0"}, dir);
            const double b = runProgram(
                "objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", in, theirs}, dir);
            if (g < 0 || b < 0) {
                std::fprintf(stderr, "%s failed\n", g < 0 ? "generate" : "objcopy");
                return 2;
            }
            if (run < 0) continue;
            genMs.push_back(g);
            objMs.push_back(b);
            wholeRatio.push_back(g / b);
        }
        const QByteArray body = readAll(theirs);
        const bool bodySame = readAll(generated).left(body.size()) == body;
        if (!bodySame) status = 1;
        const Spread g = spread(genMs), c = spread(objMs), w = spread(wholeRatio);
        std::printf(
            "%2d-byte records, whole process: generate %.1f ms (%.1f, %.1f), objcopy %.1f ms "
            "(%.1f, %.1f), ratio %.2f (%.2f, %.2f); body %s objcopy's\n",
            recordLen, g.median, g.min, g.max, c.median, c.min, c.max, w.median, w.min, w.max,
            bodySame ? "equal to" : "DIFFERS from");
        QFile::remove(in);
        QFile::remove(ours);
        QFile::remove(theirs);
        QFile::remove(generated);
    }
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sum));
    return status;
}
