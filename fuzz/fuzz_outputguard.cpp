// The RPC service's guard of the programmer's own folders: a path that it lets through is
// one whose write, as dumpFlash makes it (through QSaveFile), leaves the programmer's folder
// and the log folder as they were, whatever links lie on the way. The paths are made of parts
// that the input picks, in a fixed tree with links between a programmer's folder, a log
// folder and a free one; the tree lies three folders deep in a directory of its own, and a
// path climbs at most three times, so no write leaves that directory.
//
// Input: each byte picks one part of a path relative to the tree (the byte modulo the number
// of parts); at most 12 parts.
#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "fuzzsupport.h"
#include "outputguard.h"

namespace {

namespace fs = std::filesystem;

const char* const kParts[] = {"prog",    "logs",     "out",     "..",       ".",         "cfg",
                              "console", "app.INFO", "to_prog", "chain1",   "progdir",   "outlink",
                              "loop1",   "new.bin",  "x",       "dir2prog", "app.INFO.1"};
constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];
constexpr size_t kMaxParts = 12;
constexpr int kMaxClimbs = 3;

// What a write could change in a folder: every entry below it, as lstat sees it.
using Entry = std::tuple<int, ino_t, off_t, long, long, std::string>;
std::map<std::string, Entry> snapshot(const fs::path& top) {
    std::map<std::string, Entry> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string target;
        if (S_ISLNK(st.st_mode)) target = fs::read_symlink(it->path(), ec).string();
        entries[it->path().string()] = Entry(int(st.st_mode), st.st_ino, st.st_size,
                                             long(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, target);
    }
    return entries;
}

struct Tree {
    fs::path base;  // the directory of its own
    fs::path root;  // the tree, three folders below it
    fs::path prog, logs;
    zvrpc::ProtectedFolders* folders = nullptr;

    Tree() {
        char name[] = "/tmp/zvfuzz-guard-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        base = name;
        root = base / "a" / "b" / "c";
        prog = root / "prog";
        logs = root / "logs";
        fs::create_directories(prog / "cfg");
        fs::create_directories(logs);
        fs::create_directories(root / "out");
        for (const char* file : {"prog/console", "prog/cfg/flash_id.json", "logs/app.INFO.1"}) {
            QSaveFile f(QString::fromStdString((root / file).string()));
            if (!f.open(QIODevice::WriteOnly) || f.write("x", 1) != 1 || !f.commit()) std::abort();
        }
        const auto link = [&](const char* to, const char* at) {
            fs::create_symlink(to, root / at);
        };
        link("app.INFO.1", "logs/app.INFO");
        link("../prog/console", "out/to_prog");
        link("chain2", "out/chain1");
        link("../prog/new.bin", "out/chain2");
        link("../prog", "out/progdir");
        link("../out/target.bin", "prog/outlink");
        link("loop2", "out/loop1");
        link("loop1", "out/loop2");
        link("../out/../prog/cfg", "out/dir2prog");  // a target that climbs on its way
        folders = new zvrpc::ProtectedFolders(
            {{"the programmer's folder", prog.string()}, {"the log folder", logs.string()}});
        std::atexit([] { remove(); });
    }

    static void remove();
};

Tree& tree() {
    static Tree* t = new Tree;
    return *t;
}

void Tree::remove() {
    std::error_code ec;
    fs::remove_all(tree().base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    Tree& t = tree();
    fs::path path = t.root;
    int climbs = 0;
    for (size_t i = 0; i < size && i < kMaxParts; ++i) {
        const std::string part = kParts[data[i] % kPartCount];
        if (part == ".." && ++climbs > kMaxClimbs) continue;
        path /= part;
    }
    const auto before = std::make_pair(snapshot(t.prog), snapshot(t.logs));
    if (!t.folders->holding(path.string()).empty()) return 0;
    QSaveFile file(QString::fromStdString(path.string()));
    if (file.open(QIODevice::WriteOnly) && file.write("dump", 4) == 4) file.commit();
    ZV_FUZZ_CHECK(std::make_pair(snapshot(t.prog), snapshot(t.logs)) == before);
    return 0;
}
