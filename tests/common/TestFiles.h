// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every test shares, gtest and Qt Test alike: byte buffers, a temporary
// folder and what is in it, whole-file reads and writes, and a byte
// comparison that names the first differing offset. Standard C++ only.

#include "model/Bank.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qortest {

using Bytes = std::vector<std::uint8_t>;

// The whole model is about 300 KB: keep it off the stack.
inline std::unique_ptr<CBankArray> NewBanks() {
    return std::make_unique<CBankArray>();
}

// Root ignores file permissions: tests of them skip.
inline bool IsRoot() {
    return ::geteuid() == 0;
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qor-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_Path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Permission tests may leave entries locked; open them up first.
        ::chmod(m_Path.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_Path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (!it->is_symlink())
                ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Whether anything is at path, a dangling link included.
inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every name in a folder, hidden ones too, so a left-over temporary shows.
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below a folder.
inline std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write test file " + path);
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read test file " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two byte strings first differ, or "" when they are equal.
inline std::string BytesDiffer(const Bytes& actual, const Bytes& expected) {
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "first difference at 0x%zx: 0x%x, expected 0x%x", i,
                          unsigned(actual[i]), unsigned(expected[i]));
            return text;
        }
    return {};
}

} // namespace qortest
