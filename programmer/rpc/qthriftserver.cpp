#include "qthriftserver.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "TolvarServices.h"
#include "rpcguards.h"
#include "servicehandler.h"

using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;

namespace {

// A socket that listens once: opened before the server starts, it leaves
// the server's own call to listen nothing to do.
class ListenedSocket : public TServerSocket {
  public:
    using TServerSocket::TServerSocket;
    void listen() override {
        if (!isOpen()) TServerSocket::listen();
    }
};

// Whether the socket is bound to the loopback address, 127.0.0.1 or ::1
// (also as an IPv4-mapped address), whatever name it was given by.
bool boundToLoopback(int fd) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    const in_addr_t loopback = htonl(INADDR_LOOPBACK);
    if (address.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == loopback;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        in_addr_t mapped = 0;
        std::memcpy(&mapped, a.s6_addr + 12, sizeof mapped);
        return IN6_IS_ADDR_V4MAPPED(&a) && mapped == loopback;
    }
    return false;
}

}  // namespace

qThriftServer::qThriftServer(int port, QObject* parent) : QThread(parent), port(port) {}

qThriftServer::~qThriftServer() = default;

std::string qThriftServer::listenAddress() {
    const char* text = std::getenv(kListenEnv);
    return text != nullptr && *text != '\0' ? text : kDefaultListen;
}

bool qThriftServer::listen() {
    const std::string address = listenAddress();
    auto listening = std::make_shared<ListenedSocket>(address, port);
    try {
        listening->listen();
    } catch (const std::exception& e) {
        LOG(ERROR) << "RPC service cannot listen on " << address << " port " << port << ": "
                   << e.what();
        return false;
    }
    if (!boundToLoopback(listening->getSocketFD())) {
        LOG(WARNING) << "RPC service listens on " << address << " (" << kListenEnv
                     << "): whoever reaches it can burn efuse, erase flash, and read and write "
                        "files as this user";
    }
    socket = listening;
    return true;
}

void qThriftServer::run() {
    if (!socket) {
        LOG(ERROR) << "RPC service started without its listening socket";
        return;
    }
    auto handler = std::make_shared<TolvarServicesHandler>();
    auto processor = std::make_shared<zvrpc::ConnectionGuard>(
        std::make_shared<TolvarServicesProcessor>(handler));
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
