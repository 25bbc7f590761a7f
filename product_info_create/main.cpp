#include <glog/logging.h>

#include "logsetup.h"
#include "version.h"

int main(int, char**) {
    zv::initLogging("log_product_info", "ZV8xxx_product_info");
    LOG(INFO) << "version:" << ZV_VERSION_TEXT;
    LOG(ERROR) << "not built yet";
    return -1;
}
