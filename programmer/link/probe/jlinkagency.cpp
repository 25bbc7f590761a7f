#include "jlinkagency.h"

#include <glog/logging.h>

#include "flashlayout.h"
#include "jlinkgenerations.h"

cjLinkAgency::cjLinkAgency(const std::string& mode) : mode_(mode) { updateAgency(g_productType); }

cjLinkAgency::~cjLinkAgency() {
    delete probe_;
    probe_ = nullptr;
}

void cjLinkAgency::updateAgency(int productType) {
    LOG(INFO) << "update Agency,product type: " << productType;
    delete probe_;
    probe_ = nullptr;
    if (mode_ != "BLE") {
        LOG(ERROR) << "Agency null";
        return;
    }
    const zvjlink::Generation* generation = zvjlink::generationOf(g_productType);
    if (generation == nullptr) {
        probe_ = new cjLinkOperate;
        LOG(INFO) << "base operate Agency";
        return;
    }
    probe_ = generation->makeProbe();
    LOG(INFO) << "update Agency:" << productType;
}

int cjLinkAgency::sendReq(uint8_t* frame, uint16_t length) {
    return probe_ ? probe_->sendReq(frame, length) : -1;
}

int cjLinkAgency::receiveRsp(uint8_t* buf, int* received) {
    return probe_ ? probe_->receiveRsp(buf, received) : -1;
}

int cjLinkAgency::receiveRsp4ExFlash(uint8_t* buf, int* received) {
    return probe_ ? probe_->receiveRsp4ExFlash(buf, received) : -1;
}

int cjLinkAgency::connect(int speedKHz, int* serialNumber, bool close) {
    if (probe_ == nullptr) {
        LOG(ERROR) << "JLINK NULL, connect failed ";
        return -1;
    }
    LOG(INFO) << "Serial No:" << (serialNumber ? *serialNumber : 0);
    return probe_->connect(speedKHz, serialNumber, close);
}

int cjLinkAgency::getEmulators(std::vector<JLinkEmuInfo>& list, int maximum) {
    if (probe_ == nullptr) {
        LOG(ERROR) << "JLINK NULL, getEmulators failed ";
        return -1;
    }
    return probe_->getEmulators(list, maximum);
}

int cjLinkAgency::reset(int* serialNumber, bool close) {
    if (probe_ == nullptr) {
        LOG(ERROR) << "JLINK NULL, reset failed,sn:" << (serialNumber ? *serialNumber : 0);
        return -1;
    }
    return probe_->reset(serialNumber, close);
}

int cjLinkAgency::close() { return probe_ ? probe_->close() : -1; }

int cjLinkAgency::downloadRamBin(const QString& path, uint32_t addr, bool run) {
    return probe_ ? probe_->downloadRamBin(path, addr, run) : -1;
}

int cjLinkAgency::GoToDFU() { return probe_ ? probe_->GoToDFU() : -1; }

int cjLinkAgency::jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& requests) {
    return probe_ ? probe_->jlinkNVDS(results, requests) : -1;
}

int cjLinkAgency::getChipType(int* productType) {
    return probe_ ? probe_->getChipType(productType) : -1;
}
