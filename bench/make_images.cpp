// SPDX-License-Identifier: GPL-3.0-or-later
// Writes an archive of images for the benchmarks: every parameter byte
// random, as real sounds and drums are, every name random (3 up to the field's
// width, zero after it), the four block headers in place, and one rare name
// in a single image, so a search has exactly one hit.
//
//   make_images FOLDER COUNT RARE     RARE: at most 11 bytes, none of them
//                                     'P', 'Q', 'Z' in any case
#include "document/core/RamImage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace RamLayout;

namespace {

// No 'P', 'Q' or 'Z', so only the placed name can match the rare one.
constexpr char kLetters[] = "abcdefghijklmnorstuvwxy ABCDEFGHIJKLMNORSTUVWXY 0123456789-";

void Name(std::uint8_t* field, std::size_t width, std::mt19937_64& rng) {
    const std::size_t length = 3 + rng() % (width - 2);
    for (std::size_t i = 0; i < width; ++i)
        field[i] = i < length ? static_cast<std::uint8_t>(kLetters[rng() % (sizeof kLetters - 1)]) : 0;
    if (field[0] == ' ')
        field[0] = 'x';
    if (field[length - 1] == ' ')
        field[length - 1] = 'x';
}

std::vector<std::uint8_t> Image(std::size_t index, const std::string* rare) {
    std::mt19937_64 rng(20240607 + index);
    std::vector<std::uint8_t> bytes(kImageFullSize);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = rng();
        std::memcpy(&bytes[i], &word, 8);
    }
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        std::uint8_t* block = &bytes[n * kBlockSize];
        std::memcpy(block, kBlockHeaders[n].data(), kHeaderSize);
        for (std::size_t g = 0; g < kGroupsPerBlock; ++g)
            Name(block + kGroupNamesOffset + g * kNameWidth, kNameWidth, rng);
        for (std::size_t s = 0; s < kGroupsPerBlock * CGroup::kSoundCount; ++s)
            Name(block + kSoundsOffset + s * kSoundRecordSize, kNameWidth, rng);
        Name(block + kKitNameOffset, kNameWidth, rng);
        for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
            Name(block + kDrumsOffset + d * kDrumRecordSize, kDrumNameWidth, rng);
    }
    if (rare) {
        // A sound name in the last block: "Soft " and the rare word.
        const std::string name = "Soft " + *rare;
        std::uint8_t* field = &bytes[3 * kBlockSize + kSoundsOffset + 19 * kSoundRecordSize];
        std::memset(field, 0, kNameWidth);
        std::memcpy(field, name.data(), std::min(name.size(), kNameWidth));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strlen(argv[3]) > 11) {
        std::fprintf(stderr, "usage: make_images FOLDER COUNT RARE\n");
        return 2;
    }
    const std::string folder = argv[1], rare = argv[3];
    const std::size_t count = std::stoul(argv[2]), rareAt = count * 5 / 8;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            char name[32];
            std::snprintf(name, sizeof name, "/%05zu.kx", i);
            const std::string path = folder + name;
            const std::vector<std::uint8_t> bytes = Image(i, i == rareAt ? &rare : nullptr);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
                ::close(fd) != 0) {
                std::perror(path.c_str());
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    return failed ? 2 : 0;
}
