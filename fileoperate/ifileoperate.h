#pragma once

#include <QString>

#include "imagerecords.h"

// The one interface of every file converter.
class iFileOperate {
  public:
    virtual ~iFileOperate() = default;
    virtual bool reserved1(QString path) = 0;
    virtual bool reserved2() = 0;
    // True when path names an existing regular file whose suffix (after the last '.'),
    // lower-cased, equals suffix ("bin", "hex", "json").
    virtual bool checkFileSuffix(QString path, QString suffix) = 0;
    // Converts inputPath; on success outPath names the result. outPath is emptied first.
    virtual bool convertFile(QString& outPath, ConvertResult& result, QString inputPath) = 0;
};

// Default bodies; the suffix check is the one shared operation.
class fileOperateBase : public iFileOperate {
  public:
    ~fileOperateBase() override = default;
    bool reserved1(QString path) override;
    bool reserved2() override;
    bool checkFileSuffix(QString path, QString suffix) override;
    bool convertFile(QString& outPath, ConvertResult& result, QString inputPath) override;
    // The suffix test of checkFileSuffix on the name alone.
    static bool suffixMatches(const QString& path, const QString& suffix);
};
