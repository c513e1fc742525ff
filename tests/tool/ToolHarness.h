#pragma once

// Runs the real qor-tool on real files in a temporary folder, and builds the
// images it works on through the core, which the tool itself links.

#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "framework/File.h"
#include "model/Bank.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tooltest {

using qortest::Bytes;
using qortest::NewBanks;
using qortest::ReadFileBytes;
using qortest::SameBytes;
using qortest::TempDir;
using qortest::WriteFileBytes;

inline const std::string kTool = QOR_TOOL;

struct Result {
    int status = -1;         // exit status, or -1 when killed
    int signal = 0;          // the signal that ended it
    long maxResidentKiB = 0; // the peak memory of the tool (and what it ran under)
    std::string out, err;
};

struct RunOptions {
    long long fileSizeLimit = -1; // RLIMIT_FSIZE for the tool
    bool ignoreFileSizeSignal = false;
    std::string stdoutPath;          // instead of capturing it
    std::vector<std::string> prefix; // a command the tool runs under (strace ...)
};

// Runs the tool (under prefix when given) when prefix is empty) and collects its output.
inline Result Tool(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv = options.prefix;
    argv.push_back(kTool);
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.stdoutPath.empty()) {
            int fd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (options.ignoreFileSizeSignal)
            std::signal(SIGXFSZ, SIG_IGN);
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (RetryOnSignal([&] { return ::poll(fds, 2, -1); }) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.maxResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

inline bool IsRoot() {
    return ::geteuid() == 0;
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

inline std::unique_ptr<CBankArray> LoadBanks(const std::string& path) {
    auto banks = NewBanks();
    LoadImageFile(path, *banks);
    return banks;
}

// Names of 1 to 16 printable Latin-1 bytes (drums 1 to 13) and random blocks.
inline void FillRandom(CBankArray& banks, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255);
    auto name = [&](int width) {
        std::uniform_int_distribution<int> length(1, width);
        CString s(static_cast<std::size_t>(length(rng)), ' ');
        for (char& c : s) {
            int v;
            do
                v = any(rng);
            while (v < 0x20 || (v >= 0x7F && v < 0xA0));
            c = static_cast<char>(v);
        }
        return s;
    };
    auto fill = [&](auto& block) {
        for (auto& b : block)
            b = static_cast<unsigned char>(any(rng));
    };
    for (CBank& bank : banks) {
        for (CGroup& group : bank.m_Groups) {
            group.m_Name = name(16);
            for (CSound& sound : group.m_Sounds) {
                sound.m_Name = name(16);
                fill(sound.m_SoundData);
            }
        }
        for (CKit& kit : bank.m_Kits) {
            kit.m_Name = name(16);
            fill(kit.m_KitData);
            for (CDrum& drum : kit.m_Drums) {
                drum.m_Name = name(13);
                fill(drum.m_DrumData);
            }
        }
    }
}

// The bytes of an image of these banks, extended to size with random bytes
// outside the layout when size is larger than the layout.
inline Bytes ImageBytes(const CBankArray& banks, std::size_t size = RamLayout::kImageMinSize,
                        std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    Bytes existing(size);
    for (auto& b : existing)
        b = static_cast<std::uint8_t>(rng());
    return ComposeImage(std::move(existing), banks);
}

inline std::string RandomImage(const TempDir& dir, const std::string& name, std::uint32_t seed,
                               std::size_t size = RamLayout::kImageMinSize) {
    auto banks = NewBanks();
    FillRandom(*banks, seed);
    const std::string path = dir / name;
    WriteFileBytes(path, ImageBytes(*banks, size, seed));
    return path;
}

// Byte n as U+00nn in UTF-8.
inline std::string Utf8(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One line on stderr, "qor-tool: ..." holding every given part.
inline ::testing::AssertionResult OneLineError(const Result& r,
                                               const std::vector<std::string>& parts) {
    if (r.err.rfind("qor-tool: ", 0) != 0 || r.err.empty() || r.err.back() != '\n' ||
        r.err.find('\n') != r.err.size() - 1)
        return ::testing::AssertionFailure() << "not one qor-tool line: [" << r.err << "]";
    for (const std::string& part : parts)
        if (r.err.find(part) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << part << "\" in: " << r.err;
    return ::testing::AssertionSuccess();
}

// Every item address in file order, spelt out independently of the tool.
inline std::vector<std::string> FileOrder() {
    std::vector<std::string> items;
    for (int n = 0; n < 4; ++n) {
        const std::string bank = "U" + std::to_string(n / 2 + 1);
        const int h = n % 2;
        for (int i = 0; i < 8; ++i)
            items.push_back(bank + ".G" + std::to_string(8 * h + i + 1));
        for (int i = 0; i < 8; ++i)
            for (int s = 0; s < 8; ++s)
                items.push_back(bank + ".G" + std::to_string(8 * h + i + 1) + ".S" +
                                std::to_string(s + 1));
        items.push_back(bank + ".K" + std::to_string(h + 1));
        for (int d = 0; d < 128; ++d)
            items.push_back(bank + ".K" + std::to_string(h + 1) + ".D" + std::to_string(d + 1));
    }
    return items;
}

// The model's name for an address of FileOrder().
inline CString& NameOf(CBankArray& banks, const std::string& item) {
    int b = 0, major = 0, minor = 0;
    char kind = 0, sub = 0;
    std::sscanf(item.c_str(), "U%d.%c%d.%c%d", &b, &kind, &major, &sub, &minor);
    CBank& bank = banks[b - 1];
    if (kind == 'G')
        return sub ? bank.m_Groups[major - 1].m_Sounds[minor - 1].m_Name
                   : bank.m_Groups[major - 1].m_Name;
    return sub ? bank.m_Kits[major - 1].m_Drums[minor - 1].m_Name : bank.m_Kits[major - 1].m_Name;
}

// A strict RFC 4180 reader: records of fields, each record ended by CRLF.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            std::string field;
            if (text[i] == '"') {
                for (++i;; ++i) {
                    if (i >= text.size())
                        throw std::runtime_error("open quote");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                    if (text[i] == '"' || text[i] == '\n')
                        throw std::runtime_error("bare quote or line feed");
                    field += text[i++];
                }
            }
            record.push_back(field);
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (text.compare(i, 2, "\r\n") != 0)
                throw std::runtime_error("record not ended by CRLF at " + std::to_string(i));
            i += 2;
            break;
        }
        records.push_back(record);
    }
    return records;
}

} // namespace tooltest
