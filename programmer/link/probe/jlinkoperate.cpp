#include "jlinkoperate.h"

#include <glog/logging.h>

#include <QFile>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "ifileoperate.h"
#include "jlinkgenerations.h"
#include "producttypes.h"

namespace {

constexpr int kUsb = 1;
constexpr int kMaxProbes = 50;

}  // namespace

// ---- failing defaults ----------------------------------------------------

cjLinkOperateBase::~cjLinkOperateBase() = default;
int cjLinkOperateBase::sendReq(uint8_t*, uint16_t) { return -1; }
int cjLinkOperateBase::receiveRsp(uint8_t*, int*) { return -1; }
int cjLinkOperateBase::receiveRsp4ExFlash(uint8_t*, int*) { return -1; }
int cjLinkOperateBase::connect(int, int*, bool) { return -1; }
int cjLinkOperateBase::getChipType(int*) { return -1; }
int cjLinkOperateBase::getEmulators(std::vector<JLinkEmuInfo>&, int) { return -1; }
int cjLinkOperateBase::selectEmulatorBySN(int) { return -1; }
int cjLinkOperateBase::close() { return -1; }
bool cjLinkOperateBase::isTargetAlive() { return false; }
int cjLinkOperateBase::GoToDFU() { return -1; }
int cjLinkOperateBase::downloadRamBin(const QString&, uint32_t, bool) { return -1; }
int cjLinkOperateBase::verifyBin(const QString&, uint32_t) { return -1; }
int cjLinkOperateBase::readEfuse(int, int, uint8_t*) { return -1; }
int cjLinkOperateBase::jlinkNVDS(std::vector<NVDSInfo>&, const std::vector<NVDSInfo>&) {
    return -1;
}
int cjLinkOperateBase::resetNoHalt() { return -1; }

cjLinkOperate::~cjLinkOperate() = default;
int cjLinkOperate::openEfuseReadClock() { return -1; }
int cjLinkOperate::closeEfuseReadClock() { return -1; }
int cjLinkOperate::readEfuseByReg(int, int, uint32_t*) { return -1; }
int cjLinkOperate::writeEfuseByReg(int, int, const uint32_t*) { return -1; }
int cjLinkOperate::readEfuseViaCmd(int, int, uint8_t*) { return -1; }
bool cjLinkOperate::fetch_Data_key_after_write() { return false; }

// ---- thin wrappers -------------------------------------------------------

int cjLinkOperate::guardConnected() {
    if (JLINKARM_IsOpen() == 0) return kProbeNotOpen;
    if (JLINKARM_IsConnected() == 0) return kProbeNotConnected;
    return kProbeOk;
}

int cjLinkOperate::close() {
    if (JLINKARM_IsOpen() != 1) return -1;
    JLINKARM_Close();
    return 0;
}

int cjLinkOperate::halt() {
    if (const int g = guardConnected()) return g;
    return static_cast<signed char>(JLINKARM_Halt());
}

int cjLinkOperate::resetCore() {
    if (const int g = guardConnected()) return g;
    return JLINKARM_Reset() < 0 ? -1 : 0;
}

int cjLinkOperate::resetNoHalt() {
    if (const int g = guardConnected()) return g;
    JLINKARM_ResetNoHalt();
    return 0;
}

int cjLinkOperate::go() {
    if (const int g = guardConnected()) return g;
    JLINKARM_Go();
    return 0;
}

int cjLinkOperate::readMem(uint32_t addr, uint32_t count, uint8_t* dest) {
    if (count == 0 || dest == nullptr) return kProbeBadArgument;
    if (const int g = guardConnected()) return g;
    return JLINKARM_ReadMem(addr, count, dest);
}

int cjLinkOperate::readMemU32(uint32_t addr, uint32_t count, uint32_t* dest) {
    if (count == 0 || dest == nullptr) return kProbeBadArgument;
    if (const int g = guardConnected()) return g;
    return JLINKARM_ReadMemU32(addr, count, dest, nullptr) < 0 ? -1 : 0;
}

int cjLinkOperate::writeMem(uint32_t addr, uint32_t count, const uint8_t* src) {
    if (count == 0 || src == nullptr) return kProbeBadArgument;
    if (const int g = guardConnected()) return g;
    const int r = JLINKARM_WriteMem(addr, count, src);
    return r < 0 ? r : 0;
}

int cjLinkOperate::writeU32(uint32_t addr, uint32_t value) {
    if (const int g = guardConnected()) return g;
    return JLINKARM_WriteU32(addr, value) == 0 ? 0 : -1;
}

int cjLinkOperate::jlinkDownload(const char* path, uint32_t addr) {
    if (const int g = guardConnected()) return g;
    const int r = JLINK_DownloadFile(path, addr);
    if (r < 0) {
        LOG(ERROR) << "jlinkDownload file fail:" << r;
        return -1;
    }
    return r;
}

int cjLinkOperate::setBreakpoint(uint8_t index, uint32_t addr) {
    const int r = JLINKARM_SetBP(index, addr);
    if (r < 0) {
        LOG(ERROR) << "set bp fail: " << r;
        return -1;
    }
    return 0;
}

int cjLinkOperate::getEmulatorCount() {
    std::vector<JLinkEmuInfo> scratch(kMaxProbes);
    return JLINKARM_EMU_GetList(kUsb, scratch.data(), kMaxProbes);
}

int cjLinkOperate::pcRegisterOf(int family) {
    static const int table[][2] = {{1, 15}, {2, 20},  {3, 15},  {6, 15}, {7, 9},   {8, 9},
                                   {9, 9},  {10, 9},  {11, 9},  {12, 9}, {13, 19}, {14, 15},
                                   {15, 9}, {16, 36}, {17, 54}, {18, 32}};
    for (const auto& row : table) {
        if (row[0] == family) return row[1];
    }
    return -1;
}

int cjLinkOperate::setPc(uint32_t pc) {
    if (JLINKARM_IsHalted() == 0) return kProbeNotHalted;
    const int reg = pcRegisterOf(JLINKARM_GetDeviceFamily());
    if (reg >= 0) JLINKARM_WriteReg(reg, pc);
    JLINKARM_WriteReg(13, pc - 4);
    JLINKARM_Go();
    return 0;
}

int cjLinkOperate::setPcMsp(uint32_t pc, uint32_t msp) {
    if (JLINKARM_IsHalted() == 0) return kProbeNotHalted;
    const int family = JLINKARM_GetDeviceFamily();
    const int reg = pcRegisterOf(family);
    if (reg < 0) {
        // Starting the core with its program counter left where it was would
        // run something else and report it as started.
        LOG(ERROR) << "unknown device family, pc not set: " << family;
        return -1;
    }
    JLINKARM_WriteReg(reg, pc);
    LOG(INFO) << "set pc:0x" << std::hex << pc;
    JLINKARM_WriteReg(17, msp);
    JLINKARM_Go();
    return 0;
}

// ---- sequences -----------------------------------------------------------

int cjLinkOperate::connect(int speedKHz, int* serialNumber, bool /*close*/) {
    int sn = serialNumber != nullptr ? *serialNumber : 0;
    LOG(INFO) << "conect sn:" << sn;
    JLINKARM_Close();
    if (sn != 0 && selectEmulatorBySN(sn) != 0) {
        LOG(ERROR) << "select jlink fail, Specific serial number not found on USB,SN:" << sn;
        return kProbeNotOpen;
    }
    LOG(INFO) << "start open jlink :" << sn;
    JLINKARM_Open();
    LOG(INFO) << "finish open jlink :" << sn;
    if (JLINKARM_IsOpen() == 0) {
        LOG(ERROR) << "jlink open failed";
        return kProbeNotOpen;
    }
    char command[256];
    std::snprintf(command, sizeof command, "device = %s", "Cortex-M4");
    JLINKARM_ExecCommand(command, nullptr, 0);
    std::snprintf(command, sizeof command, "ProjectFile = %s", "Tolvar.jlink");
    JLINKARM_ExecCommand(command, nullptr, 0);
    JLINKARM_TIF_Select(1);
    JLINKARM_SetSpeed(static_cast<uint32_t>(speedKHz));
    const int r = JLINKARM_Connect();
    if (r != 0) {
        LOG(ERROR) << "jlink connect failed";
        return r;
    }
    if (sn != 0) return 0;
    const int found = JLINKARM_GetSN();
    LOG(INFO) << "jlink default connect sn:" << found;
    if (found >= 1) {
        if (serialNumber != nullptr) *serialNumber = found;
    } else {
        LOG(ERROR) << "jlink default connect sn:" << found;
    }
    return 0;
}

int cjLinkOperate::selectEmulatorBySN(int serialNumber) {
    std::vector<JLinkEmuInfo> list(kMaxProbes);
    const int count = JLINKARM_EMU_GetList(kUsb, list.data(), kMaxProbes);
    if (count <= 0) {
        LOG(ERROR) << "jlink not found on USB";
        return -1;
    }
    for (int i = 0; i < count && i < kMaxProbes; ++i) {
        if (list[static_cast<size_t>(i)].serialNumber() == static_cast<uint32_t>(serialNumber)) {
            LOG(INFO) << "find serial number:" << serialNumber;
            break;
        }
    }
    return JLINKARM_EMU_SelectByUSBSN(static_cast<uint32_t>(serialNumber)) < 0 ? -1 : 0;
}

int cjLinkOperate::getEmulators(std::vector<JLinkEmuInfo>& list, int maximum) {
    const int capacity = (maximum >= 1 && maximum <= 49) ? maximum : kMaxProbes;
    std::vector<JLinkEmuInfo> records;
    try {
        records.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
        LOG(ERROR) << "new memory fail";
        return -1;
    }
    const int count = JLINKARM_EMU_GetList(kUsb, records.data(), capacity);
    LOG(INFO) << "get sn cnt:" << count;
    list.clear();
    for (int i = 0; i < count && i < capacity; ++i) list.push_back(records[static_cast<size_t>(i)]);
    return 0;
}

int cjLinkOperate::getChipType(int* productType) {
    if (productType != nullptr) *productType = zv::kProductTypeNone;
    for (int attempt = 1;; ++attempt) {
        const int r = halt();
        if (r == 0) break;
        zv::sleepMs(10);
        if (JLINKARM_IsHalted() > 0 || attempt >= 100) {
            LOG(ERROR) << "halt device fail " << r;
            return r;
        }
    }
    // Each version word is read once, in the order of the rows.
    uint32_t version = 0;
    const zvjlink::Generation* previous = nullptr;
    for (const zvjlink::Generation* g : zvjlink::generations()) {
        if (previous == nullptr || g->versionAddr != previous->versionAddr) {
            readMemU32(g->versionAddr, 1, &version);
            LOG(INFO) << "chip_version: " << version;
        }
        previous = g;
        for (const uint32_t known : g->knownVersions) {
            if (version != known) continue;
            if (productType != nullptr) *productType = g->productType;
            return 0;
        }
    }
    LOG(ERROR) << "Invalid chip version:" << version;
    LOG(ERROR) << zvjlink::versionHint(previous != nullptr ? previous->versionAddr : 0, version);
    return -1;
}

int cjLinkOperate::reset(int* serialNumber, bool close) {
    return resetWithHold(serialNumber, close, kResetHoldMs);
}

int cjLinkOperate::resetWithHold(int* serialNumber, bool close, uint32_t holdMs) {
    int sn = serialNumber != nullptr ? *serialNumber : 0;
    LOG(INFO) << "jlink reset sn:" << sn << " close:" << (close ? 1 : 0);
    if (getEmulatorCount() <= 0) {
        LOG(ERROR) << "no jlink found on USB,SN:" << sn;
        return -1;
    }
    if (close) {
        JLINKARM_Close();
        LOG(INFO) << "jlink close connect";
    }
    if (sn != 0 && selectEmulatorBySN(sn) != 0) {
        LOG(ERROR) << "select specific serial number fail,SN:" << sn;
        return -1;
    }
    if (close && sn == 0) {
        const int selected = JLINKARM_GetSN();
        LOG(INFO) << "jlink close connect, selected sn:" << selected;
        if (selected < 0) {
            LOG(ERROR) << "selected sn:" << selected;
            return -1;
        }
    }
    JLINKARM_ClrRESET();
    zv::sleepMs(holdMs);
    JLINKARM_SetRESET();
    zv::sleepMs(80);
    if (sn != 0) return 0;
    const int found = JLINKARM_GetSN();
    LOG(INFO) << "jlink reset connect sn:" << found;
    if (found <= 0) return -1;
    if (serialNumber != nullptr) *serialNumber = found;
    return 0;
}

int cjLinkOperate::verifyBin(const QString& path, uint32_t addr) {
    LOG(INFO) << "start verify";
    if (!fileOperateBase().checkFileSuffix(path, "bin")) {
        LOG(ERROR) << "not bin file" << path.toStdString();
        return -1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open bin file fail " << path.toStdString();
        return -1;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    std::vector<uint8_t> target(static_cast<size_t>(bytes.size()));
    if (readMem(addr, static_cast<uint32_t>(bytes.size()), target.data()) != 0) {
        LOG(ERROR) << "read  error";
        return -1;
    }
    const int r = std::memcmp(bytes.constData(), target.data(), target.size()) == 0 ? 0 : -1;
    LOG(INFO) << "finish verify " << r;
    return r;
}

// ---- NVDS ------------------------------------------------------------------

int cjLinkOperate::NVDS_config(uint32_t startAddr, uint16_t size) {
    return nvdsConfig(*this, startAddr, size);
}
int cjLinkOperate::NVDS_write(uint16_t tag, uint16_t length, const uint8_t* data) {
    return nvdsWrite(*this, tag, length, data);
}
int cjLinkOperate::NVDS_read(uint16_t tag, uint16_t* length, uint8_t* dest) {
    return nvdsRead(*this, tag, length, dest);
}
int cjLinkOperate::NVDS_erase(uint16_t tag) { return nvdsErase(*this, tag); }

int cjLinkOperate::jlinkNVDS(std::vector<NVDSInfo>& results,
                             const std::vector<NVDSInfo>& requests) {
    if (!isTargetAlive()) return -1;
    LOG(INFO) << "jlink nvds";
    return nvdsBatch(*this, results, requests, [this] { return fetch_Data_key_after_write(); });
}
