#include "outputguard.h"

#include <QCoreApplication>
#include <QString>
#include <iterator>
#include <system_error>

#include "logsetup.h"

namespace zvrpc {

namespace fs = std::filesystem;

namespace {

// As the system resolves names (its own limit on links in one lookup).
constexpr int kMaxLinkHops = 40;

bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator gives an empty last part that names nothing.
        if (f->empty() && std::next(f) == folder.end()) break;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> writtenPlaces(const std::string& path) {
    std::vector<fs::path> places;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
        p = (ec ? p.parent_path().lexically_normal() : folder) / p.filename();
        places.push_back(p.lexically_normal());
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return places;
}

ProtectedFolders::ProtectedFolders(const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
        if (folder.path.empty()) continue;
        std::error_code ec;
        const fs::path absolute = fs::absolute(folder.path, ec);
        if (ec) continue;
        const fs::path resolved = fs::weakly_canonical(absolute, ec);
        folders_.push_back({folder.what, (ec ? absolute.lexically_normal() : resolved).string()});
    }
}

ProtectedFolders ProtectedFolders::ofThisProgram() {
    std::vector<Folder> folders;
    if (QCoreApplication::instance() != nullptr) {
        folders.push_back(
            {"the programmer's folder", QCoreApplication::applicationDirPath().toStdString()});
    }
    folders.push_back({"the programmer's log folder", zv::logDirectory()});
    return ProtectedFolders(folders);
}

std::string ProtectedFolders::holding(const std::string& path) const {
    for (const fs::path& place : writtenPlaces(path)) {
        for (const Folder& folder : folders_) {
            if (within(place, folder.path)) return folder.what + " " + folder.path;
        }
    }
    return std::string();
}

}  // namespace zvrpc
