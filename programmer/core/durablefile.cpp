#include "durablefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace zv {

namespace {

// Names tried for the temporary before giving up; each try fails only when
// another file already holds that name.
constexpr int kNameAttempts = 100;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t modeOf(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0666; }

// "<path>.tmp" and six random letters or digits.
std::string candidateName(const std::string& path) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string name = path + ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(gen)];
    return name;
}

// 0, or the errno of a failed sync. A file system that cannot sync a folder
// (EINVAL) has nothing more to make durable.
int syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
    ::close(fd);
    return err;
}

}  // namespace

DurableFile::DurableFile(std::string path, FileAccess access)
    : path_(std::move(path)), dir_(folderOf(path_)), access_(access) {}

DurableFile::~DurableFile() { abandon(); }

bool DurableFile::fail() {
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool DurableFile::open() {
    abandon();
    error_ = 0;
    // A link under the path is replaced like a file, whatever it leads to.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return fail();
    }
    const mode_t mode = modeOf(access_);
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
    // File systems without unnamed files answer so; anything else is final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = candidateName(path_);
        fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            tempName_ = name;
            return true;
        }
        if (errno != EEXIST) return fail();
    }
    return fail();
}

bool DurableFile::write(const void* data, size_t length) {
    if (fd_ < 0 || error_ != 0) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return fail();
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

// The unnamed file gets a temporary name beside the path, from which the
// rename moves it in one step (a link cannot replace a file).
bool DurableFile::giveName() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = candidateName(path_);
        int r = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        // Linking by descriptor alone needs a privilege; through /proc it does not.
        if (r != 0 && errno != EEXIST) {
            r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (r == 0) {
            tempName_ = name;
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) return fail();
    }
    return fail();
}

WriteStatus DurableFile::commit() {
    if (fd_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return WriteStatus::kCannotOpen;
    }
    if (error_ == 0 && ::fdatasync(fd_) != 0) fail();
    if (error_ == 0 && unnamed_) giveName();
    if (::close(fd_) != 0 && error_ == 0) fail();
    fd_ = -1;
    unnamed_ = false;
    if (error_ == 0 && std::rename(tempName_.c_str(), path_.c_str()) != 0) fail();
    if (error_ != 0) {
        if (!tempName_.empty()) ::unlink(tempName_.c_str());
        tempName_.clear();
        return WriteStatus::kWriteError;
    }
    tempName_.clear();
    if (const int err = syncFolder(dir_)) {
        error_ = err;
        return WriteStatus::kWriteError;
    }
    return WriteStatus::kOk;
}

void DurableFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (!tempName_.empty()) ::unlink(tempName_.c_str());
    tempName_.clear();
}

WriteStatus writeFileDurably(const std::string& path, const void* data, size_t length,
                             FileAccess access) {
    return writeFileDurably(path, std::vector<ByteRange>{{data, length}}, access);
}

WriteStatus writeFileDurably(const std::string& path, const std::vector<ByteRange>& pieces,
                             FileAccess access) {
    DurableFile file(path, access);
    if (!file.open()) {
        errno = file.error();
        return WriteStatus::kCannotOpen;
    }
    for (const ByteRange& piece : pieces) {
        if (!file.write(piece.data, piece.length)) break;
    }
    const WriteStatus status = file.commit();
    errno = file.error();
    return status;
}

}  // namespace zv
