#include <glog/logging.h>

#include "logsetup.h"
#include "version.h"

int main(int, char**) {
    zv::initLogging("log_fw_encrypt_sign", "ZV8xxx_encrypt_signature");
    LOG(INFO) << "version:" << ZV_VERSION_TEXT;
    LOG(ERROR) << "not built yet";
    return -1;
}
