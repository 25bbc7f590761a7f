#pragma once

// The probe side of the device links: the generic operations of the probe,
// each one library call behind the guards it needs, and the sequences built
// from them (connect, reset pulse, chip-type detection, NVDS over frames).
#include <QString>
#include <cstdint>
#include <vector>

#include "TolvarServices_types.h"
#include "connection.h"
#include "jlinkbinding.h"
#include "nvds.h"

// Status codes of the probe operations.
constexpr int kProbeOk = 0;
constexpr int kProbeFailed = -1;
constexpr int kProbeBadArgument = -2;
constexpr int kProbeNotOpen = -13;
constexpr int kProbeNotConnected = -14;
constexpr int kProbeNotHalted = -15;

// The first virtual operations of every probe class, all failing.
class cjLinkOperateBase : public Connection {
  public:
    ~cjLinkOperateBase() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    virtual int connect(int speedKHz, int* serialNumber, bool close);
    virtual int getChipType(int* productType);
    virtual int getEmulators(std::vector<JLinkEmuInfo>& list, int maximum);
    virtual int selectEmulatorBySN(int serialNumber);
    virtual int close();
    virtual bool isTargetAlive();
    virtual int GoToDFU();
    virtual int downloadRamBin(const QString& path, uint32_t addr, bool run);
    virtual int verifyBin(const QString& path, uint32_t addr);
    virtual int readEfuse(int offset, int count, uint8_t* dest);
    virtual int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& requests);
    virtual int resetNoHalt();
};

class cjLinkOperate : public cjLinkOperateBase {
  public:
    ~cjLinkOperate() override;

    int connect(int speedKHz, int* serialNumber, bool close) override;
    int getChipType(int* productType) override;
    int getEmulators(std::vector<JLinkEmuInfo>& list, int maximum) override;
    int selectEmulatorBySN(int serialNumber) override;
    int close() override;
    int verifyBin(const QString& path, uint32_t addr) override;
    int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& requests) override;
    int resetNoHalt() override;

    virtual int getEmulatorCount();
    virtual int resetCore();
    virtual int reset(int* serialNumber, bool close);
    virtual int halt();
    virtual int setPcMsp(uint32_t pc, uint32_t msp);
    virtual int setPc(uint32_t pc);
    virtual int go();
    virtual int setBreakpoint(uint8_t index, uint32_t addr);
    virtual int jlinkDownload(const char* path, uint32_t addr);
    virtual int readMem(uint32_t addr, uint32_t count, uint8_t* dest);
    virtual int readMemU32(uint32_t addr, uint32_t count, uint32_t* dest);
    virtual int writeMem(uint32_t addr, uint32_t count, const uint8_t* src);
    virtual int writeU32(uint32_t addr, uint32_t value);
    virtual int openEfuseReadClock();
    virtual int closeEfuseReadClock();
    virtual int readEfuseByReg(int offset, int count, uint32_t* dest);
    virtual int writeEfuseByReg(int offset, int count, const uint32_t* src);
    virtual int readEfuseViaCmd(int offset, int count, uint8_t* dest);
    virtual bool fetch_Data_key_after_write();
    virtual int NVDS_config(uint32_t startAddr, uint16_t size);
    virtual int NVDS_write(uint16_t tag, uint16_t length, const uint8_t* data);
    virtual int NVDS_read(uint16_t tag, uint16_t* length, uint8_t* dest);
    virtual int NVDS_erase(uint16_t tag);

    // Register index of the program counter for a device family code, or -1.
    static int pcRegisterOf(int family);
    // How long reset() holds nRESET low.
    static constexpr uint32_t kResetHoldMs = 800;

  protected:
    // The nRESET pulse of reset(): held low for holdMs, then 80 ms.
    int resetWithHold(int* serialNumber, bool close, uint32_t holdMs);
    // Guards: 0, or -13 (not open) / -14 (not connected).
    static int guardConnected();
};
