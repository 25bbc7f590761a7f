// Preloaded into a program under test (LD_PRELOAD), in front of the C
// library's fsync and fdatasync: it notes every sync, and can end the program
// at the moment its output's bytes are written but not yet in place.
//
//   ZV_SYNC_TRACE=<file>     one line per sync: "file <path>" or "dir <path>"
//   ZV_SYNC_FAULT_DIR=<dir>  the folder whose files the fault aims at
//   ZV_SYNC_FAULT_AT=<n>     the nth sync of a regular file right in that folder
//                            (default 1)
//   ZV_SYNC_FAULT=kill|fail  kill the program there (SIGKILL), or fail that
//                            sync with EIO (default kill)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int regularSyncs = 0;

void traceSync(const char* kind, const char* target) {
    const char* trace = std::getenv("ZV_SYNC_TRACE");
    if (trace == nullptr) return;
    char line[PATH_MAX + 16];
    const int n = std::snprintf(line, sizeof line, "%s %s\n", kind, target);
    const int fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0 && write(fd, line, size_t(n)) < 0) {
        // A trace that cannot be written shows as a missing line.
    }
    close(fd);
}

// 0 to go on with the sync, -1 to fail it; the kill does not return.
int beforeSync(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    traceSync(S_ISDIR(st.st_mode) ? "dir" : "file", target);

    const char* dir = std::getenv("ZV_SYNC_FAULT_DIR");
    if (dir == nullptr || !S_ISREG(st.st_mode)) return 0;
    const size_t len = std::strlen(dir);
    // Only the folder's own files (a file without a name shows as "#<inode> (deleted)").
    if (std::strncmp(target, dir, len) != 0 || target[len] != '/' ||
        std::strchr(target + len + 1, '/')) {
        return 0;
    }
    const char* at = std::getenv("ZV_SYNC_FAULT_AT");
    if (++regularSyncs != (at != nullptr ? std::atoi(at) : 1)) return 0;
    const char* how = std::getenv("ZV_SYNC_FAULT");
    if (how != nullptr && std::strcmp(how, "fail") == 0) {
        errno = EIO;
        return -1;
    }
    std::raise(SIGKILL);
    return -1;
}

using SyncCall = int (*)(int);

}  // namespace

extern "C" int fsync(int fd) {
    if (beforeSync(fd) != 0) return -1;
    return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fsync"))(fd);
}

extern "C" int fdatasync(int fd) {
    if (beforeSync(fd) != 0) return -1;
    return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fdatasync"))(fd);
}
