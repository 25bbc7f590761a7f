// The external flash table (config/flash_id.json): the JSON parse and the table it gives.
#include <QByteArray>
#include <QMap>
#include <cstddef>
#include <cstdint>

#include "configfileoperate.h"
#include "fuzzsupport.h"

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
