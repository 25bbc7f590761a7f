#include "jlinkbinding.h"

#include <dlfcn.h>
#include <glog/logging.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

uint32_t JLinkEmuInfo::serialNumber() const {
    return static_cast<uint32_t>(raw[0]) | (static_cast<uint32_t>(raw[1]) << 8) |
           (static_cast<uint32_t>(raw[2]) << 16) | (static_cast<uint32_t>(raw[3]) << 24);
}

std::string JLinkEmuInfo::productName() const {
    const char* name = reinterpret_cast<const char*>(raw + kNameOffset);
    return std::string(name, strnlen(name, kSize - kNameOffset));
}

namespace zvjlink {

const char* const kFnNames[kFnCount] = {
    "JLINKARM_Open",
    "JLINKARM_Close",
    "JLINKARM_IsOpen",
    "JLINKARM_ExecCommand",
    "JLINKARM_TIF_Select",
    "JLINKARM_SetSpeed",
    "JLINKARM_Connect",
    "JLINKARM_IsConnected",
    "JLINKARM_GetSN",
    "JLINKARM_EMU_GetList",
    "JLINKARM_EMU_SelectByUSBSN",
    "JLINKARM_Reset",
    "JLINKARM_ResetNoHalt",
    "JLINKARM_Halt",
    "JLINKARM_IsHalted",
    "JLINKARM_Go",
    "JLINKARM_ReadMem",
    "JLINKARM_ReadMemU32",
    "JLINKARM_WriteMem",
    "JLINKARM_WriteU32",
    "JLINKARM_WriteReg",
    "JLINKARM_GetDeviceFamily",
    "JLINKARM_SetBP",
    "JLINKARM_ClrBP",
    "JLINKARM_SetRESET",
    "JLINKARM_ClrRESET",
    "JLINKARM_SetErrorOutHandler",
    "JLINK_DownloadFile",
};

std::string composeLibPath(const std::string& p) {
    const size_t slash = p.find_last_of('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string dir = p;
    if (last.find('.') != std::string::npos) {
        dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    }
    if (dir.empty() || dir.front() != '/') dir.insert(dir.begin(), '/');
    if (dir.back() != '/') dir.push_back('/');
    return dir + kLibraryName;
}

const char* installDirSkipped(const char* dir, size_t size) {
    if (dir == nullptr) return "not set";
    if (dir[0] == '\0') return "empty";
    // Only an absolute directory: a relative one would be resolved against
    // whatever directory the programmer happens to run in.
    if (dir[0] != '/') return "skipped: not an absolute path";
    if (std::strlen(dir) >= size) return "skipped: too long";
    return nullptr;
}

namespace {

// The directory of a file, as a path whose last component is empty, so that
// composeLibPath takes it whole (program files here carry no extension).
std::string directoryOf(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string programFile() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

std::string g_registeredModule;

}  // namespace

Library::Library(Places places) : places_(std::move(places)) {}

bool Library::tryLoad(const std::string& libPath) {
    path_ = libPath;
    if (libPath.empty() || libPath.front() != '/') return false;  // absolute paths only
    if (tried_.empty() || tried_.back().first != libPath)
        tried_.push_back({libPath, std::string()});
    void* handle = ::dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // A file that is there but does not load is worth telling apart from a missing one.
        const char* why = ::dlerror();
        if (::access(libPath.c_str(), F_OK) == 0 && why != nullptr) tried_.back().second = why;
        return false;
    }
    void* fns[kFnCount] = {};
    for (int i = 0; i < kFnCount; ++i) {
        fns[i] = ::dlsym(handle, kFnNames[i]);
        if (fns[i] == nullptr) {
            // A library without every entry point would answer some calls
            // with a 0 that reads as success: it does not count as found.
            // It stays mapped, as loaded libraries do here.
            LOG(ERROR) << "DLL function " << kFnNames[i] << "(...) not found !";
            tried_.back().second = std::string("no ") + kFnNames[i];
            return false;
        }
    }
    handle_ = handle;
    std::memcpy(fns_, fns, sizeof fns_);
    return true;
}

uint8_t Library::load(bool showMessage) {
    if (handle_ != nullptr) return 0;
    tried_.clear();
    // 1: beside the program; 2: beside the registered module (without one,
    // the program once more); 3: $ZV8XXX_JLINK_DIR; 4: the usual install.
    if (!places_.programFile.empty() && tryLoad(composeLibPath(directoryOf(places_.programFile)))) {
        return 0;
    }
    const std::string second =
        places_.registeredModule.empty() ? places_.programFile : places_.registeredModule;
    if (!second.empty() && tryLoad(composeLibPath(directoryOf(second)))) return 0;
    std::string environment;
    if (places_.useEnvironment) {
        const char* dir = std::getenv(kInstallDirVariable);
        const char* skipped = installDirSkipped(dir, PATH_MAX);
        if (skipped == nullptr) {
            if (tryLoad(composeLibPath(dir))) return 0;
            tried_.back().second += tried_.back().second.empty() ? "" : ", ";
            tried_.back().second += std::string("from $") + kInstallDirVariable;
        } else {
            environment = std::string("$") + kInstallDirVariable;
            if (dir != nullptr) environment += std::string("=") + dir;
            environment += std::string(" (") + skipped + ")";
            tried_.push_back({environment, std::string()});
        }
    }
    if (!places_.defaultInstallDir.empty() && tryLoad(composeLibPath(places_.defaultInstallDir))) {
        return 0;
    }
    if (showMessage) {
        LOG(ERROR) << "Target DLL " << path_ << " not found !";
        // The line above names only the last place; once per process, every place in order.
        if (!hinted_) LOG(ERROR) << searchHint();
        hinted_ = true;
    }
    return 1;
}

std::string Library::searchHint() const {
    std::string line = std::string("the probe library ") + kLibraryName + " was looked for in:";
    for (size_t i = 0; i < tried_.size(); ++i) {
        line += (i == 0 ? " " : "; ") + std::to_string(i + 1) + ". " + tried_[i].first;
        if (!tried_[i].second.empty()) line += " (" + tried_[i].second + ")";
    }
    return line;
}

void* Library::function(Fn fn) {
    if (load(true) != 0) return nullptr;
    return fns_[fn];
}

Library& processLibrary() {
    static Library* library = [] {
        Places p;
        p.programFile = programFile();
        p.registeredModule = g_registeredModule;
        return new Library(p);
    }();
    return *library;
}

}  // namespace zvjlink

void setJLinkModule(const void* addressInModule) {
    Dl_info info{};
    if (addressInModule != nullptr && ::dladdr(addressInModule, &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        zvjlink::g_registeredModule = info.dli_fname;
        zvjlink::processLibrary().places().registeredModule = info.dli_fname;
    }
}

uint8_t loadJLinkLibrary(bool showMessage) { return zvjlink::processLibrary().load(showMessage); }

int readJLinkInstallPath(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    buffer[0] = '\0';
    const char* dir = std::getenv(zvjlink::kInstallDirVariable);
    if (zvjlink::installDirSkipped(dir, size) != nullptr) return -1;
    std::strcpy(buffer, dir);
    return 0;
}

void* getJLinkFunction(const char* name) {
    for (int i = 0; i < zvjlink::kFnCount; ++i) {
        if (std::strcmp(name, zvjlink::kFnNames[i]) == 0) {
            return zvjlink::processLibrary().function(static_cast<zvjlink::Fn>(i));
        }
    }
    LOG(ERROR) << "DLL function " << name << "(...) not found !";
    return nullptr;
}

namespace {

template <typename R, typename... Args>
R forward(zvjlink::Fn fn, Args... args) {
    using Entry = R (*)(Args...);
    void* p = zvjlink::processLibrary().function(fn);
    if (p == nullptr) return R();
    return reinterpret_cast<Entry>(p)(args...);
}

}  // namespace

const char* JLINKARM_Open() { return forward<const char*>(zvjlink::kOpen); }
void JLINKARM_Close() { forward<void>(zvjlink::kClose); }
char JLINKARM_IsOpen() { return forward<char>(zvjlink::kIsOpen); }
int JLINKARM_ExecCommand(const char* command, char* errorText, int errorSize) {
    return forward<int>(zvjlink::kExecCommand, command, errorText, errorSize);
}
int JLINKARM_TIF_Select(int interface) { return forward<int>(zvjlink::kTifSelect, interface); }
void JLINKARM_SetSpeed(uint32_t khz) { forward<void>(zvjlink::kSetSpeed, khz); }
int JLINKARM_Connect() { return forward<int>(zvjlink::kConnect); }
char JLINKARM_IsConnected() { return forward<char>(zvjlink::kIsConnected); }
int JLINKARM_GetSN() { return forward<int>(zvjlink::kGetSN); }
int JLINKARM_EMU_GetList(int interfaceMask, JLinkEmuInfo* records, int capacity) {
    return forward<int>(zvjlink::kEmuGetList, interfaceMask, static_cast<void*>(records), capacity);
}
int JLINKARM_EMU_SelectByUSBSN(uint32_t serialNumber) {
    return forward<int>(zvjlink::kEmuSelectByUSBSN, serialNumber);
}
int JLINKARM_Reset() { return forward<int>(zvjlink::kReset); }
void JLINKARM_ResetNoHalt() { forward<void>(zvjlink::kResetNoHalt); }
char JLINKARM_Halt() { return forward<char>(zvjlink::kHalt); }
signed char JLINKARM_IsHalted() { return forward<signed char>(zvjlink::kIsHalted); }
void JLINKARM_Go() { forward<void>(zvjlink::kGo); }
int JLINKARM_ReadMem(uint32_t addr, uint32_t count, void* dest) {
    return forward<int>(zvjlink::kReadMem, addr, count, dest);
}
int JLINKARM_ReadMemU32(uint32_t addr, uint32_t words, uint32_t* dest, uint8_t* status) {
    return forward<int>(zvjlink::kReadMemU32, addr, words, dest, status);
}
int JLINKARM_WriteMem(uint32_t addr, uint32_t count, const void* src) {
    return forward<int>(zvjlink::kWriteMem, addr, count, src);
}
int JLINKARM_WriteU32(uint32_t addr, uint32_t value) {
    return forward<int>(zvjlink::kWriteU32, addr, value);
}
char JLINKARM_WriteReg(int reg, uint32_t value) {
    return forward<char>(zvjlink::kWriteReg, reg, value);
}
int JLINKARM_GetDeviceFamily() { return forward<int>(zvjlink::kGetDeviceFamily); }
int JLINKARM_SetBP(unsigned index, uint32_t addr) {
    return forward<int>(zvjlink::kSetBP, index, addr);
}
int JLINKARM_ClrBP(unsigned index) { return forward<int>(zvjlink::kClrBP, index); }
void JLINKARM_SetRESET() { forward<void>(zvjlink::kSetRESET); }
void JLINKARM_ClrRESET() { forward<void>(zvjlink::kClrRESET); }
void JLINKARM_SetErrorOutHandler(JLinkErrorOutFn handler) {
    forward<void>(zvjlink::kSetErrorOutHandler, handler);
}
int JLINK_DownloadFile(const char* path, uint32_t addr) {
    return forward<int>(zvjlink::kDownloadFile, path, addr);
}
