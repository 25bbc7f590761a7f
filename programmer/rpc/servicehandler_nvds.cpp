// The service methods for the NVDS: its records and the placement of its area.
#include <glog/logging.h>

#include <vector>

#include "command.h"
#include "jlinkagency.h"
#include "servicehandler.h"
#include "usart.h"

void TolvarServicesHandler::nvds(std::vector<NVDSInfo>& _return,
                                 const std::vector<NVDSInfo>& infos) {
    _return.clear();
    if (connType == ConnType::UART) {
        usart->usartNVDS(_return, infos);
    } else if (connType == ConnType::SWD) {
        agency->jlinkNVDS(_return, infos);
    }
}

void TolvarServicesHandler::setNVDSStartAddr(int32_t addr) {
    Command::setNVDSStartAddr(static_cast<uint32_t>(addr));
}

void TolvarServicesHandler::setNVDSSectors(int32_t sectors) {
    Command::setNVDSSectors(static_cast<uint32_t>(sectors));
}
