/*
 * Serves command-line tools with log set-up, whole-file reading and writing, path comparison and
 * large buffers. Failures come back as a bool, a ReadResult or a null buffer, and the write
 * functions also log theirs through glog. For that reason setupToolLog belongs at the start of a
 * program, and it may run only once, since it initialises glog.
 */
#include "toolsupport.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "hugepages.h"

namespace zv {

void setupToolLog(const char* dirName, const char* programName, int stderrThreshold) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::current_path(ec) / dirName;
    bool haveDir = false;
    if (!ec) {
        if (!fs::exists(dir, ec)) fs::create_directory(dir, ec);
        // This last test decides: a plain file of that name or a failed creation gives false, and
        // the log then goes without files.
        haveDir = fs::is_directory(dir, ec);
    }
    FLAGS_colorlogtostderr = isatty(STDERR_FILENO) == 1;
    FLAGS_logbuflevel = google::GLOG_INFO;
    FLAGS_max_log_size = 100;
    FLAGS_stop_logging_if_full_disk = true;
    FLAGS_stderrthreshold = stderrThreshold;
    if (haveDir) {
        FLAGS_log_dir = dir.string();
    } else {
        std::fprintf(stderr, "cannot create log directory %s; logging to standard error only\n",
                     dir.string().c_str());
    }
    google::InitGoogleLogging(programName);
    if (!haveDir) {
        // An empty destination turns off the file of that severity; otherwise glog would pick a
        // default directory of its own.
        for (int s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s) {
            google::SetLogDestination(s, "");
        }
    }
    // The option parser may end the process with exit(); keep the buffered
    // INFO lines of the log file then too.
    std::atexit([] { google::FlushLogFiles(google::GLOG_INFO); });
}

bool writeWholeFile(const std::string& path, const void* data, size_t length, bool secret) {
    return writeWholeFile(path, std::vector<ByteRange>{{data, length}}, secret);
}

bool writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces, bool secret) {
    switch (writeFileDurably(path, pieces, secret ? FileAccess::kOwnerOnly : FileAccess::kShared)) {
        case WriteStatus::kOk:
            return true;
        case WriteStatus::kCannotOpen:
            LOG(ERROR) << "failed to open file: " << path;
            return false;
        case WriteStatus::kWriteError:
            break;
    }
    // Reached by kWriteError and by a status that matches no case, so nothing but kOk can return
    // true.
    LOG(ERROR) << "failed to write file: " << path;
    return false;
}

constexpr size_t kHugePage = kHugePageSize;

void ImageBufferDeleter::operator()(uint8_t* p) const {
    if (mapped == 0) {
        delete[] p;
    } else if (p != nullptr) {
        munmap(p, mapped);
    }
}

ImageBuffer allocateImageBuffer(size_t length) {
    // Heap memory comes uninitialised while a fresh mapping is zeroed, so callers must not count
    // on zeros.
    if (length < kHugePage) {
        return ImageBuffer(new (std::nothrow) uint8_t[length], ImageBufferDeleter{});
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Keeps the rounding up to a page and the added huge page below from overflowing size_t.
    if (length > SIZE_MAX - kHugePage - page) return ImageBuffer(nullptr, ImageBufferDeleter{});
    const size_t used = (length + page - 1) & ~(page - 1);
    // One huge page more than needed, so that a boundary with used bytes after it lies inside
    // wherever the mapping starts.
    void* raw =
        mmap(nullptr, used + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return ImageBuffer(nullptr, ImageBufferDeleter{});
    // The room before the boundary and after the buffer goes back.
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // With 2 MiB pages a start of 0x7f0000123000 gives 0x7f0000200000, and the 0xdd000 bytes
    // before it are unmapped.
    const uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + used + kHugePage;
    if (end > aligned + used) munmap(reinterpret_cast<void*>(aligned + used), end - aligned - used);
    auto* p = reinterpret_cast<uint8_t*>(aligned);
    adviseHugePages(p, length);
    // The deleter gets the page-rounded size that is still mapped, not the length asked for.
    return ImageBuffer(p, ImageBufferDeleter{used});
}

bool samePath(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    // Finds hard links, whose names differ. It fails when a path does not exist yet, and the
    // comparison by name below then decides.
    if (fs::equivalent(a, b, ea)) return true;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

ReadResult readRegularFile(const std::string& path, size_t maxSize, std::string* out) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadResult::kCannotOpen;
    struct stat st;
    ReadResult result = ReadResult::kOk;
    // Asks the open descriptor rather than the path, so the file checked is the one that is read.
    if (fstat(fd, &st) != 0) {
        result = ReadResult::kCannotOpen;
    } else if (!S_ISREG(st.st_mode) || st.st_size < 0 ||
               static_cast<uint64_t>(st.st_size) > maxSize) {
        result = ReadResult::kRefused;
    }
    std::string bytes;
    // One byte more than its size tells a file that grew since fstat.
    if (result == ReadResult::kOk) bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    // A read may return less than asked, so this goes on to the end of the file or a full buffer.
    // For a size of 10 the buffer has 11 bytes: 10 read is accepted, 11 is refused.
    while (result == ReadResult::kOk && done < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = ReadResult::kCannotOpen;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (result == ReadResult::kOk && done == bytes.size()) result = ReadResult::kRefused;
    if (result == ReadResult::kOk) {
        bytes.resize(done);
        // out changes only on success; after a failure it keeps its old content.
        out->swap(bytes);
    }
    return result;
}

}  // namespace zv
