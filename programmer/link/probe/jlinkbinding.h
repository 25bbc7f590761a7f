#pragma once

// Run-time binding of the probe vendor's library. The programmer is not
// linked against it: the library is found and loaded on first use, every
// entry point is resolved when it loads, and one forwarder per entry point,
// under the library's own name, calls through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The library's record of one probe (264 bytes): serial number u32 at offset
// 0, product name (zero-terminated) at offset 50; the rest is the library's.
struct JLinkEmuInfo {
    static constexpr size_t kSize = 264;
    static constexpr size_t kNameOffset = 50;
    uint8_t raw[kSize];

    uint32_t serialNumber() const;
    // Read within the record even when the library left the name unterminated.
    std::string productName() const;
};
static_assert(sizeof(JLinkEmuInfo) == JLinkEmuInfo::kSize, "probe record layout");

extern "C" {
typedef void (*JLinkErrorOutFn)(const char* text);
}

namespace zvjlink {

// Linux form of the lookup: the file name, the environment variable naming
// the install directory, and the usual install directory.
constexpr const char* kLibraryName = "libjlinkarm.so";
constexpr const char* kInstallDirVariable = "ZV8XXX_JLINK_DIR";
constexpr const char* kDefaultInstallDir = "/opt/SEGGER/JLink";

enum Fn {
    kOpen,
    kClose,
    kIsOpen,
    kExecCommand,
    kTifSelect,
    kSetSpeed,
    kConnect,
    kIsConnected,
    kGetSN,
    kEmuGetList,
    kEmuSelectByUSBSN,
    kReset,
    kResetNoHalt,
    kHalt,
    kIsHalted,
    kGo,
    kReadMem,
    kReadMemU32,
    kWriteMem,
    kWriteU32,
    kWriteReg,
    kGetDeviceFamily,
    kSetBP,
    kClrBP,
    kSetRESET,
    kClrRESET,
    kSetErrorOutHandler,
    kDownloadFile,
    kFnCount
};
extern const char* const kFnNames[kFnCount];

// Composes the library path from a directory or file path P: when the last
// component of P contains a '.', it is dropped (P named a file); otherwise P
// is the directory. The directory gets a leading and a trailing '/'.
std::string composeLibPath(const std::string& p);

// Why the install directory DIR (the variable's value, nullptr when unset)
// is not searched, or nullptr when it is: it must be an absolute path
// shorter than SIZE bytes.
const char* installDirSkipped(const char* dir, size_t size);

// Where one loader looks. The process's loader uses the program file
// (/proc/self/exe), the registered module, $ZV8XXX_JLINK_DIR and the usual
// install directory; tests build loaders with places of their own.
struct Places {
    std::string programFile;
    std::string registeredModule;  // empty: none registered
    bool useEnvironment = true;
    std::string defaultInstallDir = kDefaultInstallDir;
};

class Library {
  public:
    explicit Library(Places places);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // 0 when the library is loaded (now or earlier), 1 when it was not found;
    // with showMessage the failure is logged at ERROR.
    uint8_t load(bool showMessage);
    bool loaded() const { return handle_ != nullptr; }
    // The entry point, loading the library first; nullptr when it is missing.
    void* function(Fn fn);
    const std::string& path() const { return path_; }
    Places& places() { return places_; }
    // One line: every place the last failed search tried, in order, with
    // why a place was skipped or did not load.
    std::string searchHint() const;

  private:
    bool tryLoad(const std::string& libPath);

    Places places_;
    void* handle_ = nullptr;
    void* fns_[kFnCount] = {};
    std::string path_;  // the library loaded, or the last path tried
    std::vector<std::pair<std::string, std::string>> tried_;  // place, note
    bool hinted_ = false;
};

// The process-wide loader behind the forwarders; never reset, never unloaded.
Library& processLibrary();

}  // namespace zvjlink

// The loader's interface in the library's own terms.
void setJLinkModule(const void* addressInModule);
uint8_t loadJLinkLibrary(bool showMessage);
// 0 and the install directory when $ZV8XXX_JLINK_DIR holds an absolute path
// that fits, else -1 (the buffer then holds an empty text).
int readJLinkInstallPath(char* buffer, size_t size);
void* getJLinkFunction(const char* name);

// Forwarders: the library's entry points. Without the library each returns 0
// (or nothing) after the loader has reported it missing.
const char* JLINKARM_Open();
void JLINKARM_Close();
char JLINKARM_IsOpen();
int JLINKARM_ExecCommand(const char* command, char* errorText, int errorSize);
int JLINKARM_TIF_Select(int interface);
void JLINKARM_SetSpeed(uint32_t khz);
int JLINKARM_Connect();
char JLINKARM_IsConnected();
int JLINKARM_GetSN();
int JLINKARM_EMU_GetList(int interfaceMask, JLinkEmuInfo* records, int capacity);
int JLINKARM_EMU_SelectByUSBSN(uint32_t serialNumber);
int JLINKARM_Reset();
void JLINKARM_ResetNoHalt();
char JLINKARM_Halt();
signed char JLINKARM_IsHalted();
void JLINKARM_Go();
int JLINKARM_ReadMem(uint32_t addr, uint32_t count, void* dest);
int JLINKARM_ReadMemU32(uint32_t addr, uint32_t words, uint32_t* dest, uint8_t* status);
int JLINKARM_WriteMem(uint32_t addr, uint32_t count, const void* src);
int JLINKARM_WriteU32(uint32_t addr, uint32_t value);
char JLINKARM_WriteReg(int reg, uint32_t value);
int JLINKARM_GetDeviceFamily();
int JLINKARM_SetBP(unsigned index, uint32_t addr);
int JLINKARM_ClrBP(unsigned index);
void JLINKARM_SetRESET();
void JLINKARM_ClrRESET();
void JLINKARM_SetErrorOutHandler(JLinkErrorOutFn handler);
int JLINK_DownloadFile(const char* path, uint32_t addr);
