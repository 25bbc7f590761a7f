#include <glog/logging.h>

#include <QCoreApplication>
#include <QString>
#include <cstring>

#include "cmdlineserver.h"
#include "logsetup.h"
#include "version.h"

void initLog() { zv::initLogging("log_programmer", "ZV8xxx_console"); }

int main(int argc, char* argv[]) {
    initLog();
    LOG(INFO) << "console version:" << ZV_VERSION_TEXT;
    QCoreApplication app(argc, argv);

    if (argc == 3 && std::strcmp(argv[1], "thriftserver") == 0) {
        bool ok = false;
        const long port = QString::fromLocal8Bit(argv[2]).toLong(&ok, 10);
        // The RPC server is not part of this build yet.
        LOG(ERROR) << "rpc server not available, port " << (ok ? port : 0);
        return -1;
    }

    int result = 0;
    {
        cCmdLineServer server;
        result = server.run(argc, argv);
    }
    return result;
}
