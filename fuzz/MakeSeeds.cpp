// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzer's seed images into a folder: complete images with varied
// names and blocks, a full 4 x 64 KiB one, truncated ones and garbage.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "tests/common/TestBanks.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using qortest::Bytes;
using qortest::RandomBytes;

// Composes the seed images in memory, derives the truncated ones by cutting the complete image,
// then writes each through Save into the folder given on the command line. The exit code is 2 for
// a wrong argument count, 1 when Save reported a failure and 0 otherwise. A failed open leaves the
// stream in a failed state, so the single test after the write covers that too.
bool Save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::fprintf(stderr, "qor_fuzz_seeds: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    auto banks = qortest::NewBanks();
    qortest::FillRandom(*banks, 20261222);

    const Bytes complete = ComposeImage({}, *banks);
    const Bytes full = ComposeImage(RandomBytes(RamLayout::kImageFullSize, 1), *banks);
    // The temporary bank array lives until the end of this statement, so it outlasts the
    // ComposeImage call.
    const Bytes empty = ComposeImage({}, *std::make_unique<CBankArray>());
    const std::pair<const char*, Bytes> seeds[] = {
        {"complete.kx", complete},
        {"full.kx", full},
        {"empty-model.kx", empty},
        {"longer.kx", ComposeImage(RandomBytes(280000, 2), *banks)},
        {"garbage.kx", RandomBytes(RamLayout::kImageFullSize, 3)},
        {"short-100.kx", Bytes(complete.begin(), complete.begin() + 100)},
        {"short-block.kx", Bytes(complete.begin(), complete.begin() + 0x10000)},
        {"short-by-one.kx", Bytes(complete.begin(), complete.end() - 1)},
        {"empty-file.kx", Bytes()},
    };
    bool ok = true;
    // Save stands before ok, so one failure does not stop the later seeds from being written.
    for (const auto& [name, bytes] : seeds)
        ok = Save(dir + "/" + name, bytes) && ok;
    return ok ? 0 : 1;
}
