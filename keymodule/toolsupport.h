#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Log set-up of the two provisioning tools: log files in <cwd>/<dirName>
// (one level, created when missing), messages from stderrThreshold up also
// on standard error, INFO buffered, 100 MB files, no logging on a full disk.
// Without a usable directory the tool logs to standard error only.
void setupToolLog(const char* dirName, const char* programName, int stderrThreshold);

// Writes the whole file or nothing: the bytes go to a temporary file beside
// path, which is renamed over path once every byte is written and the file
// is closed. Secret files are created with mode 0600, others with the usual
// umask. On failure logs "failed to open file: " or "failed to write file: "
// with the path, leaves no temporary behind and returns false.
bool writeWholeFile(const std::string& path, const void* data, size_t length, bool secret);

// The same for a file made of several pieces, written one after the other
// straight from where they lie (no copy joins them).
struct ByteRange {
    const void* data;
    size_t length;
};
bool writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces, bool secret);

}  // namespace zv
