#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <string>

namespace apache {
namespace thrift {
namespace transport {
class TServerSocket;
}  // namespace transport
}  // namespace thrift
}  // namespace apache

// The thread that serves the RPC service: one handler for the whole run, one
// client connection at a time, every chip operation on this thread.
class qThriftServer : public QThread {
    Q_OBJECT

  public:
    // Names another listen address than the loopback one.
    static constexpr const char* kListenEnv = "ZV8XXX_RPC_LISTEN";
    static constexpr const char* kDefaultListen = "127.0.0.1";

    explicit qThriftServer(int port, QObject* parent = nullptr);
    ~qThriftServer() override;

    // kListenEnv when set and not empty, else kDefaultListen.
    static std::string listenAddress();

    // Opens the listening socket, before the thread starts: a host
    // application that waits for the port line must find the port ours.
    // False, after the reason at ERROR, when it cannot be opened.
    bool listen();

  protected:
    void run() override;

  private:
    int port;
    std::shared_ptr<apache::thrift::transport::TServerSocket> socket;
};
