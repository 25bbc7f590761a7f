#include <glog/logging.h>

#include <QCoreApplication>
#include <QString>
#include <cstring>

#include "cmdlineserver.h"
#include "logsetup.h"
#include "qthriftserver.h"
#include "version.h"

namespace {
// The exit code of RPC mode when the port cannot be listened on: the
// command line's failure code.
constexpr int kListenFailed = -1;
}  // namespace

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
        // A port that cannot be had ends the run: a service that printed its
        // port without holding it would leave the host talking to another.
        if (!server.listen()) return kListenFailed;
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
