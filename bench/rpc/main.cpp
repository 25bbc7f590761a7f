// A trivial call's round trip through the RPC service against a bare server
// built from the same interface definition, on loopback, in one run.
//   bench_rpc [calls per round, default 2000] [rounds, default 7]
// The service: ZV8xxx_console thriftserver PORT as a process, on a simulated
// TolvarII connected through the stand-in probe library, logging as it always
// does. The bare server: the library's single-connection server with its
// default buffered transport and binary protocol over the generated
// processor and the generated empty handler, in this process. Both are
// called with the generated C++ client: isConnectd (the service sends one
// chip-information request through the probe's mailbox and waits for its
// answer) and setNVDSSectors (no frame). The chip-information exchange
// alone, in this process through the same probe code against a chip of its
// own, shows what of isConnectd is the simulated chip's and not the
// service's. The service's and the bare server's rounds alternate; each
// figure is the median of the rounds, with the smallest and largest in
// brackets, and the ratio is taken round by round. Goal: within 2x of the bare server.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TolvarServices.h"
#include "command.h"
#include "flashlayout.h"
#include "jlinkagency.h"
#include "logsetup.h"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;

namespace {

constexpr uint32_t kFlashStart = 0x00200000;  // the simulated TolvarII's flash

struct RpcClient {
    std::shared_ptr<TBufferedTransport> transport;
    std::unique_ptr<TolvarServicesClient> client;

    explicit RpcClient(int port) {
        transport =
            std::make_shared<TBufferedTransport>(std::make_shared<TSocket>("127.0.0.1", port));
        client =
            std::make_unique<TolvarServicesClient>(std::make_shared<TBinaryProtocol>(transport));
        transport->open();
    }
    ~RpcClient() { transport->close(); }
};

double nowUs() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Microseconds per call: median, smallest and largest of the rounds.
struct Figure {
    double median, low, high;
};

Figure figureOf(std::vector<double> perCall) {
    std::sort(perCall.begin(), perCall.end());
    return {perCall[perCall.size() / 2], perCall.front(), perCall.back()};
}

double round(int calls, const std::function<void()>& call) {
    const double t0 = nowUs();
    for (int i = 0; i < calls; ++i) call();
    return (nowUs() - t0) / calls;
}

Figure time(int calls, int rounds, const std::function<void()>& call) {
    for (int i = 0; i < calls / 10 + 1; ++i) call();  // warm-up
    std::vector<double> perCall;
    for (int r = 0; r < rounds; ++r) perCall.push_back(round(calls, call));
    return figureOf(perCall);
}

// The service's and the bare server's rounds in turn (A B, then B A, ...), so
// that a slow stretch of a shared machine falls on both; the ratio is taken
// within each pair of rounds.
struct Pair {
    Figure service, bare, ratio;
};

Pair timePair(int calls, int rounds, const std::function<void()>& service,
              const std::function<void()>& bare) {
    for (int i = 0; i < calls / 10 + 1; ++i) {
        service();
        bare();
    }
    std::vector<double> a, b, ratio;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(round(calls, service));
            b.push_back(round(calls, bare));
        } else {
            b.push_back(round(calls, bare));
            a.push_back(round(calls, service));
        }
        ratio.push_back(a.back() / b.back());
    }
    return {figureOf(a), figureOf(b), figureOf(ratio)};
}

void print(const char* what, const Pair& p) {
    std::printf(
        "%-16s service %7.1f us (%.1f-%.1f)  bare %6.1f us (%.1f-%.1f)  ratio %.2fx "
        "(%.2f-%.2f)\n",
        what, p.service.median, p.service.low, p.service.high, p.bare.median, p.bare.low,
        p.bare.high, p.ratio.median, p.ratio.low, p.ratio.high);
}

void writeChipConf(const QString& state) {
    QDir().mkpath(state);
    std::ofstream(state.toStdString() + "/chip.conf")
        << "chip = tolvar2\nflash_base = 0x00200000\nflash_kb = 1024\n";
}

// The chip-information request and answer through the probe's mailbox,
// without RPC: what isConnectd costs below the service.
Figure chipInformationExchange(const QString& state, int calls, int rounds) {
    writeChipConf(state);
    qputenv("ZV8XXX_SIM_STATE", state.toLocal8Bit());
    g_productType = 4;
    setFlashSize(kFlashStart, 1024);
    cjLinkAgency agency("BLE");
    Command command;
    int serialNumber = 0;
    if (agency.connect(4000, &serialNumber, true) != 0 || agency.GoToDFU() != 0) {
        std::fprintf(stderr, "the in-process probe did not connect\n");
        return {0, 0, 0};
    }
    command.setConnection(&agency);
    ChipInfo info;
    const Figure f = time(calls, rounds, [&] { command.getInfo(info); });
    agency.close();
    return f;
}

// Starts the service on a free port; its port, or 0.
int startService(QProcess& process, const QString& dir) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto probe = std::make_shared<TServerSocket>("127.0.0.1", 0);
        probe->listen();
        const int port = probe->getPort();
        probe->close();
        process.setWorkingDirectory(dir);
        process.start(ZV_CONSOLE, {"thriftserver", QString::number(port)});
        if (!process.waitForStarted(10000)) return 0;
        for (int i = 0; i < 500; ++i) {
            process.waitForReadyRead(20);
            try {
                RpcClient probeClient(port);
                return port;
            } catch (const std::exception&) {
            }
            if (process.state() != QProcess::Running) break;
        }
        process.kill();
        process.waitForFinished();
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (calls <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_rpc [calls per round] [rounds]\n");
        return 2;
    }

    // The bare server, in this process.
    auto socket = std::make_shared<TServerSocket>("127.0.0.1", 0);
    TSimpleServer bare(
        std::make_shared<TolvarServicesProcessor>(std::make_shared<TolvarServicesNull>()), socket,
        std::make_shared<TBufferedTransportFactory>(), std::make_shared<TBinaryProtocolFactory>());
    std::thread bareThread([&] { bare.serve(); });
    while (socket->getPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The service, on a chip of its own; this process logs beside it, as the
    // service does.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    zv::initLogging("log_bench", "bench_rpc");
    const QString state = dir.filePath("chip");
    writeChipConf(state);
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZV8XXX_SIM_STATE", state);
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int port = startService(service, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        bare.stop();
        bareThread.join();
        return 1;
    }
    int status = 0;
    {
        RpcClient s(port);
        s.client->setFlashSize(kFlashStart, 1024, 4);
        ConnPara para;
        para.speed = 4000;
        if (!s.client->connect(ConnType::SWD, para) || !s.client->isConnectd()) {
            std::fprintf(stderr, "the service did not connect to the simulated chip\n");
            status = 1;
        } else {
            RpcClient b(socket->getPort());
            std::printf("%d calls per round, %d rounds\n", calls, rounds);
            const Pair connected = timePair(
                calls, rounds, [&] { s.client->isConnectd(); }, [&] { b.client->isConnectd(); });
            print("isConnectd", connected);
            const Figure& service = connected.service;
            const Figure& bareCall = connected.bare;
            const Figure exchange = chipInformationExchange(dir.filePath("chip2"), calls, rounds);
            std::printf(
                "  its chip exchange alone %.1f us (%.1f-%.1f); the rest %.1f us, %.2fx bare\n",
                exchange.median, exchange.low, exchange.high, service.median - exchange.median,
                (service.median - exchange.median) / bareCall.median);
            print("setNVDSSectors", timePair(
                                        calls, rounds, [&] { s.client->setNVDSSectors(1); },
                                        [&] { b.client->setNVDSSectors(1); }));
        }
        s.client->quit();
    }
    service.waitForFinished(10000);
    bare.stop();
    bareThread.join();
    return status;
}
