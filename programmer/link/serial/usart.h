#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TolvarServices_types.h"
#include "connection.h"

class QSerialPort;

// The serial link to the chip's boot program: the port, the reset pulse on
// the request-to-send line, the handshake and the frame exchange.
class CUsart : public Connection {
  public:
    // Ports that the platform does not list (pseudo-terminals, links made by
    // socat, unusual adapters) are taken from this ':'-separated variable.
    static constexpr const char* kExtraPortsEnv = "ZV8XXX_SERIAL_PORTS";

    // Waits and attempt counts of the link.
    static constexpr int kPollMs = 20;
    // The answer waits, as spans of wall time (300 and 6000 polls of 20 ms
    // when nothing arrives): an answer that comes in many small pieces has
    // the whole span, not one poll per piece.
    static constexpr int kReceiveTimeoutMs = 300 * kPollMs;
    static constexpr int kReceiveTimeoutMsExFlash = 6000 * kPollMs;
    static constexpr int kHandshakeAttempts = 100;
    static constexpr int kHandshakeAttemptMs = 200;  // bound of one attempt's collection
    static constexpr int kResetPulseMs = 100;
    static constexpr int kRecoveryDelayMs = 300;
    static constexpr int kDetectPasses = 1000;
    static constexpr int kDetectPassMs = 10;
    static constexpr int kHandshakeRspSize = 15;

    CUsart();
    ~CUsart() override;
    CUsart(const CUsart&) = delete;
    CUsart& operator=(const CUsart&) = delete;

    // 0, -1 when the port is not open or takes less than the whole frame, -2
    // for a frame of 1040 bytes or more.
    int sendReq(uint8_t* frame, uint16_t length) override;
    // 0 when one complete frame (at most cmdFrame::kBufferSize bytes) is in buf.
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;

    // Opens the port (a listed name, its device path, or an entry of
    // kExtraPortsEnv) with the given settings (the serial-port library's
    // values), pulses request-to-send, runs the handshake and the recovery
    // request. 0 when the chip answered both, else -1. From the handshake on
    // a failure leaves the port open.
    int connect(const std::string& name, int baudRate, int parity, int dataBits, int stopBits,
                int flowControl);
    int close();
    bool isOpen() const;
    std::string portName() const { return portName_; }

    // The platform's ports in its order, then the extra ones.
    std::vector<std::string> getPortNames() const;
    // Fills list with the ports on which a chip answered the handshake.
    void autoDetectUartPort(std::vector<std::string>& list, int baudRate, int parity, int dataBits,
                            int stopBits, int flowControl);

    int NVDS_config(uint32_t startAddr, uint16_t size);
    int NVDS_write(uint16_t tag, uint16_t length, const uint8_t* data);
    int NVDS_read(uint16_t tag, uint16_t* length, uint8_t* dest);
    int NVDS_erase(uint16_t tag);
    // One NVDS batch; records are appended to result in order. -1 when a
    // configuration fails (the batch stops there), else 0.
    int usartNVDS(std::vector<NVDSInfo>& result, const std::vector<NVDSInfo>& requests);

    static QByteArray intToBytes(uint32_t value, int count);
    // Appends the u16 byte sum of bytes 2 .. totalLength - 3.
    static void appendChecksum(QByteArray& frame, int totalLength);
    static bool isFrameComplete(const QByteArray& received);

    // Where a receive takes its bytes from: called once per poll with the
    // room left, it gives what arrived within the poll (false: nothing did).
    using PieceSource = std::function<bool(int room, QByteArray& piece)>;
    // The receive over any source of bytes: pieces collected until they are
    // one complete frame (copied to buf, which holds cmdFrame::kBufferSize
    // bytes) or can no longer become one, for timeoutMs on the clock
    // (zv::nowMs) from the call. 0 or -1, with the link's lines.
    static int collectAnswer(const PieceSource& next, int timeoutMs, uint8_t* buf, int* received);
    // Whether one attempt's collected bytes hold the handshake answer: from the first 'V','K'
    // on, a well-formed frame of the handshake type with result success and the family name.
    // 0 or -1, with the link's line naming the port.
    static int checkHandshakeAnswer(const QByteArray& collected, const std::string& name);

  protected:
    struct PortEntry {
        std::string name;      // as listed and as callers pass it
        std::string location;  // what is opened
    };
    // The ports the serial-port library lists. Tests replace it so that
    // they never write to the host's own serial ports.
    virtual std::vector<PortEntry> platformPorts() const;

  private:
    std::vector<PortEntry> allPorts() const;
    bool waitForData(int ms);
    int collect(uint8_t* buf, int* received, int timeoutMs);
    QByteArray handshakeRequest() const;
    // The steps of connect, in its order. openListed: 0, or -1 with the
    // port closed. handshake: the bytes of the last attempt, whole or not.
    int openListed(const std::string& name, int baudRate, int parity, int dataBits, int stopBits,
                   int flowControl);
    void pulseReset();
    QByteArray handshake();
    int recover();

    QSerialPort* port_;
    std::string portName_;
    int baudRate_ = 0;
    int parity_ = 0;
    int dataBits_ = 0;
    int stopBits_ = 0;
    int flowControl_ = 0;
};
