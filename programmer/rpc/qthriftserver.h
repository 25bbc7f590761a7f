#pragma once

#include <QObject>
#include <QThread>
#include <string>

// The thread that serves the RPC service: one handler for the whole run, one
// client connection at a time, every chip operation on this thread.
class qThriftServer : public QThread {
    Q_OBJECT

  public:
    // Names another listen address than the loopback one.
    static constexpr const char* kListenEnv = "ZV8XXX_RPC_LISTEN";
    static constexpr const char* kDefaultListen = "127.0.0.1";

    explicit qThriftServer(int port, QObject* parent = nullptr);

    // kListenEnv when set and not empty, else kDefaultListen.
    static std::string listenAddress();

  protected:
    void run() override;

  private:
    int port;
};
