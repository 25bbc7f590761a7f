// The service methods for serial ports and probes, connecting, chip
// information and the firmware image slots.
#include <glog/logging.h>

#include <QString>
#include <string>

#include "command.h"
#include "flashlayout.h"
#include "imagerecords.h"
#include "jlinkagency.h"
#include "producttypes.h"
#include "servicehandler.h"
#include "usart.h"

namespace {

// Whether the chosen product type changes the chip's speed once connected.
bool speedChangeAfterConnect() {
    return zv::productTypeOrNone(g_productType).afterConnect == zv::AfterConnect::kModifySpeed;
}

}  // namespace

TolvarServicesHandler::TolvarServicesHandler()
    : protectedFolders(zvrpc::ProtectedFolders::ofThisProgram()),
      agency(nullptr),
      usart(nullptr),
      command(nullptr),
      connType(-1) {
    command = new Command;
    agency = new cjLinkAgency("BLE");
    usart = new CUsart;
    LOG(INFO) << "Hello Tolvar thrift" << std::endl;
}

TolvarServicesHandler::~TolvarServicesHandler() {
    delete agency;
    delete usart;
    delete command;
}

void TolvarServicesHandler::getUartCom(std::vector<std::string>& _return) {
    LOG(INFO) << "enter getUartCom";
    _return = usart->getPortNames();
}

void TolvarServicesHandler::getUartandUSBCom(std::vector<std::string>& _return,
                                             const ConnPara& para, bool, int16_t) {
    LOG(INFO) << "enter get Uart and USB Com";
    _return.clear();
    usart->autoDetectUartPort(_return, para.baudate, para.parity, para.dataBits, para.stopBits,
                              para.FlowControl);
}

void TolvarServicesHandler::getDeviceSN(std::vector<int64_t>& _return) {
    constexpr int kMaxListed = 10;
    LOG(INFO) << "enter get jlink sn";
    _return.clear();
    if (agency == nullptr) {
        LOG(ERROR) << "pswd null";
        return;
    }
    std::vector<JLinkEmuInfo> probes;
    if (agency->getEmulators(probes, kMaxListed) < 0) {
        LOG(ERROR) << "get device failed.";
        return;
    }
    if (probes.empty()) {
        LOG(WARNING) << "did not find device";
        return;
    }
    const std::string dashes(63, '-');
    LOG(INFO) << dashes;
    LOG(INFO) << "get device count: " << probes.size();
    LOG(INFO) << "get device list:";
    LOG(INFO) << dashes;
    LOG(INFO) << "No.\tProduct\t\t\tS/N\t";
    for (size_t i = 0; i < probes.size() && i < static_cast<size_t>(kMaxListed); ++i) {
        const uint32_t sn = probes[i].serialNumber();
        _return.push_back(static_cast<int64_t>(sn));
        LOG(INFO) << "No." << i << " product:" << probes[i].productName() << " S/N:" << sn;
    }
}

void TolvarServicesHandler::getInfo(ChipInfo& _return) {
    if (command == nullptr) return;
    _return.success = command->getInfo(_return) == 0;
}

bool TolvarServicesHandler::connect(ConnType::type type, const ConnPara& para) {
    LOG(INFO) << "enter connect";
    if (type == ConnType::UART) {
        LOG(INFO) << "Try connect usart with reset";
        if (connectWithReset(para) == 0) {
            LOG(INFO) << "Successfully connect usart with reset";
            return true;
        }
        LOG(ERROR) << "connect usart with reset fail";
        return false;
    }
    if (type != ConnType::SWD || command == nullptr) return false;

    // The probe takes the low 32 bits of the serial number; what the connect
    // writes back is not used.
    int serialNumber = static_cast<int>(static_cast<uint32_t>(para.deviceSN));
    if (agency->connect(para.speed, &serialNumber, true) != 0) {
        LOG(ERROR) << "failed to connect to jlink";
        return false;
    }
    connType = ConnType::SWD;
    command->setConnection(agency);
    LOG(INFO) << "Successfully connect to jlink.";
    if (agency->GoToDFU() != 0) {
        LOG(ERROR) << "failed to go to dfu";
        return false;
    }
    if (speedChangeAfterConnect() && command->modifySpeed() != 0) {
        command->setConnection(nullptr);
        LOG(ERROR) << "modify speed failed.";
        return false;
    }
    return true;
}

int TolvarServicesHandler::connectWithReset(const ConnPara& para) {
    if (command == nullptr) return -1;
    if (usart->connect(para.port, para.baudate, para.parity, para.dataBits, para.stopBits,
                       para.FlowControl) != 0) {
        LOG(INFO) << "connectWithReset failed.";
        // A chip whose boot program already runs answers without the reset.
        command->setConnection(usart);
        ChipInfo info;
        if (command->getInfo(info) != 0) {
            LOG(INFO) << "getInfo failed.";
            return -1;
        }
        LOG(INFO) << "getInfo successed.";
    }
    command->setConnection(usart);
    if (speedChangeAfterConnect() && command->modifySpeed() != 0) {
        usart->close();
        command->setConnection(nullptr);
        LOG(ERROR) << "modify speed failed.";
        return -1;
    }
    command->setConnection(usart);
    connType = ConnType::UART;
    return 0;
}

bool TolvarServicesHandler::disconnect(ConnType::type type) {
    LOG(INFO) << "enter disconnect";
    connType = -1;
    const auto closed = [](int status, const char* finished, const char* failed) {
        LOG(INFO) << (status == 0 ? finished : failed);
        return status == 0;
    };
    if (type == ConnType::UART) {
        return closed(usart->close(), "usart disconnect finished", "usart disconnect failed");
    }
    if (type == ConnType::SWD) {
        return closed(agency->close(), "swd disconnect finished", "swd disconnect failed");
    }
    return false;
}

bool TolvarServicesHandler::isConnectd() {
    if (command == nullptr) return false;
    ChipInfo scratch;
    return command->getInfo(scratch) == 0;
}

bool TolvarServicesHandler::downloadFirmware(const std::string& path) {
    return command != nullptr && command->downloadFirmware(QString::fromStdString(path)) == 0;
}

bool TolvarServicesHandler::selectFirmwareImg(const ImageInfo& image) {
    return command != nullptr && command->resetRunFirmware(image) == 0;
}

bool TolvarServicesHandler::setFirmwareImg(const ImageInfo& image) {
    return command != nullptr && command->setImgInfo(image) == 0;
}

void TolvarServicesHandler::getFirmwareImg(ChipImage& _return) {
    if (command == nullptr) return;
    if (command->getImgInfo(_return) != 0) {
        _return.result = false;
        return;
    }
    if (_return.images.empty()) {
        // An empty table with a valid boot record: the boot record becomes
        // slot 0, and is listed once the chip holds it.
        BootInfo boot;
        if (command->getBootInfoSector(boot) == 0) {
            ImageInfo info;
            info.index = 0;
            info.pattern = kImgInfoPattern;
            info.version = 1;
            info.bin_size = static_cast<int32_t>(boot.bin_size);
            info.check_sum = static_cast<int32_t>(boot.check_sum);
            info.load_addr = static_cast<int32_t>(boot.load_addr);
            info.run_addr = static_cast<int32_t>(boot.run_addr);
            info.spi_access_mode = static_cast<int32_t>(boot.spi_access_mode);
            info.boot_config = static_cast<int32_t>(boot.boot_config);
            info.comments = "from_boot";
            if (command->setImgInfo(info) == 0) _return.images.push_back(info);
        }
    }
    _return.result = true;
}

void TolvarServicesHandler::commitFirmware(std::vector<CommitEvent>& _return,
                                           const std::vector<CommitEvent>& events) {
    _return.clear();
    if (command == nullptr) return;
    // A batch that stops early returns the events it processed.
    command->commitFirmware(_return, events);
}
