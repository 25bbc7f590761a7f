// Stand-in for the probe vendor's library: the entry points the programmer
// binds at run time, implemented against the simulated chip. The probe
// connection lives in this process (as with a real probe); the chip (memory,
// core registers, whether the DFU program runs) lives in the state directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chipstate.h"
#include "dfuprogram.h"
#include "registers.h"
#include "simframe.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

using zvsim::ChipState;

namespace {

// A probe record as the library hands it out: 264 bytes, serial number at
// offset 0, product name at offset 50.
constexpr size_t kEmuRecordSize = 264;
constexpr size_t kEmuNameOffset = 50;
constexpr size_t kEmuNameRoom = 32;

struct Probe {
    uint32_t serial;
    std::string name;
};

// Per-process probe connection, reset when the chip directory changes.
struct Session {
    std::string dir;
    bool open = false;
    bool connected = false;
    uint32_t selected = 0;  // 0: the first probe
    int connectCalls = 0;
    int haltCalls = 0;
    void (*errorOut)(const char*) = nullptr;
};

std::recursive_mutex g_mutex;
Session g_session;

Session& session() {
    const std::string dir = ChipState::instance().dir();
    if (g_session.dir != dir) {
        auto handler = g_session.errorOut;
        g_session = Session();
        g_session.dir = dir;
        g_session.errorOut = handler;
    }
    return g_session;
}

int64_t confInt(const char* key, int64_t fallback) {
    return ChipState::instance().confInt(key, fallback);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        const auto b = item.find_first_not_of(" \t");
        const auto e = item.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

std::vector<Probe> probes() {
    ChipState& chip = ChipState::instance();
    const auto serials = splitList(chip.conf("probe_serials", "59001234"));
    const auto names = splitList(chip.conf("probe_names", "Simulated probe"));
    std::vector<Probe> out;
    for (size_t i = 0; i < serials.size(); ++i) {
        Probe p;
        p.serial = static_cast<uint32_t>(std::strtoull(serials[i].c_str(), nullptr, 0));
        p.name = names.empty() ? "Simulated probe" : names[i < names.size() ? i : names.size() - 1];
        out.push_back(p);
    }
    const int64_t count = confInt("probe_count", static_cast<int64_t>(out.size()));
    if (count >= 0 && static_cast<size_t>(count) < out.size())
        out.resize(static_cast<size_t>(count));
    return out;
}

bool probeListed(uint32_t sn) {
    for (const auto& p : probes()) {
        if (p.serial == sn) return true;
    }
    return false;
}

// The bytes of a memory access for the trace (frames and mailbox words):
// " data " and hex, for accesses up to a frame buffer.
std::string dataText(const void* p, uint32_t n) {
    if (n > zvsim::kFrameBuffer || ChipState::instance().confInt("trace", 0) == 0) return "";
    static const char digits[] = "0123456789ABCDEF";
    std::string text = " data ";
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(p)[i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The trace: one line per call, for tests that check call order.
void trace(const char* fmt, ...) {
    ChipState& chip = ChipState::instance();
    if (chip.confInt("trace", 0) == 0) return;
    char line[2600];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    chip.traceLine("probe.trace", line);
}

// Why a write the probe was asked for failed, for the trace: RAM that has no
// power takes no writes, and a full disk none at all.
const char* writeRefusal(uint32_t addr, uint64_t n) {
    if (!zvsim::ramWritable(addr, n)) return " RAM not powered";
    // The blocks on disk first: without them the store would raise SIGBUS.
    if (!ChipState::instance().reserve(addr, n)) return " no room on disk";
    return nullptr;
}

// An injected memory fault: "mem_fail_addr" (and "mem_fail_len", default 1)
// make every access that touches the range fail.
bool memFault(uint32_t addr, uint32_t n) {
    ChipState& chip = ChipState::instance();
    const std::string a = chip.conf("mem_fail_addr");
    if (a.empty()) return false;
    const uint64_t base = std::strtoull(a.c_str(), nullptr, 0);
    const uint64_t len = static_cast<uint64_t>(chip.confInt("mem_fail_len", 1));
    const std::string ops = chip.conf("mem_fail_ops", "both");
    return uint64_t(addr) < base + len && base < uint64_t(addr) + n && !ops.empty();
}

bool memFault(uint32_t addr, uint32_t n, bool write) {
    if (!memFault(addr, n)) return false;
    const std::string ops = ChipState::instance().conf("mem_fail_ops", "both");
    return ops == "both" || (write ? ops == "write" : ops == "read");
}

// "read32": only word reads fail there, byte reads work.
bool wordReadFault(uint32_t addr, uint32_t n) {
    return memFault(addr, n, false) ||
           (memFault(addr, n) && ChipState::instance().conf("mem_fail_ops") == "read32");
}

// "lost": a file download there reports success, but the bytes of the range
// keep what they held (memory that does not take the data).
void keepLostBytes(uint32_t addr, std::vector<uint8_t>& bytes) {
    ChipState& chip = ChipState::instance();
    if (!memFault(addr, static_cast<uint32_t>(bytes.size())) ||
        chip.conf("mem_fail_ops") != "lost") {
        return;
    }
    const uint64_t base = std::strtoull(chip.conf("mem_fail_addr").c_str(), nullptr, 0);
    const uint64_t len = static_cast<uint64_t>(chip.confInt("mem_fail_len", 1));
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t a = uint64_t(addr) + i;
        if (a >= base && a < base + len) bytes[i] = *chip.mem(static_cast<uint32_t>(a));
    }
}

bool attached() {
    Session& s = session();
    return s.open && s.connected;
}

uint32_t selectedSerial() {
    Session& s = session();
    const auto list = probes();
    if (s.selected != 0) return s.selected;
    return list.empty() ? 0 : list.front().serial;
}

// A file download as the library does it: the file's bytes written from the
// address on, so the file must be a regular file that fits the memory there
// (a RAM range from its address to its end). Anything else fails before a
// byte is read, as the library cannot write it.
int downloadFrom(int fd, uint32_t addr, std::string* note) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *note = " not a regular file";
        return -3;
    }
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t room = zvsim::ramWindow(zvsim::generation(), addr);
    if (size == 0 || (room != 0 && size > room) || !zvsim::probeMapped(addr, size) ||
        memFault(addr, static_cast<uint32_t>(size), true)) {
        *note = " does not fit the memory there";
        return -3;
    }
    if (const char* why = writeRefusal(addr, size)) {
        *note = why;
        return -3;
    }
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            *note = " short read";
            return -3;
        }
        got += size_t(n);
    }
    keepLostBytes(addr, bytes);
    zvsim::probeWrite(addr, bytes.data(), bytes.size());
    zvsim::noteDownload(addr, static_cast<uint32_t>(bytes.size()));
    return 0;
}

int downloadFile(const char* path, uint32_t addr, std::string* note) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -2;
    const int r = downloadFrom(fd, addr, note);
    ::close(fd);
    return r;
}

}  // namespace

ZV_EXPORT const char* JLINKARM_Open(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    Session& s = session();
    const auto list = probes();
    const bool ok = !list.empty() && (s.selected == 0 || probeListed(s.selected));
    s.open = ok;
    trace("JLINKARM_Open() = %s", ok ? "open" : "no probe");
    return ok ? nullptr : "No emulator found";
}

ZV_EXPORT void JLINKARM_Close(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    Session& s = session();
    s.open = false;
    s.connected = false;
    trace("JLINKARM_Close()");
}

ZV_EXPORT char JLINKARM_IsOpen(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const char r = session().open ? 1 : 0;
    trace("JLINKARM_IsOpen() = %d", r);
    return r;
}

ZV_EXPORT int JLINKARM_ExecCommand(const char* text, char* err, int errSize) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    if (err != nullptr && errSize > 0) err[0] = '\0';
    trace("JLINKARM_ExecCommand(\"%s\") = 0", text ? text : "");
    return 0;
}

ZV_EXPORT int JLINKARM_TIF_Select(int interface) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    trace("JLINKARM_TIF_Select(%d) = 0", interface);
    return 0;
}

ZV_EXPORT void JLINKARM_SetSpeed(uint32_t khz) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    trace("JLINKARM_SetSpeed(%u)", khz);
}

ZV_EXPORT int JLINKARM_Connect(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    Session& s = session();
    int r = 0;
    ++s.connectCalls;
    if (!s.open) {
        r = -1;
    } else if (s.connectCalls <= confInt("connect_fail_first", 0)) {
        r = static_cast<int>(confInt("connect_fail_code", -1));
    }
    s.connected = r == 0;
    if (r != 0 && s.errorOut != nullptr) s.errorOut("Could not connect to target.");
    trace("JLINKARM_Connect() = %d", r);
    return r;
}

ZV_EXPORT char JLINKARM_IsConnected(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const char r = attached() ? 1 : 0;
    trace("JLINKARM_IsConnected() = %d", r);
    return r;
}

ZV_EXPORT int JLINKARM_GetSN(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const auto list = probes();
    int r = list.empty() ? -1 : static_cast<int>(selectedSerial());
    r = static_cast<int>(confInt("probe_sn", r));
    trace("JLINKARM_GetSN() = %d", r);
    return r;
}

ZV_EXPORT int JLINKARM_EMU_GetList(int mask, void* records, int capacity) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const auto list = probes();
    const bool unterminated = confInt("probe_name_unterminated", 0) != 0;
    auto* out = static_cast<uint8_t*>(records);
    for (int i = 0; out != nullptr && i < capacity && static_cast<size_t>(i) < list.size(); ++i) {
        uint8_t* rec = out + static_cast<size_t>(i) * kEmuRecordSize;
        std::memset(rec, 0, kEmuRecordSize);
        const uint32_t sn = list[static_cast<size_t>(i)].serial;
        for (int k = 0; k < 4; ++k) rec[k] = static_cast<uint8_t>(sn >> (8 * k));
        const std::string& name = list[static_cast<size_t>(i)].name;
        char* field = reinterpret_cast<char*>(rec + kEmuNameOffset);
        if (unterminated && !name.empty()) {
            // The name repeated up to the record's end, without a zero.
            for (size_t k = 0; k < kEmuRecordSize - kEmuNameOffset; ++k)
                field[k] = name[k % name.size()];
        } else {
            std::strncpy(field, name.c_str(), kEmuNameRoom - 1);
        }
    }
    const int r = (mask & 1) ? static_cast<int>(list.size()) : 0;
    trace("JLINKARM_EMU_GetList(%d, %d) = %d", mask, capacity, r);
    return r;
}

ZV_EXPORT int JLINKARM_EMU_SelectByUSBSN(uint32_t sn) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const bool ok = probeListed(sn);
    if (ok) session().selected = sn;
    trace("JLINKARM_EMU_SelectByUSBSN(%u) = %d", sn, ok ? 0 : -1);
    return ok ? 0 : -1;
}

ZV_EXPORT int JLINKARM_Reset(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = -1;
    if (attached()) {
        r = confInt("reset_fail", 0) != 0 ? -1 : 0;
        if (r == 0) zvsim::coreReset(true);
    }
    trace("JLINKARM_Reset() = %d", r);
    return r;
}

ZV_EXPORT void JLINKARM_ResetNoHalt(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    if (attached()) zvsim::coreReset(false);
    trace("JLINKARM_ResetNoHalt()");
}

#ifndef ZVSIM_WITHOUT_HALT
ZV_EXPORT char JLINKARM_Halt(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    Session& s = session();
    char r = 1;
    ++s.haltCalls;
    if (attached() && s.haltCalls > confInt("halt_fail_first", 0)) {
        zvsim::core().halted = 1;
        r = 0;
    }
    trace("JLINKARM_Halt() = %d", r);
    return r;
}
#endif

ZV_EXPORT signed char JLINKARM_IsHalted(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const signed char r = attached() && zvsim::core().halted ? 1 : 0;
    trace("JLINKARM_IsHalted() = %d", r);
    return r;
}

ZV_EXPORT void JLINKARM_Go(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const std::string what = attached() ? zvsim::coreGo() : "not connected";
    trace("JLINKARM_Go() %s", what.c_str());
}

ZV_EXPORT int JLINKARM_ReadMem(uint32_t addr, uint32_t n, void* dest) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = 0;
    if (!attached() || dest == nullptr) {
        r = -1;
    } else if (!zvsim::probeMapped(addr, n) || memFault(addr, n, false)) {
        r = -1;
    } else {
        zvsim::registersBeforeRead(addr, n);
        zvsim::probeRead(addr, static_cast<uint8_t*>(dest), n);
        zvsim::dfuNoteRead(addr, n);
    }
    trace("JLINKARM_ReadMem(0x%08X, %u) = %d%s", addr, n, r,
          r == 0 ? dataText(dest, n).c_str() : "");
    return r;
}

ZV_EXPORT int JLINKARM_ReadMemU32(uint32_t addr, uint32_t count, uint32_t* dest, uint8_t* status) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = static_cast<int>(count);
    const uint64_t bytes = uint64_t(count) * 4;
    if (!attached() || dest == nullptr || bytes > 0xFFFFFFFFu) {
        r = -1;
    } else if (!zvsim::probeMapped(addr, bytes) || wordReadFault(addr, uint32_t(bytes))) {
        r = -1;
    } else {
        zvsim::registersBeforeRead(addr, size_t(bytes));
        for (uint32_t i = 0; i < count; ++i) {
            dest[i] = zvsim::probeRead32(addr + 4 * i);
            if (status != nullptr) status[i] = 0;
        }
        zvsim::dfuNoteRead(addr, uint32_t(bytes));
    }
    trace("JLINKARM_ReadMemU32(0x%08X, %u) = %d", addr, count, r);
    return r;
}

ZV_EXPORT int JLINKARM_WriteMem(uint32_t addr, uint32_t n, const void* src) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = 0;
    const char* why = nullptr;
    if (!attached() || src == nullptr) {
        r = -1;
    } else if (!zvsim::probeMapped(addr, n) || memFault(addr, n, true)) {
        r = -1;
    } else if ((why = writeRefusal(addr, n)) != nullptr) {
        r = -1;
    }
    // Traced before the write takes effect, so that the DFU program's answer
    // (written inside this call) follows the request in the trace.
    const std::string tail = r == 0 ? dataText(src, n) : why != nullptr ? why : "";
    trace("JLINKARM_WriteMem(0x%08X, %u) = %d%s", addr, n, r, tail.c_str());
    if (r == 0) zvsim::dfuNoteWrite(addr, static_cast<const uint8_t*>(src), n);
    return r;
}

ZV_EXPORT int JLINKARM_WriteU32(uint32_t addr, uint32_t value) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = 0;
    const char* why = nullptr;
    if (!attached() || !zvsim::probeMapped(addr, 4) || memFault(addr, 4, true)) {
        r = -1;
    } else if ((why = writeRefusal(addr, 4)) != nullptr) {
        r = -1;
    }
    trace("JLINKARM_WriteU32(0x%08X, 0x%08X) = %d%s", addr, value, r, why ? why : "");
    if (r == 0) {
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
        zvsim::dfuNoteWrite(addr, b, 4);
    }
    return r;
}

ZV_EXPORT char JLINKARM_WriteReg(int reg, uint32_t value) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    char r = 1;
    if (attached() && reg >= 0 && reg < zvsim::kCoreRegisters) {
        zvsim::core().regs[reg] = value;
        r = 0;
    }
    trace("JLINKARM_WriteReg(%d, 0x%08X) = %d", reg, value, r);
    return r;
}

ZV_EXPORT int JLINKARM_GetDeviceFamily(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    const int r = static_cast<int>(confInt("device_family", zvsim::kCortexM4Family));
    trace("JLINKARM_GetDeviceFamily() = %d", r);
    return r;
}

ZV_EXPORT int JLINKARM_SetBP(unsigned index, uint32_t addr) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = -1;
    if (attached() && index < zvsim::kBreakpoints) {
        zvsim::core().bpSet[index] = 1;
        zvsim::core().bpAddr[index] = addr;
        r = 0;
    }
    trace("JLINKARM_SetBP(%u, 0x%08X) = %d", index, addr, r);
    return r;
}

ZV_EXPORT int JLINKARM_ClrBP(unsigned index) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = -1;
    if (attached() && index < zvsim::kBreakpoints) {
        zvsim::core().bpSet[index] = 0;
        r = 0;
    }
    trace("JLINKARM_ClrBP(%u) = %d", index, r);
    return r;
}

// The reset line works whenever a probe is plugged in, open or not.
ZV_EXPORT void JLINKARM_ClrRESET(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    if (!probes().empty()) zvsim::resetLine(true);
    trace("JLINKARM_ClrRESET()");
}

ZV_EXPORT void JLINKARM_SetRESET(void) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    if (!probes().empty()) zvsim::resetLine(false);
    trace("JLINKARM_SetRESET()");
}

ZV_EXPORT void JLINKARM_SetErrorOutHandler(void (*handler)(const char*)) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    session().errorOut = handler;
    trace("JLINKARM_SetErrorOutHandler(%s)", handler ? "set" : "none");
}

ZV_EXPORT int JLINK_DownloadFile(const char* path, uint32_t addr) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ChipState::Lock lock;
    int r = -1;
    std::string note;
    if (attached() && path != nullptr && confInt("download_fail", 0) == 0) {
        r = downloadFile(path, addr, &note);
    }
    trace("JLINK_DownloadFile(\"%s\", 0x%08X) = %d%s", path ? path : "", addr, r, note.c_str());
    return r;
}
