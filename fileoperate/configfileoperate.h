#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>

#include "ifileoperate.h"

// Where the programmer keeps the external flash table, under its own directory.
constexpr const char* kFlashConfigRelPath = "/config/flash_id.json";

// One flash part of the table.
struct FlashConfigEntry {
    QString name;
    QString id;             // key of the table, compared as text with the chip's "%06X" id
    int32_t size = 0;       // KB
    int32_t eraseTime = 0;  // full-chip erase, in the table's unit (seconds)
    // "eraseTime" is there but reads as no number: a JSON number, or text
    // that is not digits and a unit. A missing or null member is no erase time.
    bool eraseTimeUnreadable = false;
};

// Reader of the external flash table.
class kvConfigFileOperate : public fileOperateBase {
  public:
    bool isJsonFile(const QString& path);
    // Fills map from the JSON array at path, keyed by id (a later entry replaces an earlier).
    // False, with the map empty, when the file is missing, not ".json" or not JSON.
    // Refuses, before reading, a file larger than 1 MiB: no table comes close.
    bool getConfigInfo(QMap<QString, FlashConfigEntry>& map, const QString& path);
    // getConfigInfo on the file's bytes in memory: the same parse, table and messages.
    bool parseConfigInfo(QMap<QString, FlashConfigEntry>& map, const QByteArray& json);
};
