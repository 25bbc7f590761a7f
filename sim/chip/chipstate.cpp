#include "chipstate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zvsim {

namespace {
constexpr uint64_t kAddressSpace = 1ull << 32;
// The unit in which the blocks of memory.img are reserved: one page.
constexpr uint64_t kReservePage = 4096;

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
}  // namespace

ChipState& ChipState::instance() {
    // One object per directory, kept for the life of the process: callers
    // may hold a reference across a change of the variable.
    static std::mutex guard;
    static std::map<std::string, ChipState*>* chips = new std::map<std::string, ChipState*>;
    const char* env = std::getenv("ZV8XXX_SIM_STATE");
    const std::string dir = (env && *env) ? env : "/tmp/zv8xxx-sim-" + std::to_string(getuid());
    std::lock_guard<std::mutex> g(guard);
    ChipState*& chip = (*chips)[dir];
    if (chip == nullptr) chip = new ChipState(dir);
    return *chip;
}

ChipState::ChipState(const std::string& dir) : dir_(dir) {
    for (size_t slash = dir_.find('/', 1); slash != std::string::npos;
         slash = dir_.find('/', slash + 1)) {
        ::mkdir(dir_.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(dir_.c_str(), 0700);
    lockFd_ = ::open((dir_ + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool created = false;
    memory_ =
        static_cast<uint8_t*>(mapFile("memory.img", kAddressSpace, &created, false, &memoryFd_));
    reservedPages_.assign(kAddressSpace / kReservePage, false);
}

void* ChipState::mapFile(const std::string& name, size_t size, bool* created, bool reserveAll,
                         int* keptFd) {
    const std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    *created = false;
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        *created = true;
    }
    if (fd < 0) throw std::runtime_error("simulated chip: cannot open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            throw std::runtime_error("simulated chip: cannot size " + path);
        }
        *created = true;
    }
    if (reserveAll) {
        const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
        if (e != 0) {
            ::close(fd);
            throw std::runtime_error("simulated chip: no room on disk for " + path + ": " +
                                     std::strerror(e));
        }
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (keptFd != nullptr && p != MAP_FAILED) {
        *keptFd = fd;
    } else {
        ::close(fd);
    }
    if (p == MAP_FAILED) throw std::runtime_error("simulated chip: cannot map " + path);
    return p;
}

bool ChipState::reserve(uint32_t addr, uint64_t n) {
    if (n == 0) return true;
    const uint64_t end = uint64_t(addr) + n;
    if (end > kAddressSpace)
        return reserve(addr, kAddressSpace - addr) && reserve(0, end - kAddressSpace);
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (uint64_t page = addr / kReservePage; page <= (end - 1) / kReservePage; ++page) {
        if (reservedPages_[page]) continue;
        const int e = ::posix_fallocate(memoryFd_, static_cast<off_t>(page * kReservePage),
                                        static_cast<off_t>(kReservePage));
        if (e != 0) {
            std::fprintf(stderr,
                         "simulated chip: no room on disk for %s/memory.img at 0x%08llX: %s\n",
                         dir_.c_str(), static_cast<unsigned long long>(page * kReservePage),
                         std::strerror(e));
            return false;
        }
        reservedPages_[page] = true;
    }
    return true;
}

uint8_t* ChipState::store(const std::string& name, size_t size, uint8_t fill) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto it = stores_.find(name);
    if (it != stores_.end()) return it->second;
    Lock lock;
    bool created = false;
    auto* p = static_cast<uint8_t*>(mapFile(name + ".img", size, &created, true));
    if (created) std::memset(p, fill, size);
    stores_[name] = p;
    return p;
}

void ChipState::loadConfIfChanged() {
    // Within one locked operation the file is looked at once: a change
    // shows from the next operation on.
    if (lockDepth_ > 0 && confFresh_) return;
    confFresh_ = lockDepth_ > 0;
    // Compared by content, not by time stamp: two quick writes of the same
    // size can share one.
    const std::string path = dir_ + "/chip.conf";
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (confLoaded_ && text == confText_) return;
    confLoaded_ = true;
    confText_ = text;
    conf_.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        conf_[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
}

std::string ChipState::conf(const std::string& key, const std::string& fallback) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    loadConfIfChanged();
    auto it = conf_.find(key);
    return it == conf_.end() || it->second.empty() ? fallback : it->second;
}

int64_t ChipState::confInt(const std::string& key, int64_t fallback) {
    const std::string v = conf(key);
    if (v.empty()) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    return (end && *end == '\0') ? n : fallback;
}

void ChipState::traceLine(const std::string& file, const std::string& line) {
    if (confInt("trace", 0) == 0) return;
    if (FILE* f = std::fopen((dir_ + "/" + file).c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

uint32_t ChipState::flashBase() { return static_cast<uint32_t>(confInt("flash_base", 0x01000000)); }

uint32_t ChipState::flashSize() { return static_cast<uint32_t>(confInt("flash_kb", 1024)) * 1024u; }

// The flash store is sized for the largest flash the programmer admits (50 MB),
// so that changing flash_kb never moves or truncates what is stored.
uint8_t* ChipState::flash() { return store("flash", 51200u * 1024u, 0xFF); }

bool ChipState::inFlash(uint32_t addr, size_t n) {
    const uint64_t base = flashBase();
    return addr >= base && uint64_t(addr) + n <= base + flashSize();
}

const uint8_t* ChipState::mem(uint32_t addr) { return memory_ + addr; }

void ChipState::read(uint32_t addr, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = memory_[uint32_t(addr + i)];
}

bool ChipState::write(uint32_t addr, const uint8_t* in, size_t n) {
    if (!reserve(addr, n)) return false;
    for (size_t i = 0; i < n; ++i) memory_[uint32_t(addr + i)] = in[i];
    return true;
}

uint32_t ChipState::read32(uint32_t addr) {
    uint8_t b[4];
    read(addr, b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

bool ChipState::write32(uint32_t addr, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    return write(addr, b, 4);
}

ChipState::Lock::Lock() : state_(&instance()) {
    ChipState& s = *state_;
    s.mutex_.lock();
    if (s.lockDepth_++ == 0) {
        if (s.lockFd_ >= 0) ::flock(s.lockFd_, LOCK_EX);
        s.confFresh_ = false;
    }
}

ChipState::Lock::~Lock() {
    ChipState& s = *state_;
    if (--s.lockDepth_ == 0 && s.lockFd_ >= 0) ::flock(s.lockFd_, LOCK_UN);
    s.mutex_.unlock();
}

namespace {

// One row per generation. Every field a row leaves unset is 0 (none, or not
// modelled). The rows are made at compile time, so no static object can see
// the table unmade.
constexpr Generation makeTolvar() {
    Generation g{};
    g.name = "tolvar";
    g.productType = 0;
    g.ram[0] = {0x00800000, 0x40000};
    g.ram[1] = {0x30000000, 0x40000};
    g.mailbox = 0x30006000;
    g.readyWord = 0x30006010;
    g.loadAddr = 0x30010000;
    g.version45004 = 0x00000B88;
    g.bootStop = 0x2F831;
    // The NVIC clear-enable and set-enable writes and 0xA000C558 make the
    // boot ROM's interrupts and clock set-up safe for the DFU program.
    g.required[0] = {0xE000E180, 0xFFFFFFFF};
    g.required[1] = {0xE000E100, 0x00000000};
    g.required[2] = {0xA000C558, 0xA0010001};
    return g;
}

constexpr Generation makeTolvarII() {
    Generation g{};
    g.name = "tolvar2";
    g.productType = 4;
    g.ram[0] = {0x20000000, 0x40000};
    g.ram[1] = {0x00100000, 0x40000};
    g.mailbox = 0x20002B80;
    g.readyWord = 0x20002B90;
    g.loadAddr = 0x20020000;
    g.version45004 = 0xCA0F33C7;
    g.memPower[0] = 0x4000A488;
    g.memPower[1] = 0x4000A48C;
    g.memPower[2] = 0x4000A490;
    g.efuseCtl = 0x40016400;
    return g;
}

constexpr Generation makeNessa() {
    Generation g{};
    g.name = "nessa";
    g.productType = 1;
    g.ram[0] = {0x20000000, 0x80000};
    g.ram[1] = {0x00100000, 0x80000};
    // The mailbox of this generation lies outside its RAM; the chip has it.
    g.ram[2] = {0x30006000, 0x1000};
    g.mailbox = 0x30006000;
    g.readyWord = 0x20006010;
    g.loadAddr = 0x20040000;
    g.version45004 = 0xF83A64D9;
    g.bootStop = 0x3FFB5;
    g.memPower[0] = 0xA000A488;
    g.memPower[1] = 0xA000A48C;
    g.memPower[2] = 0xA000A490;
    g.needsUnlock = true;
    return g;
}

constexpr Generation makeOmbrin() {
    Generation g{};
    g.name = "ombrin";
    g.productType = 2;
    g.ram[0] = {0x20000000, 0x10000};
    g.ram[1] = {0x00100000, 0x10000};
    g.mailbox = 0x20002420;
    g.readyWord = 0x20002430;
    g.loadAddr = 0x20008000;
    g.version204 = 0x00354083;
    g.memPower[0] = 0x4000A488;
    g.memPower[1] = 0x4000A48C;
    g.memPower[2] = 0x4000A490;
    g.efuseCtl = 0xA0016400;
    return g;
}

// An unknown chip name in chip.conf gets the first row.
constexpr Generation kGenerations[] = {makeTolvar(), makeTolvarII(), makeNessa(), makeOmbrin()};

// Every mapped range for the current generation, as [base, end).
std::vector<std::pair<uint64_t, uint64_t>> probeRanges() {
    const Generation& g = generation();
    ChipState& chip = ChipState::instance();
    std::vector<std::pair<uint64_t, uint64_t>> r;
    for (const auto& ram : g.ram) {
        if (ram.size != 0) r.emplace_back(ram.base, uint64_t(ram.base) + ram.size);
    }
    r.emplace_back(0, 0x80000);
    r.emplace_back(chip.flashBase(), uint64_t(chip.flashBase()) + chip.flashSize());
    r.emplace_back(0x01007000, 0x01008000);
    r.emplace_back(0x40000000, 0x60000000);
    r.emplace_back(0xA0000000, 0xB0000000);
    r.emplace_back(0xE0000000, 0xE0100000);
    return r;
}

uint32_t rd32le(const uint8_t* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void overlayVersion(uint32_t addr, uint8_t* out, size_t n, uint32_t word, uint32_t value) {
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t a = uint64_t(word) + k;
        if (a >= addr && a < uint64_t(addr) + n) out[a - addr] = uint8_t(value >> (8 * k));
    }
}

}  // namespace

const Generation* generationByName(const std::string& name) {
    for (const auto& g : kGenerations) {
        if (name == g.name) return &g;
    }
    return nullptr;
}

const Generation& generation() {
    const Generation* g = generationByName(ChipState::instance().conf("chip", "tolvar"));
    return g != nullptr ? *g : kGenerations[0];
}

bool touchesRam(const Generation& g, uint32_t addr, uint64_t n) {
    for (const auto& r : g.ram) {
        if (r.size != 0 && overlaps(addr, n, r.base, r.size)) return true;
    }
    return false;
}

uint64_t ramWindow(const Generation& g, uint32_t addr) {
    for (const auto& r : g.ram) {
        if (r.size != 0 && addr >= r.base && addr < uint64_t(r.base) + r.size)
            return uint64_t(r.base) + r.size - addr;
    }
    return 0;
}

bool probeMapped(uint32_t addr, size_t n) {
    if (n == 0 || uint64_t(addr) + n > kAddressSpace) return false;
    const auto ranges = probeRanges();
    uint64_t pos = addr;
    const uint64_t end = uint64_t(addr) + n;
    while (pos < end) {
        uint64_t next = pos;
        for (const auto& r : ranges) {
            if (pos >= r.first && pos < r.second && r.second > next) next = r.second;
        }
        if (next == pos) return false;
        pos = next;
    }
    return true;
}

void probeRead(uint32_t addr, uint8_t* out, size_t n) {
    ChipState& chip = ChipState::instance();
    const uint64_t fb = chip.flashBase();
    const uint64_t fe = fb + chip.flashSize();
    const uint8_t* flash = chip.flash();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t a = uint64_t(addr) + i;
        out[i] = (a >= fb && a < fe) ? flash[a - fb] : *chip.mem(uint32_t(a));
    }
    if (addr < 0x45008) {
        const Generation& g = generation();
        overlayVersion(addr, out, n, 0x204,
                       static_cast<uint32_t>(chip.confInt("version_204", g.version204)));
        overlayVersion(addr, out, n, 0x45004,
                       static_cast<uint32_t>(chip.confInt("version_45004", g.version45004)));
    }
}

bool probeWrite(uint32_t addr, const uint8_t* in, size_t n) {
    ChipState& chip = ChipState::instance();
    const uint64_t fb = chip.flashBase();
    const uint64_t fe = fb + chip.flashSize();
    uint8_t* flash = chip.flash();
    if (!chip.reserve(addr, n)) return false;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t a = uint64_t(addr) + i;
        if (a >= fb && a < fe) {
            flash[a - fb] = in[i];
        } else if (a >= 0x80000) {  // the boot ROM ignores writes
            chip.write(uint32_t(a), &in[i], 1);
        }
    }
    return true;
}

uint32_t probeRead32(uint32_t addr) {
    uint8_t b[4];
    probeRead(addr, b, 4);
    return rd32le(b);
}

bool probeWrite32(uint32_t addr, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    return probeWrite(addr, b, 4);
}

}  // namespace zvsim
