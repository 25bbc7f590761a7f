#pragma once

// The NVDS requests over any link, and the batch of an NVDS request list
// with an optional per-record hook (the probe's data-key fetch). Both links
// send them through their own frame exchange.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "TolvarServices_types.h"
#include "connection.h"

// The largest NVDS record value, and the size of the record buffer.
constexpr size_t kNvdsRecordSize = 1024;

// A write record that does not fit the record buffer is refused (status
// false) before anything is sent.
int nvdsBatch(Connection& link, std::vector<NVDSInfo>& results,
              const std::vector<NVDSInfo>& requests, const std::function<bool()>& beforeRecord);
int nvdsConfig(Connection& link, uint32_t startAddr, uint16_t size);
int nvdsWrite(Connection& link, uint16_t tag, uint16_t length, const uint8_t* data);
int nvdsRead(Connection& link, uint16_t tag, uint16_t* length, uint8_t* dest);
int nvdsErase(Connection& link, uint16_t tag);
