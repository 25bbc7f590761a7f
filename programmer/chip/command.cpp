/*
 * Carries out basic chip operations over a borrowed link and converts boot records between bytes,
 * host fields and the RPC record. setConnection must come first: it stores the link and creates
 * the efuse writer that the efuse calls forward to. Register access goes through cCmdOperateBase,
 * and modifySpeed builds on it as the step some product types need after connecting.
 */
#include "command.h"

#include <glog/logging.h>

#include "efusewriter.h"
#include "flashlayout.h"

// Six fields of four bytes fill kSize, so out needs 24 bytes. The offsets must stay equal to those
// in fromBytes.
void BootInfo::toBytes(uint8_t* out) const {
    zvPutU32(out + 0, bin_size);
    zvPutU32(out + 4, check_sum);
    zvPutU32(out + 8, load_addr);
    zvPutU32(out + 12, run_addr);
    zvPutU32(out + 16, spi_access_mode);
    zvPutU32(out + 20, boot_config);
}

BootInfo BootInfo::fromBytes(const uint8_t* in) {
    BootInfo b;
    b.bin_size = zvGetU32(in + 0);
    b.check_sum = zvGetU32(in + 4);
    b.load_addr = zvGetU32(in + 8);
    b.run_addr = zvGetU32(in + 12);
    b.spi_access_mode = zvGetU32(in + 16);
    b.boot_config = zvGetU32(in + 20);
    return b;
}

// The RPC record has signed fields; the casts keep the bit pattern, so 0xFFFFFFFF travels as -1
// and comes back unchanged through toImageInfo.
BootInfo BootInfo::fromImageInfo(const ImageInfo& info) {
    BootInfo b;
    b.bin_size = static_cast<uint32_t>(info.bin_size);
    b.check_sum = static_cast<uint32_t>(info.check_sum);
    b.load_addr = static_cast<uint32_t>(info.load_addr);
    b.run_addr = static_cast<uint32_t>(info.run_addr);
    b.spi_access_mode = static_cast<uint32_t>(info.spi_access_mode);
    b.boot_config = static_cast<uint32_t>(info.boot_config);
    return b;
}

void BootInfo::toImageInfo(ImageInfo& info) const {
    info.bin_size = static_cast<int32_t>(bin_size);
    info.check_sum = static_cast<int32_t>(check_sum);
    info.load_addr = static_cast<int32_t>(load_addr);
    info.run_addr = static_cast<int32_t>(run_addr);
    info.spi_access_mode = static_cast<int32_t>(spi_access_mode);
    info.boot_config = static_cast<int32_t>(boot_config);
}

Command::Command() : link(nullptr), externalFlashConfig(), efuseOperator(nullptr) {}

// Only the efuse writer is owned; the link stays with whoever passed it in.
Command::~Command() {
    delete efuseOperator;
    efuseOperator = nullptr;
}

void Command::setConnection(Connection* newLink) {
    link = newLink;
    delete efuseOperator;
    // Cleared before the new writer is made, so an exception in between cannot leave a deleted
    // pointer for the destructor.
    efuseOperator = nullptr;
    efuseOperator = makeEfuseWriter(g_productType);
}

int Command::getInfo(ChipInfo&) {
    if (link == nullptr) return -1;
    LOG(INFO) << "getInfo";
    uint8_t answer[17] = {};
    if (link->sendAndReceiveWhole(CMD_GET_INFO, nullptr, 0, answer, sizeof answer) != 0) {
        LOG(ERROR) << "getInfo failed!";
        return -1;
    }
    return 0;
}

int Command::resetChip() {
    if (link == nullptr) {
        LOG(ERROR) << "no connect info, reset failed!";
        return -1;
    }
    LOG(INFO) << "reset chip";
    uint8_t answer[1] = {};
    if (link->sendAndReceive(CMD_RESET, nullptr, 0, answer, sizeof answer, 0) != 0) {
        LOG(ERROR) << "reset chip failed!";
        return -1;
    }
    return 0;
}

int Command::getRegisterValue(uint32_t address, uint32_t* value) {
    return cCmdOperateBase::getRegisterValue(link, address, value);
}

int Command::setRegisterValue(uint32_t address, uint32_t value) {
    return cCmdOperateBase::setRegisterValue(link, address, value);
}

Command::DfuEntry Command::enterDfuProgram(const std::function<int()>& goToDfu) {
    // An empty function skips this step. The speed change comes second, and is not tried when
    // entering DFU failed.
    if (goToDfu && goToDfu() != 0) return DfuEntry::kNoDfu;
    if (zv::productTypeOrNone(g_productType).afterConnect == zv::AfterConnect::kModifySpeed &&
        modifySpeed() != 0) {
        return DfuEntry::kSpeedUnchanged;
    }
    return DfuEntry::kReady;
}

int Command::modifySpeed() {
    constexpr uint32_t kSpeedRegister = 0xA000C504;
    uint32_t v = 0;
    int r = getRegisterValue(kSpeedRegister, &v);
    if (r != 0) {
        LOG(ERROR) << "getRegisterValue failed.";
        return r;
    }
    // Clears bits 18 and 20 and sets bit 19, leaving the others as read: 0x12345678 becomes
    // 0x12285678. Doing it twice gives the same value.
    r = setRegisterValue(kSpeedRegister, (v & 0xFFEBFFFF) | 0x00080000);
    if (r != 0) {
        LOG(ERROR) << "setRegisterValue failed.";
        return r;
    }
    return 0;
}

int Command::downloadEfuse(const QString& path, int type, int area) {
    // The writer is null until setConnection has run, so each efuse call tests it before
    // forwarding.
    if (efuseOperator == nullptr) {
        LOG(ERROR) << "oper null";
        return -1;
    }
    return efuseOperator->DownloadEfuse(link, path, type, area);
}

int Command::checkEfuseDownload(const QString& path, int type, int area) {
    if (efuseOperator == nullptr) {
        LOG(ERROR) << "oper null";
        return -1;
    }
    return efuseOperator->checkEfuseDownload(link, path, type, area);
}

int Command::readEfuse(int offset, int length, uint8_t* buffer) {
    if (efuseOperator == nullptr) {
        LOG(ERROR) << "oper null";
        return -1;
    }
    return efuseOperator->readEfuse(link, offset, length, buffer);
}

int Command::writeEfuse(int offset, int length, const uint8_t* data) {
    if (efuseOperator == nullptr) {
        LOG(ERROR) << "oper null";
        return -1;
    }
    return efuseOperator->writeEfuse(link, offset, length, data);
}
