#pragma once

// What the two RPC harnesses share: the service's own processor, handler and protocol limits
// over a memory transport, run as the server runs one connection, and the handler's methods
// that would reach beyond the harness kept inside it.
#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TolvarServices.h"
#include "flashlayout.h"
#include "fuzzsupport.h"
#include "rpcguards.h"
#include "servicehandler.h"
#include "steppedclock.h"

namespace zvfuzz {

// The handler as the server holds it, with what would leave the harness kept in: the serial
// ports and their search (the host's own ports would be opened), the probe list, the end of
// the process, and paths, of which only the file name is kept, inside the harness's directory.
// connectProbe decides whether connect may reach the probe (the simulated chip) at all.
class FuzzHandler : public TolvarServicesHandler {
  public:
    FuzzHandler(const QString& dir, bool connectProbe) : dir_(dir), connectProbe_(connectProbe) {}

    int calls = 0;  // methods the input reached

    void getUartCom(std::vector<std::string>& _return) override {
        ++calls;
        _return.clear();
    }
    void getUartandUSBCom(std::vector<std::string>& _return, const ConnPara&, bool,
                          int16_t) override {
        ++calls;
        _return.clear();
    }
    void getDeviceSN(std::vector<int64_t>& _return) override {
        ++calls;
        _return.clear();
    }
    bool connect(ConnType::type type, const ConnPara& para) override {
        ++calls;
        if (!connectProbe_ || type != ConnType::SWD) return false;
        return TolvarServicesHandler::connect(type, para);
    }
    void quit() override { ++calls; }

    bool downloadFirmware(const std::string& path) override {
        ++calls;
        return TolvarServicesHandler::downloadFirmware(inside(path));
    }
    void commitFirmware(std::vector<CommitEvent>& _return,
                        const std::vector<CommitEvent>& events) override {
        ++calls;
        std::vector<CommitEvent> kept = events;
        for (CommitEvent& e : kept) e.path = inside(e.path);
        TolvarServicesHandler::commitFirmware(_return, kept);
    }
    bool downloadEfuse(const std::string& path, EfuseType::type type,
                       EfuseArea::type area) override {
        ++calls;
        return TolvarServicesHandler::downloadEfuse(inside(path), type, area);
    }
    bool downloadFlash(const std::string& path, int32_t addr, FlashType::type flash) override {
        ++calls;
        return TolvarServicesHandler::downloadFlash(inside(path), addr, flash);
    }
    bool dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                   const std::string& path) override {
        ++calls;
        return TolvarServicesHandler::dumpFlash(addr, size, flash, inside(path));
    }
    void hexFileToBinFile(std::string& _return, const std::string& path) override {
        ++calls;
        TolvarServicesHandler::hexFileToBinFile(_return, inside(path));
    }
    void binFileToBinFile(std::string& _return, const std::string& path) override {
        ++calls;
        TolvarServicesHandler::binFileToBinFile(_return, inside(path));
    }

  protected:
    std::string inside(const std::string& path) const {
        const QString name = QFileInfo(QString::fromStdString(path)).fileName();
        return QDir(dir_).filePath(name.isEmpty() ? QString("none") : name).toStdString();
    }

  private:
    QString dir_;
    bool connectProbe_;
};

// The process-wide layout as the program starts, put back before each input.
struct Layout {
    int32_t productType = g_productType;
    uint32_t flashStart = g_flashStartAddr, flashEnd = g_flashEndAddr;
    uint32_t bootStart = g_bootInfoStartAddr, bootEnd = g_bootInfoEndAddr;
    uint32_t fwStart = g_fwStartAddr, sectors = g_nvdsSectors, reserve = g_nvdsReserve;
    uint32_t nvdsStart = g_nvdsStartAddr, nvdsEnd = g_nvdsEndAddr;

    void restore() const {
        g_productType = productType;
        g_flashStartAddr = flashStart;
        g_flashEndAddr = flashEnd;
        g_bootInfoStartAddr = bootStart;
        g_bootInfoEndAddr = bootEnd;
        g_fwStartAddr = fwStart;
        g_nvdsSectors = sectors;
        g_nvdsReserve = reserve;
        g_nvdsStartAddr = nvdsStart;
        g_nvdsEndAddr = nvdsEnd;
    }
};

// One connection's worth of messages, served as the server serves it: message after message
// until the input ends, the processor declines, or the library ends the connection with one of
// its own exceptions. Anything else thrown out of it is a finding. Every reply written must
// read back as a message. Returns the number of messages processed.
inline int serve(const std::shared_ptr<TolvarServicesIf>& handler, const uint8_t* data,
                 size_t size) {
    using apache::thrift::TException;
    using apache::thrift::protocol::TBinaryProtocol;
    using apache::thrift::protocol::TMessageType;
    using apache::thrift::protocol::TType;
    using apache::thrift::transport::TMemoryBuffer;

    // The library's and Qt's own warnings (a message type it does not know, a file name with a
    // NUL in it) would fill the fuzzer's output.
    static const bool quiet = [] {
        apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;
    auto in = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), uint32_t(size),
                                              TMemoryBuffer::OBSERVE);
    auto out = std::make_shared<TMemoryBuffer>();
    zvrpc::BoundedProtocolFactory factory;
    auto inProtocol = factory.getProtocol(in);
    auto outProtocol = factory.getProtocol(out);
    zvrpc::ConnectionGuard guard(std::make_shared<TolvarServicesProcessor>(handler));
    int messages = 0;
    while (in->available_read() > 0) {
        try {
            if (!guard.process(inProtocol, outProtocol, nullptr)) break;
        } catch (const TException&) {
            break;
        }
        ++messages;
    }

    TBinaryProtocol replies(out);
    while (out->available_read() > 0) {
        std::string name;
        TMessageType type;
        int32_t seq = 0;
        replies.readMessageBegin(name, type, seq);
        ZV_FUZZ_CHECK(type == apache::thrift::protocol::T_REPLY ||
                      type == apache::thrift::protocol::T_EXCEPTION);
        replies.skip(apache::thrift::protocol::T_STRUCT);
        replies.readMessageEnd();
    }
    return messages;
}

}  // namespace zvfuzz
