#include <QFile>
#include <QFileInfo>

#include "durablefile.h"
#include "fileio_p.h"
#include "hugepages.h"

namespace zvfile {

namespace {

// The afterbuild image adds at most 15 bytes of padding and its 48-byte tail.
constexpr qint64 kImageRoom = 64;

}  // namespace

ReadStatus readWholeFile(const QString& path, QByteArray& bytes) {
    bytes.clear();
    if (!QFileInfo(path).isFile()) return ReadStatus::CannotOpen;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ReadStatus::CannotOpen;
    const qint64 size = file.size();
    // A QByteArray holds a little under 2 GiB; no image comes close.
    if (size < 0 || size > 0x7FFFF000 - kImageRoom) return ReadStatus::ReadError;
    // Room for the padding and the tail that the binary converter appends, so
    // that the image is never copied to grow; its pages marked for 2 MiB pages
    // before the read first touches them.
    bytes.reserve(static_cast<int>(size + kImageRoom));
    zv::adviseHugePages(bytes.data(), static_cast<size_t>(size + kImageRoom));
    bytes.resize(static_cast<int>(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes.data() + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    // A file that changed size under us is not read half.
    if (got != size || !file.atEnd()) {
        bytes.clear();
        return ReadStatus::ReadError;
    }
    return ReadStatus::Ok;
}

bool outputPathUsable(const QString& path) { return !QFileInfo(path).isSymLink(); }

WriteStatus writeWholeFile(const QString& path, const QByteArray& bytes) {
    if (!outputPathUsable(path)) return WriteStatus::CannotOpen;
    switch (zv::writeFileDurably(QFile::encodeName(path).toStdString(), bytes.constData(),
                                 size_t(bytes.size()))) {
        case zv::WriteStatus::kOk:
            return WriteStatus::Ok;
        case zv::WriteStatus::kCannotOpen:
            return WriteStatus::CannotOpen;
        case zv::WriteStatus::kWriteError:
            break;
    }
    return WriteStatus::WriteError;
}

}  // namespace zvfile
