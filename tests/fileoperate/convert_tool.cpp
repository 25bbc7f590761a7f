// Test driver: runs the converters as the programs do, for the oracle tests.
//   fileoperate_convert <product type> <flash start> <flash KB> <input>
// A ".hex" input goes through the hex converter and then the binary converter; the hex
// converter's output is kept. Prints "temp <path>" (hex inputs), then "out <path>",
// "kind <n>" and "addr <n>"; exit code 0 on success, 1 on failure.
#include <glog/logging.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "filefactory.h"
#include "flashlayout.h"

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    google::InitGoogleLogging(argv[0]);
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s type flash_start flash_kb input\n", argv[0]);
        return 2;
    }
    g_productType = int32_t(std::strtol(argv[1], nullptr, 0));
    setFlashSize(uint32_t(std::strtoul(argv[2], nullptr, 0)),
                 uint32_t(std::strtoul(argv[3], nullptr, 0)));
    QString input = QString::fromLocal8Bit(argv[4]);

    ConvertResult result;
    if (QFileInfo(input).suffix().toLower() == "hex") {
        std::unique_ptr<iFileOperate> hex(fileFactory::createFileOperate(0));
        QString temp;
        if (!hex || !hex->convertFile(temp, result, input)) return 1;
        std::printf("temp %s\n", temp.toLocal8Bit().constData());
        input = temp;
    }
    std::unique_ptr<iFileOperate> bin(fileFactory::createFileOperate(1));
    QString out;
    const bool ok = bin && bin->convertFile(out, result, input);
    std::printf("out %s\nkind %d\naddr %u\n", out.toLocal8Bit().constData(), result.kind,
                result.loadAddr);
    return ok ? 0 : 1;
}
