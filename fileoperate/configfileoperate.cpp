#include "configfileoperate.h"

#include <glog/logging.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

namespace {

constexpr qint64 kMaxConfigFileSize = 1 << 20;

// A whole number that fits in 32 bits, else 0 (8.5, 1e12, text and null all read as 0).
int32_t wholeNumber(const QJsonValue& v) {
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    if (!(d >= -2147483648.0 && d <= 2147483647.0) || std::trunc(d) != d) return 0;
    return int32_t(d);
}

// "30s" -> 30: the text without its unit character, in base 10; 0 when that is no number,
// and then *read false.
int32_t eraseSeconds(const QJsonValue& v, bool* read) {
    *read = false;
    if (!v.isString()) return 0;
    QString text = v.toString();
    text.chop(1);
    const int n = text.toInt(read, 10);
    return *read ? n : 0;
}

}  // namespace

bool kvConfigFileOperate::isJsonFile(const QString& path) {
    if (!checkFileSuffix(path, "json")) {
        LOG(ERROR) << "not json file";
        return false;
    }
    return true;
}

bool kvConfigFileOperate::getConfigInfo(QMap<QString, FlashConfigEntry>& map, const QString& path) {
    map.clear();
    if (path.isEmpty()) {
        LOG(ERROR) << "file null";
        return false;
    }
    if (!isJsonFile(path)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Bounded twice: by the size now, and by the read, should the file grow meanwhile.
    QByteArray json;
    if (file.size() <= kMaxConfigFileSize) json = file.read(kMaxConfigFileSize + 1);
    if (file.size() > kMaxConfigFileSize || json.size() > kMaxConfigFileSize) {
        LOG(ERROR) << "flash config file over 1 MiB " << qUtf8Printable(path);
        return false;
    }
    return parseConfigInfo(map, json);
}

bool kvConfigFileOperate::parseConfigInfo(QMap<QString, FlashConfigEntry>& map,
                                          const QByteArray& json) {
    map.clear();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        LOG(ERROR) << "get config info err code: " << int(error.error) << " "
                   << qUtf8Printable(error.errorString());
        return false;
    }
    if (!doc.isArray()) return true;
    for (const QJsonValue& element : doc.array()) {
        const QJsonObject obj = element.toObject();
        FlashConfigEntry entry;
        entry.name = obj.value("name").toString();
        entry.id = obj.value("id").toString();
        const int32_t size = wholeNumber(obj.value("size"));
        // A size in MB is multiplied in 32-bit arithmetic and may wrap; load
        // takes its default size for an entry outside 1 KB to the largest
        // flash, a wrapped one included.
        entry.size = obj.value("unit").toString() == "M" ? int32_t(uint32_t(size) * 1024u) : size;
        const QJsonValue eraseTime = obj.value("eraseTime");
        bool read = false;
        entry.eraseTime = eraseSeconds(eraseTime, &read);
        entry.eraseTimeUnreadable = !read && !eraseTime.isUndefined() && !eraseTime.isNull();
        map.insert(entry.id, entry);
    }
    return true;
}
