#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Writing an output file so that a reader, a crash or a power loss never finds
// it half written: the bytes go to a file in the output's own folder that has
// no name yet, are synced to the disk, and only then take the output's name by
// a rename, which replaces the old file in one step; last the folder is synced
// so that the new name itself survives a power loss. Until the rename the old
// file stays as it was, and a writer that fails or is killed before it leaves
// nothing behind (a file without a name is freed by the system). Where the
// file system cannot make a file without a name, the bytes go to
// "<path>.tmpXXXXXX" instead, which a failure removes.
namespace zv {

// A stretch of bytes; several are written one after the other, straight from
// where they lie.
struct ByteRange {
    const void* data;
    size_t length;
};

// kShared: 0666 less the umask; kOwnerOnly: 0600, for keys and secrets.
enum class FileAccess { kShared, kOwnerOnly };

// kCannotOpen: no file could be made in the folder (it is missing, not
// writable, or path names a folder); kWriteError: a later step failed. errno
// tells the cause in both cases.
enum class WriteStatus { kOk, kCannotOpen, kWriteError };

WriteStatus writeFileDurably(const std::string& path, const void* data, size_t length,
                             FileAccess access = FileAccess::kShared);
WriteStatus writeFileDurably(const std::string& path, const std::vector<ByteRange>& pieces,
                             FileAccess access = FileAccess::kShared);

// The same for bytes that arrive over time: open, write as often as needed,
// commit. A file that is not committed is abandoned when the object goes.
class DurableFile {
  public:
    explicit DurableFile(std::string path, FileAccess access = FileAccess::kShared);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    bool open();
    // False once any write has failed; later writes do nothing.
    bool write(const void* data, size_t length);
    // Sync, rename over the path, sync the folder. After kOk the file is in
    // place; after a failure before the rename the old file is untouched. A
    // failed folder sync is reported as kWriteError with the new file in place.
    WriteStatus commit();
    // Drops what was written; the path keeps its old file.
    void abandon();
    // errno of the first failure, 0 while none.
    int error() const { return error_; }

  private:
    bool fail();
    bool giveName();

    std::string path_;
    std::string dir_;
    std::string tempName_;  // empty while the file has no name
    FileAccess access_;
    int fd_ = -1;
    bool unnamed_ = false;
    int error_ = 0;
};

}  // namespace zv
