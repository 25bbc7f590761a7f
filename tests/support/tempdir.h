/*
 * Declares the scratch directory and the file helpers that tests use together.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory for one test, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    // Two objects with one path_ would both remove the directory, the first while the other still
    // needs it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Only joins the strings; no file is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readFileText(const std::string& path);
void writeFileText(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
