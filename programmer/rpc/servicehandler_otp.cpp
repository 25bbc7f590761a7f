// The service method for the one-time-programmable memory.
#include <glog/logging.h>

#include <vector>

#include "command.h"
#include "servicehandler.h"

void TolvarServicesHandler::otpOperate(std::vector<OTPInfo>& _return,
                                       const std::vector<OTPInfo>& infos) {
    _return.clear();
    if (command == nullptr) {
        LOG(ERROR) << "Operate null";
        return;
    }
    command->operateOTP(_return, infos);
}
