// The service object: its links and command object, the folders its outputs
// never land in, and the end of the service.
#include "servicehandler.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "jlinkagency.h"
#include "usart.h"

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

bool TolvarServicesHandler::writableOutput(const char* method, const std::string& path) const {
    // The file system would see the path only up to the byte, so the check
    // would look at another path than the one written.
    if (path.find('\0') != std::string::npos) {
        LOG(ERROR) << method << " refused: the path holds a NUL byte";
        return false;
    }
    const std::string folder = protectedFolders.holding(path);
    if (folder.empty()) return true;
    LOG(ERROR) << method << " refused: " << path << " would be written in " << folder
               << ", whose files the service never replaces";
    return false;
}

void TolvarServicesHandler::quit() {
    LOG(INFO) << "quit!" << std::endl;
    // The probe and the port are released; the process then ends here, on
    // the server thread, without static destructors that would race the
    // main thread's event loop.
    agency->close();
    usart->close();
    google::FlushLogFiles(google::GLOG_INFO);
    std::fflush(stdout);
    std::_Exit(0);
}
