#pragma once

// The probe link as its owners see it: owns the probe object of the current
// chip generation, re-creates it when the product type changes, and passes
// the link and probe operations on to it.
#include <string>
#include <vector>

#include "jlinkoperate.h"

class cjLinkAgency : public Connection {
  public:
    explicit cjLinkAgency(const std::string& mode);
    ~cjLinkAgency() override;
    cjLinkAgency(const cjLinkAgency&) = delete;
    cjLinkAgency& operator=(const cjLinkAgency&) = delete;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;

    int connect(int speedKHz, int* serialNumber, bool close);
    int getEmulators(std::vector<JLinkEmuInfo>& list, int maximum);
    int reset(int* serialNumber, bool close);
    int close();
    int downloadRamBin(const QString& path, uint32_t addr, bool run);
    int GoToDFU();
    int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& requests);
    int getChipType(int* productType);

    // Deletes the probe object (closing the probe) and creates the one of the
    // class for g_productType; the argument is what the caller set it to.
    void updateAgency(int productType);

    // The probe object (none only when the mode is not "BLE"); for tests.
    cjLinkOperate* probe() const { return probe_; }

  private:
    cjLinkOperate* probe_ = nullptr;
    std::string mode_;
};
