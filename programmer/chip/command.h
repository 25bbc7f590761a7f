#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TolvarServices_types.h"
#include "connection.h"
#include "hextext.h"
#include "producttypes.h"

class cCmdOperateBase;

// The record at the start of the internal flash that names the image to start;
// the reset-and-run request carries it. The ImgInfo fields at offsets 4..27.
struct BootInfo {
    uint32_t bin_size = 0;
    uint32_t check_sum = 0;
    uint32_t load_addr = 0;
    uint32_t run_addr = 0;
    uint32_t spi_access_mode = 0;
    uint32_t boot_config = 0;

    static constexpr uint32_t kSize = 24;
    void toBytes(uint8_t* out) const;
    static BootInfo fromBytes(const uint8_t* in);
    // The six fields shared with an image slot's record, both ways; the
    // record's other fields are left as they are.
    static BootInfo fromImageInfo(const ImageInfo& info);
    void toImageInfo(ImageInfo& info) const;
};

// System area at the flash start F: boot information at F, ten 40-byte image
// slots from F + 64.
constexpr uint32_t kImgInfoSize = 40;
constexpr uint32_t kImgSlotCount = 10;
constexpr uint32_t kImgSlotTableOffset = 64;
constexpr uint32_t kImgSlotTableSize = kImgInfoSize * kImgSlotCount;  // 400
constexpr uint32_t kFlashPageSize = 4096;
constexpr uint32_t kProgramChunk = 1024;
// Largest dump of external flash (the flash itself bounds internal dumps).
constexpr uint32_t kMaxExternalDump = 0x3200000;
// Largest file programmed into external flash.
constexpr uint32_t kMaxExternalDownload = 0x4000000;
// Largest OTP read or write in one request.
constexpr uint32_t kOtpMaxTransfer = 1024;

// Everything the programmer does to a chip once a link is up. Each operation
// builds request payloads, passes them through the link's sendAndReceive and
// interprets the answer. Results: 0 success, negative failure.
class Command : public CommandHexText {
  public:
    Command();
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Link and efuse writer. The writer is re-created for g_productType as it
    // stands at this call.
    void setConnection(Connection* link);
    Connection* connection() const { return link; }
    cCmdOperateBase* efuseWriter() const { return efuseOperator; }
    const ExternalFlash& externalFlash() const { return externalFlashConfig; }

    // Chip information, reset, registers.
    int getInfo(ChipInfo& info);
    int resetChip();
    int getRegisterValue(uint32_t address, uint32_t* value);
    int setRegisterValue(uint32_t address, uint32_t value);
    int modifySpeed();
    // Where the chip's program stands once a link is up.
    enum class DfuEntry {
        kReady,           // in the DFU program, the product type's after-step done
        kNoDfu,           // goToDfu failed
        kSpeedUnchanged,  // the after-step (modifySpeed) failed
    };
    // The steps every front end takes on a link that is up: goToDfu (the
    // probe's step into the DFU program; empty for a link that needs none),
    // then the product type's after-step. Each front end says its own lines.
    DfuEntry enterDfuProgram(const std::function<int()>& goToDfu);

    // Efuse (forwarded to the writer of the current generation).
    int downloadEfuse(const QString& path, int type, int area);
    // The checks of downloadEfuse that write nothing, over the chip: 0 when
    // the download may go ahead, else its code after its lines.
    int checkEfuseDownload(const QString& path, int type, int area);
    int readEfuse(int offset, int length, uint8_t* buffer);
    int writeEfuse(int offset, int length, const uint8_t* data);

    // Firmware programming. downloadFirmware: 0, -1, or -3 outside the flash.
    int downloadFirmware(const QString& path);
    // Tail parse of an image of *length bytes: 0 with the 48-byte tail copied,
    // or -2. *secure is 1 for a secure image.
    int parseImgInfo(uint8_t* secure, const uint8_t* bytes, const uint32_t* length,
                     uint8_t* tail48);
    // [start, end] against the boot area, the NVDS area (when checkNvds) and the
    // images in the chip, in 64-bit arithmetic so that no range wraps. 0 or -2.
    int checkAddressConflict(uint64_t start, uint64_t end, const ChipImage& image, bool checkNvds);
    bool isInBootArea(uint32_t address);
    int firmwareProgramStart(const uint8_t* record48);
    int firmwareProgramFlash(uint32_t address, uint32_t length, const uint8_t* bytes);
    int firmwareProgramEnd(uint8_t kind, uint32_t sum);
    // flash: 0 internal, 1 external.
    int flashProgramStart(uint32_t address, uint32_t length, FlashType::type flash);
    int flashProgramFlash(uint32_t address, uint32_t length, const uint8_t* bytes,
                          FlashType::type flash);
    int flashProgramEnd(uint32_t sum, FlashType::type flash);
    // Programs bytes[pos..n) at address + pos.
    int flashProgram(uint32_t n, const uint8_t* bytes, uint32_t address, uint32_t pos,
                     FlashType::type flash);
    // One system-area write of bytes[offset..offset+length) at address.
    int downloadData(uint16_t length, const uint8_t* bytes, uint32_t address, uint32_t offset);

    // Image slots and boot information. Slot indexes are 0..9.
    int getImgInfo(ChipImage& image);
    int getImgInfoSlot(int index, uint8_t* record40);
    int setImgInfo(const ImageInfo& info);
    int setImgInfoRaw(uint32_t address, const uint8_t* record40);
    int deleteFirmware(int index);
    int getBootInfo(BootInfo& info);
    int deleteBootInfo(uint32_t binSize, uint32_t checkSum, uint32_t loadAddr, uint32_t runAddr,
                       uint32_t spiAccessMode, uint32_t bootConfig);
    int resetRunFirmware(const ImageInfo& info);
    int resetRunFirmwareRaw(const uint8_t* record24);

    // Commit-event lists: runs in, appends each processed event to out.
    int commitFirmware(std::vector<CommitEvent>& out, const std::vector<CommitEvent>& in);

    // Flash operations. flash: 0 internal, 1 external.
    int downloadFlash(const QString& path, uint32_t address, FlashType::type flash);
    int dumpFlash(uint32_t address, uint32_t size, FlashType::type flash, uint8_t* destination);
    int dumpFlashToFile(uint32_t address, uint32_t size, FlashType::type flash,
                        const QString& path);
    int getBootInfoSector(BootInfo& info);
    int eraseAllFlash(FlashType::type flash);
    int erasePageFlash(uint32_t firstPage, uint32_t lastPage, FlashType::type flash);
    int cofigExternalFlash(const ExternalFlash& config);
    int getFlashId(std::string& id, uint32_t& size, FlashType::type flash);

    // OTP. Reads and writes send the low 16 bits of the address, an erase
    // the whole address. readOTP lowers *length to kOtpMaxTransfer, then sets
    // it to the length the chip announced; destination holds
    // kOtpMaxTransfer bytes.
    bool eraseOTP(uint32_t address, uint16_t length);
    bool readOTP(uint32_t address, uint32_t* length, uint8_t* destination);
    bool writeOTP(uint32_t address, uint16_t length, const uint8_t* data);
    // Runs the records of in, appending each to out with its status; a record
    // that does not fit one transfer gets status false and sends nothing. 0,
    // or -1 without a link.
    int operateOTP(std::vector<OTPInfo>& out, const std::vector<OTPInfo>& in);
    // Place the NVDS area from its start upwards (the flash layout places it
    // down from the flash end); the last call wins.
    static void setNVDSSectors(uint32_t sectors);
    static void setNVDSStartAddr(uint32_t address);

    // ImgInfo bytes <-> the RPC record.
    static ImageInfo imageInfoFromRecord(const uint8_t* record40, int index);
    static void recordFromImageInfo(const ImageInfo& info, uint8_t* record40);
    // The slot/boot validity rule against the current flash layout.
    static bool isValidImage(uint32_t binSize, uint32_t loadAddr);
    // The file of a download, opened and read: at most size bytes, and (when
    // exact) no fewer. 0, or -1 after the unreadable line.
    static int readDownload(const QString& path, qint64 size, bool exact, const char* unreadable,
                            QByteArray* data);
    // The three lines of a range the internal flash cannot hold: the first
    // names it (label, value, and label2, value2 when label2 is given; the
    // values in hex), the next two give the flash's start and end.
    static void logOutOfFlash(const char* label, uint64_t value, const char* label2 = nullptr,
                              uint64_t value2 = 0);

  private:
    // Reads [address, address + size) chunk by chunk, handing each chunk to
    // sink; the progress line follows each chunk.
    int dumpFlashChunks(uint32_t address, uint32_t size, FlashType::type flash,
                        const std::function<bool(const uint8_t*, uint32_t, uint32_t)>& sink);
    int configureExternal(FlashType::type flash);
    // The internal-flash download of size bytes at address, which lies in the
    // boot area: that part through system-area writes as the rule says, the
    // rest (when the file goes past the area) through the program exchange.
    int downloadThroughBootArea(const uint8_t* bytes, uint32_t size, uint32_t address,
                                zv::BootAreaRule rule);
    // The program exchange of a firmware image of n bytes loaded at load:
    // start with its tail record, the chunks, the end with the byte sum.
    int programFirmware(const uint8_t* tail48, uint32_t load, uint32_t n, const uint8_t* bytes);
    int programChunks(uint8_t sub, uint32_t address, uint32_t length, const uint8_t* bytes);
    // One system-area read of length bytes at address; the answer (8 bytes
    // of header, then the data) goes to answer, and one that carries fewer
    // than answerSize bytes fails.
    int systemConfigRead(uint32_t address, uint16_t length, uint8_t* answer, uint32_t answerSize);
    static bool systemAnswerIsFor(uint32_t address, const uint8_t* answer);
    int systemConfigWrite(uint32_t address, const uint8_t* data, uint16_t length,
                          uint32_t destSize);
    void logInvalidBoot(const BootInfo& info, bool sizeInHex);

    Connection* link;
    ExternalFlash externalFlashConfig;
    cCmdOperateBase* efuseOperator;
};
