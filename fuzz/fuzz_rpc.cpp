// The RPC service without a chip: raw message bytes through the service's processor, its
// protocol limits and its handler, whose links stay unconnected. Every call that needs the
// chip must fail, and say so in its result; nothing may throw past the connection.
//
// Input: the bytes a client sends on one connection (binary protocol, one or more messages).
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "rpcservice.h"

namespace {

using zvfuzz::FuzzHandler;

class NoChipHandler : public FuzzHandler {
  public:
    explicit NoChipHandler(const QString& dir) : FuzzHandler(dir, false) {}

    void getInfo(ChipInfo& _return) override {
        FuzzHandler::getInfo(_return);
        ZV_FUZZ_CHECK(!_return.success);
    }
    bool isConnectd() override { return refused(FuzzHandler::isConnectd()); }
    bool downloadFirmware(const std::string& path) override {
        return refused(FuzzHandler::downloadFirmware(path));
    }
    bool selectFirmwareImg(const ImageInfo& image) override {
        return refused(FuzzHandler::selectFirmwareImg(image));
    }
    bool setFirmwareImg(const ImageInfo& image) override {
        return refused(FuzzHandler::setFirmwareImg(image));
    }
    void getFirmwareImg(ChipImage& _return) override {
        FuzzHandler::getFirmwareImg(_return);
        ZV_FUZZ_CHECK(!_return.result && _return.images.empty());
    }
    void commitFirmware(std::vector<CommitEvent>& _return,
                        const std::vector<CommitEvent>& events) override {
        FuzzHandler::commitFirmware(_return, events);
        ZV_FUZZ_CHECK(_return.size() <= events.size());
        // Each event comes back as it was sent, with its result; only "getimg" fills in the
        // chip image.
        for (const CommitEvent& e : _return) {
            ZV_FUZZ_CHECK(!e.result);
            if (e.action == "getimg") ZV_FUZZ_CHECK(!e.chipimg.result && e.chipimg.images.empty());
        }
    }
    bool downloadEfuse(const std::string& path, EfuseType::type type,
                       EfuseArea::type area) override {
        return refused(FuzzHandler::downloadEfuse(path, type, area));
    }
    void dumpEfuse(std::string& _return) override {
        FuzzHandler::dumpEfuse(_return);
        ZV_FUZZ_CHECK(_return.empty());
    }
    bool writeEfuse(int32_t offset, int32_t size, const std::string& data) override {
        return refused(FuzzHandler::writeEfuse(offset, size, data));
    }
    void nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& infos) override {
        FuzzHandler::nvds(_return, infos);
        ZV_FUZZ_CHECK(_return.empty());
    }
    bool downloadFlash(const std::string& path, int32_t addr, FlashType::type flash) override {
        return refused(FuzzHandler::downloadFlash(path, addr, flash));
    }
    bool dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                   const std::string& path) override {
        return refused(FuzzHandler::dumpFlash(addr, size, flash, path));
    }
    bool eraseAllFlash(FlashType::type flash) override {
        return refused(FuzzHandler::eraseAllFlash(flash));
    }
    bool erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type flash) override {
        return refused(FuzzHandler::erasePageFlash(startPage, endPage, flash));
    }
    bool configExternalFlash(const ExternalFlash& config) override {
        return refused(FuzzHandler::configExternalFlash(config));
    }
    void getFlashId(std::string& _return, FlashType::type flash) override {
        FuzzHandler::getFlashId(_return, flash);
        ZV_FUZZ_CHECK(_return.empty());
    }
    void otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& infos) override {
        FuzzHandler::otpOperate(_return, infos);
        ZV_FUZZ_CHECK(_return.size() <= infos.size());
        for (const OTPInfo& o : _return) ZV_FUZZ_CHECK(!o.status && o.readValue.empty());
    }

  private:
    static bool refused(bool result) {
        ZV_FUZZ_CHECK(!result);
        return result;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    static zvfuzz::SteppedClock clock;
    zv::setClockForTests(&clock);
    static const zvfuzz::Layout layout;
    // The stand-in probe library lies beside the harness: it would find a chip without probes.
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        ::setenv("ZV8XXX_SIM_STATE", d->path().toLocal8Bit().constData(), 1);
        QFile conf(d->filePath("chip.conf"));
        ZV_FUZZ_CHECK(conf.open(QIODevice::WriteOnly) && conf.write("probe_count = 0\n") > 0);
        return d;
    }();
    layout.restore();
    zvfuzz::serve(std::make_shared<NoChipHandler>(dir->path()), data, size);
    return 0;
}
