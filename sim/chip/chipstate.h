#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zvsim {

// Which chip program answers a frame: the boot program on the serial line or
// the DFU program behind the probe's RAM mailbox.
enum class Responder { BootProgram, DfuProgram };

// The persistent state of one simulated chip, shared by every process that
// reaches it (the stand-in probe library inside the programmer, the simulated
// boot program): a directory holding chip.conf and memory-mapped images, so
// that one command-line run after another sees the same chip.
//
// The directory is $ZV8XXX_SIM_STATE, or /tmp/zv8xxx-sim-<uid> when unset.
// instance() follows the variable: a process that points it at another
// directory (a test that wants a fresh chip) reaches that chip from then on.
class ChipState {
  public:
    static ChipState& instance();

    // Configuration (chip.conf, "key = value" lines, '#' comments). Read
    // again when the file changes, so a test can flip a switch between calls.
    std::string conf(const std::string& key, const std::string& fallback = "");
    int64_t confInt(const std::string& key, int64_t fallback);

    // The chip's whole 32-bit address space as one sparse, memory-mapped
    // image; regions that were never written read as 0. Which addresses a
    // probe may touch is the probe layer's business. A store into a hole of
    // the image on a full disk would raise SIGBUS, so every write reserves
    // the disk blocks of its pages first: a write that finds no room stores
    // nothing, says so on stderr and returns false.
    const uint8_t* mem(uint32_t addr);
    void read(uint32_t addr, uint8_t* out, size_t n);
    bool write(uint32_t addr, const uint8_t* in, size_t n);
    uint32_t read32(uint32_t addr);
    bool write32(uint32_t addr, uint32_t value);
    // Reserves the disk blocks of [addr, addr + n) of the image (wrapping at
    // 4 GiB as the writes do); false, after the stderr line, without room.
    bool reserve(uint32_t addr, uint64_t n);

    // A named non-addressable store (efuse, OTP, external flash ...), created
    // with the given size and fill byte the first time it is asked for. Its
    // blocks are reserved whole when it is mapped; without room on the disk
    // it throws std::runtime_error naming the file.
    uint8_t* store(const std::string& name, size_t size, uint8_t fill);

    // Internal flash: the store "flash" (erased state 0xFF) seen at
    // flash_base (conf, default 0x01000000), flash_kb KB long (default 1024).
    uint32_t flashBase();
    uint32_t flashSize();
    uint8_t* flash();
    bool inFlash(uint32_t addr, size_t n);

    std::string dir() const { return dir_; }

    // With "trace = 1": appends one line to the named file of the state
    // directory (probe.trace, otp.trace), for tests that check what arrived.
    void traceLine(const std::string& file, const std::string& line);

    // Cross-process lock around every chip operation; recursive in-process.
    class Lock {
      public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        ChipState* state_;
    };

  private:
    explicit ChipState(const std::string& dir);
    void loadConfIfChanged();
    // reserveAll: the disk blocks of the whole file are reserved; otherwise
    // the file stays sparse and its descriptor is kept in *keptFd.
    void* mapFile(const std::string& name, size_t size, bool* created, bool reserveAll,
                  int* keptFd = nullptr);

    std::string dir_;
    uint8_t* memory_ = nullptr;
    int memoryFd_ = -1;
    std::vector<bool> reservedPages_;  // pages of memory.img known to have blocks
    std::map<std::string, uint8_t*> stores_;
    std::map<std::string, std::string> conf_;
    bool confLoaded_ = false;
    std::string confText_;
    bool confFresh_ = false;  // chip.conf checked within the current lock
    std::recursive_mutex mutex_;
    friend class Lock;
    int lockFd_ = -1;
    int lockDepth_ = 0;
};

// The chip generation a probe meets (chip.conf "chip": tolvar, tolvar2,
// nessa or ombrin): its RAM, where its DFU program keeps the mailbox and the
// ready word, where the DFU image is loaded, its chip-version words, and what
// its DFU program needs of the chip before it can run.
struct Generation {
    struct Range {
        uint32_t base;
        uint32_t size;
    };
    // A register write the DFU program depends on, due since the last core
    // reset with exactly this value.
    struct Write {
        uint32_t addr;
        uint32_t value;
    };
    const char* name;
    int productType;
    Range ram[3];  // a size of 0 ends the list
    uint32_t mailbox;
    uint32_t readyWord;
    uint32_t loadAddr;
    uint32_t version204;
    uint32_t version45004;
    // The boot program halts at this address after a reset only when a
    // breakpoint is set there, and the DFU program needs that stop; 0: none.
    uint32_t bootStop;
    // The memory-power registers R1, R2, R3 (0: the RAM is always powered).
    uint32_t memPower[3];
    Write required[3];  // an address of 0 ends the list
    bool needsUnlock;   // 0x4000A704 := key, then 0x4000A700 := 0x01000000
    // The efuse controller behind the probe: control words at +0x00/+0x04,
    // the efuse data at base - 0x400 (0: none modelled).
    uint32_t efuseCtl;
};
const Generation& generation();
const Generation* generationByName(const std::string& name);  // nullptr when unknown
inline bool overlaps(uint64_t addr, uint64_t n, uint64_t base, uint64_t len) {
    return addr < base + len && base < addr + n;
}
// Whether [addr, addr + n) touches the generation's RAM.
bool touchesRam(const Generation& g, uint32_t addr, uint64_t n);
// The bytes from addr to the end of the RAM range that holds it; 0 outside RAM.
uint64_t ramWindow(const Generation& g, uint32_t addr);
// The probe's view of the address space. Mapped: the generation's RAM, the
// boot ROM (0x0-0x7FFFF, holding the version words, which read from
// chip.conf "version_204"/"version_45004" or the generation's values), the
// internal flash (routed to ChipState::flash()), the word at 0x01007000 that
// a probe reads to see the target alive, and the register blocks at
// 0x40000000-0x5FFFFFFF, 0xA0000000-0xAFFFFFFF and 0xE0000000-0xE00FFFFF.
bool probeMapped(uint32_t addr, size_t n);
void probeRead(uint32_t addr, uint8_t* out, size_t n);
// false when the disk has no room for the write (nothing is stored then).
bool probeWrite(uint32_t addr, const uint8_t* in, size_t n);
uint32_t probeRead32(uint32_t addr);
bool probeWrite32(uint32_t addr, uint32_t value);

// Answers one request frame as the given chip program would. An empty result
// means no answer at all (a reset, or a frame the program ignores).
std::vector<uint8_t> handleFrame(const uint8_t* frame, size_t len, Responder who);

}  // namespace zvsim
