// Interface of the programmer's RPC service. Method names, field ids, field
// types and enumeration values are the wire contract with host applications;
// names such as isConnectd and baudate are part of it and must stay as they are.

enum EfuseType {
  smt = 0,
  testmode = 1,
  config = 2
}

enum EfuseArea {
  main = 0,
  backup = 1,
  both = 2
}

enum FlashType {
  internal = 0,
  external = 1
}

enum ExternalFlashType {
  SPI = 1,
  QSPI = 2
}

enum SignalPin {
  PIN0 = 0, PIN1 = 1, PIN2 = 2, PIN3 = 3, PIN4 = 4, PIN5 = 5, PIN6 = 6, PIN7 = 7,
  PIN8 = 8, PIN9 = 9, PIN10 = 10, PIN11 = 11, PIN12 = 12, PIN13 = 13, PIN14 = 14, PIN15 = 15,
  PIN16 = 16, PIN17 = 17, PIN18 = 18, PIN19 = 19, PIN20 = 20, PIN21 = 21, PIN22 = 22, PIN23 = 23,
  PIN24 = 24, PIN25 = 25, PIN26 = 26, PIN27 = 27, PIN28 = 28, PIN29 = 29, PIN30 = 30, PIN31 = 31,
  PIN32 = 32, PIN33 = 33, PIN34 = 34, PIN35 = 35, PIN36 = 36, PIN37 = 37, PIN38 = 38, PIN39 = 39,
  PIN40 = 40, PIN41 = 41, PIN42 = 42, PIN43 = 43, PIN44 = 44, PIN45 = 45, PIN46 = 46, PIN47 = 47
}

enum SignalMux {
  MUX0 = 0, MUX1 = 1, MUX2 = 2, MUX3 = 3, MUX4 = 4, MUX5 = 5, MUX6 = 6, MUX7 = 7, MUX8 = 8,
  MAX = 9
}

enum ConnType {
  SWD = 0,
  UART = 1
}

enum ExternalFlashId {
  ID0 = 0, ID1 = 1, ID2 = 2, ID3 = 3, ID4 = 4, ID5 = 5, ID6 = 6, ID7 = 7,
  MAX = 8
}

struct ConnPara {
  1: string port,
  2: i32 baudate,
  3: i32 parity,
  4: i32 dataBits,
  5: i32 stopBits,
  6: i32 FlowControl,
  7: string Device,
  8: i32 speed,
  9: i64 deviceSN
}

struct ChipInfo {
  1: i32 majorVersion,
  2: i32 minorVersion,
  3: i32 buildNumber,
  4: string gitNumber,
  5: bool success
}

struct ImageInfo {
  1: i32 index,
  2: i32 pattern,
  3: i32 version,
  4: i32 bin_size,
  5: i32 check_sum,
  6: i32 load_addr,
  7: i32 run_addr,
  8: i32 spi_access_mode,
  9: i32 boot_config,
  10: string comments
}

struct ChipImage {
  1: bool securityMode,
  2: list<ImageInfo> images,
  3: bool result
}

struct CommitEvent {
  1: i32 index,
  2: string action,
  3: string path,
  4: string bootinfo,
  5: string imageinfo,
  6: ChipImage chipimg,
  7: bool result
}

struct NVDSInfo {
  1: i32 tagID,
  2: i32 size,
  3: string value,
  4: bool status,
  5: i32 operation,
  6: i32 start_addr,
  7: i32 page_size
}

struct OTPInfo {
  1: i16 operation,
  2: i32 startAddr,
  3: i32 size,
  4: string readValue,
  5: string writeValue,
  6: bool status
}

struct Signal {
  1: i8 type,
  2: SignalPin pin,
  3: SignalMux mux
}

struct ExternalFlash {
  1: ExternalFlashType type,
  2: Signal cs,
  3: Signal clk,
  4: Signal mosi_io0,
  5: Signal miso_io1,
  6: Signal io2,
  7: Signal io3,
  8: ExternalFlashId id
}

service TolvarServices {
  list<string> getUartCom(),
  list<string> getUartandUSBCom(1: ConnPara para, 2: bool flag, 3: i16 num),
  list<i64> getDeviceSN(),
  ChipInfo getInfo(),
  bool connect(1: ConnType type, 2: ConnPara para),
  bool disconnect(1: ConnType type),
  bool isConnectd(),
  bool downloadFirmware(1: string path),
  bool selectFirmwareImg(1: ImageInfo image),
  bool setFirmwareImg(1: ImageInfo image),
  ChipImage getFirmwareImg(),
  list<CommitEvent> commitFirmware(1: list<CommitEvent> events),
  bool downloadEfuse(1: string path, 2: EfuseType efuseType, 3: EfuseArea area),
  binary dumpEfuse(),
  bool writeEfuse(1: i32 offset, 2: i32 size, 3: binary data),
  list<NVDSInfo> nvds(1: list<NVDSInfo> infos),
  bool downloadFlash(1: string path, 2: i32 addr, 3: FlashType flash),
  bool dumpFlash(1: i32 addr, 2: i32 size, 3: FlashType flash, 4: string path),
  bool eraseAllFlash(1: FlashType flash),
  bool erasePageFlash(1: i32 startPage, 2: i32 endPage, 3: FlashType flash),
  bool configExternalFlash(1: ExternalFlash config),
  string getFlashId(1: FlashType flash),
  void setFlashSize(1: i64 startAddr, 2: i32 size, 3: i16 productType),
  void setNVDSStartAddr(1: i32 addr),
  void setNVDSSectors(1: i32 sectors),
  list<OTPInfo> otpOperate(1: list<OTPInfo> infos),
  oneway void quit(),
  string hexFileToBinFile(1: string path),
  string binFileToBinFile(1: string path)
}
