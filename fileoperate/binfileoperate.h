#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "ifileoperate.h"
#include "memorymap.h"

// What a binary conversion leaves on disk, worked out from the input's name and bytes.
struct BinConversion {
    QString outPath;           // the result's name; the input path itself when it passes through
    QByteArray output;         // the image: the bytes to write under outPath, or the input's own
                               // bytes when it passes through
    bool passThrough = false;  // the input already ends in a tail: nothing is written
};

// Binary to afterbuild image (body padded to 16 bytes + AfterbuildTail), or to a RAM image.
//
// convertFile passes an input that already ends in a plain or secure tail through unchanged:
// then outPath == inputPath, and when that input is a hex converter's "_temp.bin" the caller
// keeps it as the result instead of removing it.
class kvBinFileOperate : public fileOperateBase {
  public:
    explicit kvBinFileOperate(const MemoryMap& map);
    ~kvBinFileOperate() override;

    // Flash image: outPath = stem + "_fw.bin" (or the input itself when it has a tail), kind 5.
    // RAM image: outPath = stem + "_ram.bin", bytes unchanged, kind 4. Else kind 3, false.
    // stem = input without "_temp.bin" or ".bin", then without ".hex".
    bool convertFile(QString& outPath, ConvertResult& result, QString inputPath) override;
    // convertFile on the input's bytes in memory: the same checks, messages and result; out
    // says what convertFile writes (out.outPath stays empty on failure). The suffix test looks
    // at the name only.
    bool convertImage(const QString& inputPath, QByteArray bytes, ConvertResult& result,
                      BinConversion& out);
    // convertFile without the write: reads the input (with convertFile's lines when it cannot)
    // and converts it in memory.
    bool convertInputFile(const QString& inputPath, ConvertResult& result, BinConversion& out);

    bool isBinFile(const QString& path);
    bool getBinFile(const QString& path, QByteArray& bytes);
    // Written whole and durably through a file in the same folder and a rename, or not at all.
    static bool writeBinFile(const QString& path, const QByteArray& bytes);
    bool getAppInfo(const QByteArray& bytes, AppInfo* app);
    bool checkAppInfo(const AppInfo* app);
    // The tail's ImgInfo, found by parseImageTail: secure tail first, then plain tail.
    bool extractImgInfo(const QByteArray& bytes, ImgInfo* img);
    bool checkImgInfoPattern(const ImgInfo* img);
    // type 1: the file ends in a valid tail; type 0: no tail.
    bool hasImgInfo(const QString& path, int& type);
    bool getBinLoadAddress(const QString& path, uint32_t& address);
    bool appInfoToImgInfo(const AppInfo* app, ImgInfo* img, uint32_t size, uint32_t sum,
                          uint16_t version);
    // name: the base name for the comments rule. Pads bytes to 16 and, with withTail == 1,
    // appends the tail built from app.
    bool appendAfterbuildTail(const QString& name, QByteArray& bytes, const AppInfo* app,
                              int padOnly, int withTail);
    bool binToAfterbuildBin(const QString& inputPath, const QString& outputPath, int padOnly,
                            int withTail);

    // The comments rule: the start of name, whole UTF-8 characters, at most 12 bytes.
    static void commentsFromName(const QString& name, uint8_t comments[12]);
    // File name without directory and without everything from its first '.'.
    static QString commentsBaseName(const QString& path);

    const MemoryMap& memoryMap() const { return map_; }

  private:
    // convertImage without the hint about a hex file's flat image.
    bool buildConversion(const QString& inputPath, QByteArray bytes, ConvertResult& result,
                         BinConversion& out);
    bool loadAddressOf(const QByteArray& bytes, const QString& path, uint32_t& address);
    bool tailTypeOf(const QByteArray& bytes, int& type);
    bool hasBinSuffix(const QString& path);
    // Turns data into the afterbuild image in place, as binToAfterbuildBin does before it writes.
    bool afterbuildImage(const QString& inputPath, QByteArray& data, int padOnly, int withTail);

    MemoryMap map_;
};
