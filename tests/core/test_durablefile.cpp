#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "durablefile.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Runs body in a child process: its exit code, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

class DurableFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        target = tmp.file("out.bin");
        writeFileText(target, old);
        before = listing(tmp.path());
    }

    // The old file whole under its name, and nothing else new in the folder.
    void expectUntouched() {
        EXPECT_EQ(readFileText(target), old);
        EXPECT_EQ(listing(tmp.path()), before);
    }

    TempDir tmp;
    std::string target;
    const std::string old = "the old output, whole";
    std::set<std::string> before;
    // Larger than one write call of a pipe or a page, so that a failure can
    // fall in the middle.
    const std::string big = std::string(3 << 20, 'n');
};

TEST_F(DurableFileTest, ReplacesTheOldFileWithTheWholeNewOne) {
    const std::string a = "first piece,", b = " second piece";
    ASSERT_EQ(zv::writeFileDurably(target, {{a.data(), a.size()}, {b.data(), b.size()}}),
              zv::WriteStatus::kOk);
    EXPECT_EQ(readFileText(target), a + b);
    EXPECT_EQ(listing(tmp.path()), before);

    // A new name in a folder given relatively; an empty file is a file too.
    const std::string cwd = fs::current_path().string();
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(zv::writeFileDurably("empty.bin", "", 0), zv::WriteStatus::kOk);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(fileExists(tmp.file("empty.bin")));
    EXPECT_EQ(readFileText(tmp.file("empty.bin")), "");
}

TEST_F(DurableFileTest, SecretFilesAreTheOwnersAloneOthersFollowTheUmask) {
    const mode_t mask = umask(022);
    const std::string key = tmp.file("sign.key"), text = tmp.file("hash.txt");
    EXPECT_EQ(zv::writeFileDurably(key, "k", 1, zv::FileAccess::kOwnerOnly), zv::WriteStatus::kOk);
    EXPECT_EQ(zv::writeFileDurably(text, "t", 1), zv::WriteStatus::kOk);
    umask(mask);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(text), 0644u);
}

TEST_F(DurableFileTest, StreamedBytesAppearOnlyOnCommit) {
    zv::DurableFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(big.data(), big.size()));
    expectUntouched();
    ASSERT_EQ(file.commit(), zv::WriteStatus::kOk);
    EXPECT_EQ(readFileText(target), big);

    zv::DurableFile dropped(target);
    ASSERT_TRUE(dropped.open());
    ASSERT_TRUE(dropped.write("x", 1));
    dropped.abandon();
    EXPECT_EQ(readFileText(target), big);
    {
        zv::DurableFile forgotten(target);
        ASSERT_TRUE(forgotten.open());
        ASSERT_TRUE(forgotten.write("y", 1));
    }
    EXPECT_EQ(readFileText(target), big);
    EXPECT_EQ(listing(tmp.path()), before);
}

TEST_F(DurableFileTest, AnOutputThatCannotBeMadeLeavesEverythingAsItWas) {
    fs::create_directory(tmp.file("folder"));
    before = listing(tmp.path());
    // path, status
    const struct {
        std::string path;
        zv::WriteStatus status;
    } cases[] = {
        {tmp.file("missing/out.bin"), zv::WriteStatus::kCannotOpen},
        {tmp.file("folder"), zv::WriteStatus::kCannotOpen},
        {tmp.file("out.bin/inside"), zv::WriteStatus::kCannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zv::writeFileDurably(c.path, big.data(), big.size()), c.status);
        expectUntouched();
        EXPECT_TRUE(fs::is_directory(tmp.file("folder")));
        EXPECT_TRUE(fs::is_empty(tmp.file("folder")));
    }
}

// The file system refuses the bytes part way (here: a file size limit, as a
// full disk would): the write fails, the old file stays whole, and no
// temporary is left beside it.
TEST_F(DurableFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
    const int code = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        const zv::WriteStatus s = zv::writeFileDurably(target, big.data(), big.size());
        return s == zv::WriteStatus::kWriteError && errno == EFBIG ? 0 : 91;
    });
    EXPECT_EQ(code, 0);
    expectUntouched();
}

// A writer killed after its bytes are written and before the rename.
TEST_F(DurableFileTest, AWriterKilledBeforeTheRenameLeavesTheOldFileWholeAndNoTemporary) {
    const int code = inChild([&] {
        zv::DurableFile file(target);
        if (!file.open() || !file.write(big.data(), big.size())) return 90;
        raise(SIGKILL);
        return 91;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    expectUntouched();
}

}  // namespace
