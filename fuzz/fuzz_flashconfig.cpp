// The external flash table (config/flash_id.json): the JSON parse and the table it gives.
#include <QByteArray>
#include <QMap>
#include <cstddef>
#include <cstdint>

#include "configfileoperate.h"
#include "fuzzsupport.h"

// Qt 5.15's JSON parser leaks a little when a key comes twice and its first value is an array
// or object (corpus: finding_qt_duplicate_key_leak). That is Qt's, not the reader's; the
// stacks end in Qt without frame pointers, so only its library can be named.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    kvConfigFileOperate reader;
    QMap<QString, FlashConfigEntry> table;
    table.insert("stale", FlashConfigEntry());
    log.reset();
    if (!reader.parseConfigInfo(table, json)) {
        ZV_FUZZ_CHECK(table.isEmpty());
        ZV_FUZZ_CHECK(log.errors() > 0);
        return 0;
    }
    for (auto it = table.cbegin(); it != table.cend(); ++it) ZV_FUZZ_CHECK(it.key() == it->id);
    return 0;
}
