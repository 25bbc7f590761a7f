#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "connection.h"
#include "producttypes.h"

// Efuse layout of the two images the product tool writes.
constexpr int kEfuseSize = 512;
constexpr int kEfuseKeyInfoSize = 172;
constexpr int kEfuseKeyInfoMain = 0x154;
constexpr int kEfuseKeyInfoBackup = 0x64;
constexpr int kEfuseModeControlSize = 4;
constexpr int kEfuseModeControlMain = 0x150;
constexpr int kEfuseModeControlBackup = 0x60;

// Efuse image kinds and areas, numbered as the RPC enumerations.
constexpr int kEfuseTypeKeyInfo = 0;      // EfuseType::smt
constexpr int kEfuseTypeModeControl = 1;  // EfuseType::testmode
constexpr int kEfuseAreaMain = 0;
constexpr int kEfuseAreaBackup = 1;
constexpr int kEfuseAreaBoth = 2;

// The checks of an efuse image file that need no chip, as every front end
// makes them; the first that fails is the result.
enum class EfuseFileCheck {
    kOk,
    kMissing,     // no file at the path
    kNotBin,      // not named *.bin
    kUnreadable,  // not a regular file, or it does not open
    kWrongSize,   // not exactly the image's size
};
// The name: the file is there and is named *.bin.
EfuseFileCheck checkEfuseFileName(const QString& path);
// The content: a regular file of exactly size bytes. With bytes given, the
// file is opened (before its size is looked at) and read into bytes.
EfuseFileCheck checkEfuseFileContent(const QString& path, qint64 size, QByteArray* bytes);
// Both, name first.
EfuseFileCheck checkEfuseFile(const QString& path, qint64 size, QByteArray* bytes);
// The log lines of a failed check (none for kOk); shown is the path as the
// caller names it.
void logEfuseFileFault(EfuseFileCheck fault, const std::string& shown);

// Efuse writer of one chip generation. It holds no link: every operation takes
// the Connection it talks through.
class cCmdOperateBase {
  public:
    virtual ~cCmdOperateBase();

    // 0, -1 (no link, failed transaction, answer for another offset or length),
    // -2 (bad length, offset or buffer).
    virtual int readEfuse(Connection* link, int offset, int length, uint8_t* buffer);
    // 0, -1 (no link, failed transaction), -2 (outside the efuse or no data;
    // nothing is sent).
    virtual int writeEfuse(Connection* link, int offset, int length, const uint8_t* data);
    // 0 written and verified; -1 no link, missing file, wrong suffix, unsupported
    // type or area; -99 every later failure.
    virtual int DownloadEfuse(Connection* link, const QString& path, int type, int area);

    // The checks of DownloadEfuse that write nothing (link, file, suffix, type
    // and area, size, the image's CRC, the main area still blank on the
    // chip), with its lines and codes: 0 when the download may go ahead. A
    // caller that erases the flash before the download runs them first.
    int checkEfuseDownload(Connection* link, const QString& path, int type, int area);

    // One CMD_REGISTER read or write; Command uses them for its own link too.
    static int getRegisterValue(Connection* link, uint32_t address, uint32_t* value);
    static int setRegisterValue(Connection* link, uint32_t address, uint32_t value);

    // Software CRC of an image (0xFFFFFFFF for types without one); false when a
    // key-information image does not carry its own CRC.
    bool CheckEfuseDataValidity(const uint8_t* data, int size, int type, uint32_t* crc);
    // True when the main area of the image still reads blank.
    bool CheckEfuseMainAreaWritable(Connection* link, int offset, int type);

  protected:
    int readEfuseShared(Connection* link, int offset, int length, uint8_t* buffer);
    int writeEfuseShared(Connection* link, int offset, int length, const uint8_t* data);
    // The steps every generation shares; hwCrc is the generation's hardware
    // CRC check, or empty for a chip without one.
    int downloadEfuseShared(Connection* link, const QString& path, int type, int area,
                            const std::function<bool(Connection*, uint32_t*)>& hwCrc);
};

// Saved clock registers of one generation, restored in field order. Only the
// values saved by the current open are written back, so a failed open undoes
// exactly what it changed. The fields are the layout's clock registers; a
// field outside them is neither saved nor read.
class cEfuseClockSaver {
  public:
    explicit cEfuseClockSaver(const zv::EfuseController& layout);
    void clear();
    void save(size_t field, uint32_t value);
    int restore(cCmdOperateBase& op, Connection* link);
    uint32_t value(size_t field) const { return field < count_ ? values_[field] : 0; }

  private:
    const zv::EfuseController& layout_;
    size_t count_;
    std::array<uint32_t, zv::kMaxEfuseClockRegisters> values_{};
    std::array<bool, zv::kMaxEfuseClockRegisters> saved_{};
};

// Hardware CRC check shared by the generations that have the efuse controller's
// CRC engine.
class cEfuseHwCrc {
  public:
    static constexpr int kPolls = 2000;
    static bool check(cCmdOperateBase& op, Connection* link, uint32_t base, uint32_t dataAddr,
                      const std::function<int(Connection*)>& open,
                      const std::function<int(Connection*)>& close, uint32_t* out);
};

// The writers of the generations with the efuse controller's CRC engine:
// the shared reads, writes and download, the hardware CRC check and the
// restore of the clock registers; each generation opens its clock in its
// own way.
class HwCrcEfuseWriter : public cCmdOperateBase {
  public:
    // The clock registers in field order, the efuse controller's base and
    // the address of the data its CRC engine reads: the product type's row.
    explicit HwCrcEfuseWriter(const zv::EfuseController& layout);
    int readEfuse(Connection* link, int offset, int length, uint8_t* buffer) override;
    int writeEfuse(Connection* link, int offset, int length, const uint8_t* data) override;
    int DownloadEfuse(Connection* link, const QString& path, int type, int area) override;
    bool CheckWrittenCRCwithHW(Connection* link, uint32_t* crc);
    virtual int OpenEfuseReadClock(Connection* link) = 0;
    int CloseEfuseReadClock(Connection* link);

  protected:
    // Every clock register saved and written 0, the last one 0xA4C0.
    int openByZeroing(Connection* link);

    const zv::EfuseController& layout_;
    cEfuseClockSaver saved_;
};

class cCmdOperateTovlar : public HwCrcEfuseWriter {
  public:
    cCmdOperateTovlar();
    int OpenEfuseReadClock(Connection* link) override;
};

class cCmdOperateTovlarII : public HwCrcEfuseWriter {
  public:
    cCmdOperateTovlarII();
    int OpenEfuseReadClock(Connection* link) override;
};

class cCmdOperateNessa : public HwCrcEfuseWriter {
  public:
    cCmdOperateNessa();
    int OpenEfuseReadClock(Connection* link) override;
};

// No CRC engine and no clock access: the software CRC is the final check.
class cCmdOperateOmbrin : public cCmdOperateBase {
  public:
    cCmdOperateOmbrin();
    int readEfuse(Connection* link, int offset, int length, uint8_t* buffer) override;
    int writeEfuse(Connection* link, int offset, int length, const uint8_t* data) override;
    int DownloadEfuse(Connection* link, const QString& path, int type, int area) override;

  private:
    [[maybe_unused]] uint32_t unused_[4];
};

// The efuse writer of a product type, owned by the caller; nullptr for a
// type without one.
cCmdOperateBase* makeEfuseWriter(int32_t productType);
