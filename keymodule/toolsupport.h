#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "durablefile.h"

namespace zv {

// Log set-up of the two provisioning tools: log files in <cwd>/<dirName>
// (one level, created when missing), messages from stderrThreshold up also
// on standard error, INFO buffered, 100 MB files, no logging on a full disk.
// Without a usable directory the tool logs to standard error only.
void setupToolLog(const char* dirName, const char* programName, int stderrThreshold);

// Writes the whole file durably or leaves the old one (zv::writeFileDurably).
// Secret files are created with mode 0600, others with the usual umask. On
// failure logs "failed to open file: " or "failed to write file: " with the
// path, leaves no temporary behind and returns false.
bool writeWholeFile(const std::string& path, const void* data, size_t length, bool secret);

// The same for a file made of several pieces, written one after the other
// straight from where they lie (no copy joins them).
bool writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces, bool secret);

// True when the two paths name the same file: the same canonical path
// (links resolved; for a path that does not exist yet, its existing
// directory resolved and the rest taken as written), or, for two existing
// paths, the same file through different names.
bool samePath(const std::string& a, const std::string& b);

// Frees what allocateImageBuffer gave: a mapping of its own (mapped bytes),
// or heap memory (mapped 0).
struct ImageBufferDeleter {
    size_t mapped;
    void operator()(uint8_t* p) const;
};
using ImageBuffer = std::unique_ptr<uint8_t[], ImageBufferDeleter>;

// Room for an image or what is made of it; null when there is no memory.
// A fresh buffer costs a page fault for every page that is first touched,
// which for a whole image in 4 KiB pages is more than reading it. From 2 MiB
// up the buffer is mapped on its own at a 2 MiB boundary and its whole 2 MiB
// stretches are marked for 2 MiB pages (a hint that the system may ignore);
// a part-filled last stretch keeps small pages, so no more is resident than
// is used. Smaller buffers come from the heap.
ImageBuffer allocateImageBuffer(size_t length);


// The product JSON files are far below this.
constexpr size_t kMaxJsonFileSize = 1024 * 1024;

enum class ReadResult { kOk, kCannotOpen, kRefused };
// Reads a regular file of at most maxSize bytes whole. Anything else (a
// FIFO, a device, a directory, a larger file) is refused before a byte is
// read; opening never blocks.
ReadResult readRegularFile(const std::string& path, size_t maxSize, std::string* out);

}  // namespace zv
