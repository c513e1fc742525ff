// SPDX-License-Identifier: GPL-3.0-or-later
// One image's load in a fresh process, as the window's open and every tool
// command do it: prints the nanoseconds LoadImageFile took. The banks exist
// before the clock starts; the floor's buffer is its own work, so is ours.
#include "document/core/ImageFile.h"
#include "base/FileException.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

long long Now() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_probe FILE\n");
        return 2;
    }
    auto banks = std::make_unique<CBankArray>();
    try {
        const long long start = Now();
        LoadImageFile(argv[1], *banks);
        const long long took = Now() - start;
        std::printf("%lld\n", took);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "load_probe: %s\n", e.what());
        return 2;
    }
    return 0;
}
