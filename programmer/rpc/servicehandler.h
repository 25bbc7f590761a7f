#pragma once

// The RPC service's handler: each method maps one call onto the links, the
// command object or the image-file converters. It lives on the server thread
// for the whole run, so its links, the product type and the flash layout
// carry over from one client connection to the next.
#include <cstdint>
#include <string>
#include <vector>

#include "TolvarServices.h"
#include "outputguard.h"

class cjLinkAgency;
class CUsart;
class Command;

class TolvarServicesHandler : virtual public TolvarServicesIf {
  public:
    TolvarServicesHandler();
    ~TolvarServicesHandler() override;
    TolvarServicesHandler(const TolvarServicesHandler&) = delete;
    TolvarServicesHandler& operator=(const TolvarServicesHandler&) = delete;

    // Links and chip information (servicehandler_links.cpp).
    void getUartCom(std::vector<std::string>& _return) override;
    void getUartandUSBCom(std::vector<std::string>& _return, const ConnPara& para, bool flag,
                          int16_t num) override;
    void getDeviceSN(std::vector<int64_t>& _return) override;
    void getInfo(ChipInfo& _return) override;
    bool connect(ConnType::type type, const ConnPara& para) override;
    bool disconnect(ConnType::type type) override;
    bool isConnectd() override;

    // The firmware image and its slots (servicehandler_firmware.cpp).
    bool downloadFirmware(const std::string& path) override;
    bool selectFirmwareImg(const ImageInfo& image) override;
    bool setFirmwareImg(const ImageInfo& image) override;
    void getFirmwareImg(ChipImage& _return) override;
    void commitFirmware(std::vector<CommitEvent>& _return,
                        const std::vector<CommitEvent>& events) override;

    // Efuse (servicehandler_efuse.cpp).
    bool downloadEfuse(const std::string& path, EfuseType::type efuseType,
                       EfuseArea::type area) override;
    void dumpEfuse(std::string& _return) override;
    bool writeEfuse(int32_t offset, int32_t size, const std::string& data) override;

    // Flash, with the layout and product type (servicehandler_flash.cpp).
    bool downloadFlash(const std::string& path, int32_t addr, FlashType::type flash) override;
    bool dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                   const std::string& path) override;
    bool eraseAllFlash(FlashType::type flash) override;
    bool erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type flash) override;
    bool configExternalFlash(const ExternalFlash& config) override;
    void getFlashId(std::string& _return, FlashType::type flash) override;
    void setFlashSize(int64_t startAddr, int32_t size, int16_t productType) override;

    // NVDS (servicehandler_nvds.cpp) and OTP (servicehandler_otp.cpp).
    void nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& infos) override;
    void setNVDSStartAddr(int32_t addr) override;
    void setNVDSSectors(int32_t sectors) override;
    void otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& infos) override;

    // Image conversions (servicehandler_conversions.cpp).
    void hexFileToBinFile(std::string& _return, const std::string& path) override;
    void binFileToBinFile(std::string& _return, const std::string& path) override;

    // The end of the service (servicehandler.cpp).
    void quit() override;

    // The serial connect with its fallback for a chip whose boot program
    // already answers: 0 or -1.
    int connectWithReset(const ConnPara& para);

  private:
    // The efuse download of the mode-control image erases the flash first;
    // what the download would refuse without the chip is refused before that.
    bool efuseDownloadAcceptable(const std::string& path, int efuseType, int area) const;
    // False, after the ERROR line, when a file that method would write at
    // path lands in the programmer's own folder or its log folder.
    bool writableOutput(const char* method, const std::string& path) const;

    // Outputs of the client's naming never go there.
    zvrpc::ProtectedFolders protectedFolders;

    cjLinkAgency* agency;
    CUsart* usart;
    Command* command;
    // -1 none, 0 probe, 1 serial port: the link nvds() sends through.
    int32_t connType;
};
