#pragma once

// The folders whose files a client of the service must not replace: the
// programmer's own (its binary, the DFU images, the probe library, config/)
// and its log folder. A client names output paths; a path into one of these,
// or a link that leads there, would overwrite the programmer itself.
#include <filesystem>
#include <string>
#include <vector>

namespace zvrpc {

// The places a write to path may land: the path made absolute with its
// folders taken through their links, then, while that names a link, each
// place along the chain, to its end (a file not there yet too). Whether a
// writer replaces the link or what it leads to, it lands in one of them.
std::vector<std::filesystem::path> writtenPlaces(const std::string& path);

class ProtectedFolders {
  public:
    struct Folder {
        std::string what;  // "the programmer's folder", say
        std::string path;
    };

    // Each folder is taken through its links; empty paths are left out.
    explicit ProtectedFolders(const std::vector<Folder>& folders);
    // This process's own: the program's folder and its log folder.
    static ProtectedFolders ofThisProgram();

    // The folder a write to path may land in (writtenPlaces): "<what>
    // <folder>"; empty when in none of them.
    std::string holding(const std::string& path) const;

  private:
    std::vector<Folder> folders_;  // path: resolved
};

}  // namespace zvrpc
