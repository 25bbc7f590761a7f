#include <glog/logging.h>

#include <QCoreApplication>
#include <QString>
#include <cstring>

#include "cmdlineserver.h"
#include "logsetup.h"
#include "qthriftserver.h"
#include "version.h"

void initLog() { zv::initLogging("log_programmer", "ZV8xxx_console"); }

int main(int argc, char* argv[]) {
    initLog();
    LOG(INFO) << "console version:" << ZV_VERSION_TEXT;
    QCoreApplication app(argc, argv);

    if (argc == 3 && std::strcmp(argv[1], "thriftserver") == 0) {
        // Not a number gives port 0, and so does a number beyond the port's
        // 32 bits: cut down, it would name another port. The process ends
        // through the service's quit, on the server thread; the event loop
        // only keeps it alive.
        const int port = QString::fromLocal8Bit(argv[2]).toInt(nullptr, 10);
        qThriftServer server(port);
        server.start();
        return app.exec();
    }

    int result = 0;
    {
        cCmdLineServer server;
        result = server.run(argc, argv);
    }
    return result;
}
