#include "usart.h"

#include <glog/logging.h>

#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "clock.h"
#include "flashlayout.h"
#include "framelog.h"
#include "nvds.h"
#include "producttypes.h"

namespace {

constexpr int kBuf = static_cast<int>(cmdFrame::kBufferSize);
const char kFamily[] = "ZV810x";
constexpr int kFamilyLen = 6;

// Where a name of the extra-port list is opened: as the serial-port library
// does, a bare name lives under /dev.
std::string locationOf(const std::string& entry) {
    if (entry.rfind("/", 0) == 0 || entry.rfind("./", 0) == 0 || entry.rfind("../", 0) == 0) {
        return entry;
    }
    return "/dev/" + entry;
}

uint16_t lenField(const QByteArray& d) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[4]) | (static_cast<uint8_t>(d[5]) << 8));
}

bool startsWithPreamble(const QByteArray& d) {
    return d.size() >= 2 && static_cast<uint8_t>(d[0]) == cmdFrame::kPreamble0 &&
           static_cast<uint8_t>(d[1]) == cmdFrame::kPreamble1;
}

// A whole handshake answer is held from the first 'V','K' on. Counting from
// there keeps stray bytes in front of the answer harmless.
bool handshakeAnswerHeld(const QByteArray& d) {
    const int at = d.indexOf("VK");
    return at >= 0 && d.size() - at >= CUsart::kHandshakeRspSize;
}

}  // namespace

CUsart::CUsart() : port_(new QSerialPort()) {}

CUsart::~CUsart() { delete port_; }

bool CUsart::isOpen() const { return port_->isOpen(); }

QByteArray CUsart::intToBytes(uint32_t value, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

void CUsart::appendChecksum(QByteArray& frame, int totalLength) {
    uint16_t sum = 0;
    for (int i = 2; i <= totalLength - 3 && i < frame.size(); ++i) {
        sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(frame[i]));
    }
    frame.append(intToBytes(sum, 2));
}

bool CUsart::isFrameComplete(const QByteArray& received) {
    if (received.size() <= static_cast<int>(cmdFrame::kOverhead)) return false;
    if (!startsWithPreamble(received)) return false;
    if (received.size() != lenField(received) + static_cast<int>(cmdFrame::kOverhead)) {
        return false;
    }
    return Connection::verifyChecksum(reinterpret_cast<const uint8_t*>(received.constData()),
                                      static_cast<uint32_t>(received.size())) == 0;
}

// A port wait ends at the first byte. Under a test clock, which passes no
// real time, the port is only polled and the wait is charged to that clock.
bool CUsart::waitForData(int ms) {
    if (port_->bytesAvailable() > 0) return true;
    if (dynamic_cast<zv::FakeClock*>(&zv::clock()) == nullptr) {
        return port_->waitForReadyRead(ms);
    }
    for (int t = 0; t < ms; ++t) {
        if (port_->waitForReadyRead(0)) return true;
        zv::sleepMs(1);
    }
    return port_->waitForReadyRead(0);
}

int CUsart::sendReq(uint8_t* frame, uint16_t length) {
    if (length >= cmdFrame::kBufferSize + 1) return -2;
    if (!port_->isOpen()) {
        LOG(ERROR) << "[sendReq] port not open";
        return -1;
    }
    LOG(INFO) << "sendReq: " << zv::frameLogText(frame, length, zv::FrameDirection::Request);
    port_->clear(QSerialPort::AllDirections);
    const qint64 written = port_->write(reinterpret_cast<const char*>(frame), length);
    port_->flush();
    if (written != length) {
        LOG(ERROR) << "[sendReq] write failed: " << written << " of " << length;
        return -1;
    }
    return 0;
}

int CUsart::collectAnswer(const PieceSource& next, int timeoutMs, uint8_t* buf, int* received) {
    QByteArray got;
    QByteArray piece;
    const uint64_t deadline = zv::nowMs() + static_cast<uint64_t>(timeoutMs);
    while (zv::nowMs() < deadline) {
        // One byte more than the buffer holds, so that an overlong answer shows.
        if (next(kBuf + 1 - got.size(), piece)) {
            got.append(piece);
            // Nothing longer than the answer buffer can become a frame.
            if (got.size() > kBuf ||
                (got.size() >= 6 && startsWithPreamble(got) &&
                 lenField(got) + static_cast<int>(cmdFrame::kOverhead) > kBuf)) {
                LOG(ERROR) << "[receiveRsp] frame too long";
                return -1;
            }
        }
        if (!got.isEmpty() && isFrameComplete(got)) {
            std::memcpy(buf, got.constData(), static_cast<size_t>(got.size()));
            *received = got.size();
            LOG(INFO) << "Read Result: "
                      << zv::frameLogText(buf, static_cast<size_t>(got.size()),
                                          zv::FrameDirection::Answer);
            return 0;
        }
    }
    LOG(ERROR) << "[receiveRsp] timeout";
    return -1;
}

int CUsart::collect(uint8_t* buf, int* received, int timeoutMs) {
    return collectAnswer(
        [this](int room, QByteArray& piece) {
            if (!waitForData(kPollMs)) return false;
            piece = port_->read(room);
            return true;
        },
        timeoutMs, buf, received);
}

int CUsart::receiveRsp(uint8_t* buf, int* received) {
    if (!port_->isOpen()) return -1;
    return collect(buf, received, kReceiveTimeoutMs);
}

int CUsart::receiveRsp4ExFlash(uint8_t* buf, int* received) {
    return collect(buf, received, kReceiveTimeoutMsExFlash);
}

QByteArray CUsart::handshakeRequest() const {
    QByteArray req;
    req.append('V');
    req.append('K');
    req.append(intToBytes(CMD_HANDSHAKE, 2));
    req.append(intToBytes(kFamilyLen, 2));
    req.append(kFamily, kFamilyLen);
    appendChecksum(req, 14);
    return req;
}

std::vector<CUsart::PortEntry> CUsart::platformPorts() const {
    std::vector<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back({info.portName().toStdString(), info.systemLocation().toStdString()});
    }
    return ports;
}

std::vector<CUsart::PortEntry> CUsart::allPorts() const {
    std::vector<PortEntry> ports = platformPorts();
    const char* env = std::getenv(kExtraPortsEnv);
    if (env == nullptr) return ports;
    const std::string list(env);
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        const std::string entry = list.substr(from, to - from);
        from = to + 1;
        if (entry.empty()) continue;
        const std::string location = locationOf(entry);
        bool known = false;
        for (const PortEntry& p : ports) {
            if (p.name == entry || p.location == location) known = true;
        }
        if (!known) ports.push_back({entry, location});
    }
    return ports;
}

std::vector<std::string> CUsart::getPortNames() const {
    std::vector<std::string> names;
    for (const PortEntry& p : allPorts()) names.push_back(p.name);
    return names;
}

int CUsart::connect(const std::string& name, int baudRate, int parity, int dataBits, int stopBits,
                    int flowControl) {
    if (openListed(name, baudRate, parity, dataBits, stopBits, flowControl) != 0) return -1;
    pulseReset();
    portName_ = name;
    baudRate_ = baudRate;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
    flowControl_ = flowControl;
    if (checkHandshakeAnswer(handshake(), name) != 0) return -1;
    return recover();
}

int CUsart::openListed(const std::string& name, int baudRate, int parity, int dataBits,
                       int stopBits, int flowControl) {
    // Only listed ports are opened: a caller names a port, never an
    // arbitrary device.
    std::string location;
    for (const PortEntry& p : allPorts()) {
        if (p.name == name || p.location == name) {
            location = p.location;
            break;
        }
    }
    if (port_->isOpen()) {
        LOG(INFO) << "close uart: " << name;
        port_->close();
    }
    port_->setPortName(QString::fromStdString(location));
    port_->setBaudRate(baudRate, QSerialPort::AllDirections);
    port_->setParity(static_cast<QSerialPort::Parity>(parity));
    port_->setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
    port_->setStopBits(static_cast<QSerialPort::StopBits>(stopBits));
    port_->setFlowControl(static_cast<QSerialPort::FlowControl>(flowControl));
    if (location.empty() || !port_->open(QIODevice::ReadWrite)) {
        LOG(ERROR) << "open fail:" << name;
        port_->clearError();
        return -1;
    }
    return 0;
}

// The line is active low; a pseudo-terminal has none, and that is only logged.
void CUsart::pulseReset() {
    if (!port_->setRequestToSend(true)) LOG(ERROR) << "RTS to low is error.";
    zv::sleepMs(kResetPulseMs);
    if (!port_->setRequestToSend(false)) LOG(ERROR) << "RTS to high is error.";
    zv::sleepMs(kResetPulseMs);
    port_->clearError();
    port_->clear(QSerialPort::AllDirections);
}

QByteArray CUsart::handshake() {
    const QByteArray request = handshakeRequest();
    QByteArray collected;
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        collected.clear();
        port_->write(request);
        port_->flush();
        LOG(INFO) << "[sendReq]: " << request.toHex().toStdString();
        // Bounded: a port that streams without end must not hold the attempt.
        const uint64_t deadline = zv::nowMs() + kHandshakeAttemptMs;
        while (!handshakeAnswerHeld(collected) && collected.size() < kBuf &&
               zv::nowMs() < deadline && waitForData(kPollMs)) {
            const QByteArray piece = port_->read(kBuf - collected.size());
            collected.append(piece);
            LOG(INFO) << "[rcvRsp_piece]: " << piece.toHex().toStdString();
        }
        LOG(INFO) << "[rcvRsp]: " << collected.toHex().toStdString();
        if (collected.size() >= kHandshakeRspSize) break;
    }
    return collected;
}

int CUsart::checkHandshakeAnswer(const QByteArray& collected, const std::string& name) {
    if (collected.size() < kHandshakeRspSize) {
        LOG(ERROR) << "invalid port:" << name;
        return -1;
    }
    const int at = collected.indexOf("VK");
    if (at < 0) {
        LOG(ERROR) << "invalid port data invalid:" << name;
        return -1;
    }
    uint8_t frame[cmdFrame::kBufferSize] = {0};
    const int copied = std::min(kHandshakeRspSize, static_cast<int>(collected.size()) - at);
    std::memcpy(frame, collected.constData() + at, static_cast<size_t>(copied));
    if (Connection::checkHandshakeRspFormat(frame, CMD_HANDSHAKE, static_cast<size_t>(copied)) !=
        0) {
        LOG(ERROR) << "check fail:" << name;
        return -1;
    }
    if (frame[cmdFrame::kHeaderSize] != RSP_SUCCESS) {
        LOG(ERROR) << "rsp fail:" << name;
        return -1;
    }
    if (std::memcmp(frame + cmdFrame::kHeaderSize + 1, kFamily, kFamilyLen) != 0) {
        LOG(ERROR) << "rsp check fail:" << name;
        return -1;
    }
    return 0;
}

int CUsart::recover() {
    zv::sleepMs(kRecoveryDelayMs);
    LOG(INFO) << "recovery";
    uint8_t answer[9] = {0};
    if (sendAndReceive(CMD_RECOVERY, nullptr, 0, answer, sizeof(answer), 0) != 0) {
        LOG(ERROR) << "recovery failed!";
        return -1;
    }
    if (const char* line = zv::productTypeOrNone(g_productType).serialDfuLine) {
        LOG(INFO) << line;
        LOG(INFO) << "GoToDFU success!";
    }
    return 0;
}

int CUsart::close() {
    port_->close();
    return 0;
}

void CUsart::autoDetectUartPort(std::vector<std::string>& list, int baudRate, int parity,
                                int dataBits, int stopBits, int flowControl) {
    list.clear();
    std::set<std::string> invalid;
    std::set<std::string> valid;
    LOG(INFO) << "auto detect uart port";
    int passes = 0;
    for (;;) {
        zv::sleepMs(kDetectPassMs);
        if (++passes > kDetectPasses) break;
        for (const PortEntry& p : allPorts()) {
            if (invalid.count(p.name) != 0 || valid.count(p.name) != 0) continue;
            if (connect(p.name, baudRate, parity, dataBits, stopBits, flowControl) != 0) {
                invalid.insert(p.name);
                LOG(INFO) << "uart port invalid: " << p.name;
            } else {
                list.push_back(p.name);
                valid.insert(p.name);
                LOG(INFO) << "uart port: " << p.name;
                close();
                LOG(INFO) << "disconnect port: " << p.name;
            }
        }
    }
    LOG(INFO) << "auto detect uart port finish";
}

// The NVDS requests and the batch, sent through this link.
int CUsart::NVDS_config(uint32_t startAddr, uint16_t size) {
    return nvdsConfig(*this, startAddr, size);
}

int CUsart::NVDS_write(uint16_t tag, uint16_t length, const uint8_t* data) {
    return nvdsWrite(*this, tag, length, data);
}

int CUsart::NVDS_read(uint16_t tag, uint16_t* length, uint8_t* dest) {
    return nvdsRead(*this, tag, length, dest);
}

int CUsart::NVDS_erase(uint16_t tag) { return nvdsErase(*this, tag); }

// As the probe's batch, without its target check and data-key fetch.
int CUsart::usartNVDS(std::vector<NVDSInfo>& result, const std::vector<NVDSInfo>& requests) {
    LOG(INFO) << "usartNVDS";
    return nvdsBatch(*this, result, requests, nullptr);
}
