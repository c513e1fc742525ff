// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs the real qor-tool on real files in a temporary folder, and builds the
// images it works on through the core, which the tool itself links.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "framework/core/File.h"
#include "model/Bank.h"
#include "tests/common/GTestChecks.h"
#include "tests/common/TestBanks.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestProcess.h"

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
using qortest::ImageBytes;
using qortest::IsRoot;
using qortest::NewBanks;
using qortest::ReadFileBytes;
using qortest::SameBytes;
using qortest::TempDir;
using qortest::WriteFileBytes;

inline const std::string kTool = QOR_TOOL;

using qortest::Result;
using qortest::RunOptions;

// Runs the tool (under options.prefix when given) and collects its output.
inline Result Tool(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return qortest::Run(argv, options);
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
    qortest::FillRandom(banks, seed, qortest::Names::Printable);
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

// A name as every text output shows it, spelt out independently of the tool:
// a control character (C0, DEL, C1) as \xNN, a backslash as \\, the rest as
// UTF-8.
inline std::string Shown(const std::string& latin1) {
    std::string out;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        out += byte < 0x20 || (byte >= 0x7F && byte < 0xA0) ? escape
               : c == '\\'                                  ? "\\\\"
                                                            : Utf8(std::string(1, c));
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
