#include "qthriftserver.h"

#include <glog/logging.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "TolvarServices.h"
#include "rpcguards.h"
#include "servicehandler.h"

using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;

qThriftServer::qThriftServer(int port, QObject* parent) : QThread(parent), port(port) {}

std::string qThriftServer::listenAddress() {
    const char* text = std::getenv(kListenEnv);
    return text != nullptr && *text != '\0' ? text : kDefaultListen;
}

void qThriftServer::run() {
    auto handler = std::make_shared<TolvarServicesHandler>();
    auto processor = std::make_shared<zvrpc::ConnectionGuard>(
        std::make_shared<TolvarServicesProcessor>(handler));
    const std::string address = listenAddress();
    if (address != kDefaultListen) {
        LOG(WARNING) << "RPC service listens on " << address << " (" << kListenEnv
                     << "): whoever reaches it can burn efuse, erase flash, and read and write "
                        "files as this user";
    }
    auto socket = std::make_shared<TServerSocket>(address, port);
    auto transportFactory = std::make_shared<TBufferedTransportFactory>();
    auto protocolFactory = std::make_shared<zvrpc::BoundedProtocolFactory>();
    LOG(INFO) << "finish create parameter for server.";
    auto server =
        std::make_shared<TSimpleServer>(processor, socket, transportFactory, protocolFactory);
    LOG(INFO) << "finish create server";
    std::cout << "RPC Port = " << port << std::endl;
    LOG(INFO) << "RPC Port = " << port;
    try {
        server->serve();
    } catch (...) {
        LOG(INFO) << "server.serve() failed.";
    }
}
