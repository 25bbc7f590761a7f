// The service methods for serial ports and probes, connecting and chip
// information.
#include <glog/logging.h>

#include <string>

#include "command.h"
#include "flashlayout.h"
#include "jlinkagency.h"
#include "producttypes.h"
#include "servicehandler.h"
#include "usart.h"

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
    switch (command->enterDfuProgram([this] { return agency->GoToDFU(); })) {
        case Command::DfuEntry::kReady:
            return true;
        case Command::DfuEntry::kNoDfu:
            LOG(ERROR) << "failed to go to dfu";
            return false;
        case Command::DfuEntry::kSpeedUnchanged:
            break;
    }
    command->setConnection(nullptr);
    LOG(ERROR) << "modify speed failed.";
    return false;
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
    // The boot program needs no go-to-DFU; the after-step is the same.
    if (command->enterDfuProgram(nullptr) != Command::DfuEntry::kReady) {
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
