// Writes the fuzzer's seed images into a folder: complete images with varied
// names and blocks, a full 4 x 64 KiB one, truncated ones and garbage.

#include "document/ImageFile.h"
#include "document/RamImage.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

void Fill(CBankArray& banks, std::mt19937& rng) {
    std::uniform_int_distribution<int> length(0, 20);
    std::uniform_int_distribution<int> letter(0x20, 0xFF);
    std::uniform_int_distribution<int> byte(0, 255);
    auto name = [&] {
        CString s(static_cast<std::size_t>(length(rng)), ' ');
        for (char& c : s)
            c = static_cast<char>(letter(rng));
        return s;
    };
    auto block = [&](auto& data) {
        for (auto& b : data)
            b = static_cast<unsigned char>(byte(rng));
    };
    for (CBank& bank : banks) {
        for (CGroup& group : bank.m_Groups) {
            group.m_Name = name();
            for (CSound& sound : group.m_Sounds) {
                sound.m_Name = name();
                block(sound.m_SoundData);
            }
        }
        for (CKit& kit : bank.m_Kits) {
            kit.m_Name = name();
            block(kit.m_KitData);
            for (CDrum& drum : kit.m_Drums) {
                drum.m_Name = name();
                block(drum.m_DrumData);
            }
        }
    }
}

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
    std::mt19937 rng(20261222);
    auto banks = std::make_unique<CBankArray>();
    Fill(*banks, rng);

    const Bytes complete = ComposeImage({}, *banks);
    const Bytes full = ComposeImage(Random(RamLayout::kImageFullSize, rng), *banks);
    const Bytes empty = ComposeImage({}, *std::make_unique<CBankArray>());
    const std::pair<const char*, Bytes> seeds[] = {
        {"complete.kx", complete},
        {"full.kx", full},
        {"empty-model.kx", empty},
        {"longer.kx", ComposeImage(Random(280000, rng), *banks)},
        {"garbage.kx", Random(RamLayout::kImageFullSize, rng)},
        {"short-100.kx", Bytes(complete.begin(), complete.begin() + 100)},
        {"short-block.kx", Bytes(complete.begin(), complete.begin() + 0x10000)},
        {"short-by-one.kx", Bytes(complete.begin(), complete.end() - 1)},
        {"empty-file.kx", Bytes()},
    };
    bool ok = true;
    for (const auto& [name, bytes] : seeds)
        ok = Save(dir + "/" + name, bytes) && ok;
    return ok ? 0 : 1;
}
