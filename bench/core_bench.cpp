// SPDX-License-Identifier: GPL-3.0-or-later
// Loading an image from a file in the page cache, against one open + read +
// close of the whole file; composing an image over an existing file's bytes
// and writing it, against one write of the same 262,144 bytes. Prints each
// ratio (medians of the repetitions) and exits 1 when one misses its goal.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "base/File.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Setup {
    std::string dir;
    std::string loadPath; // a full image, read over and over
    std::string savePath; // an existing full image, written over and over
    Bytes existing;       // the bytes of savePath, as a save finds them
    std::unique_ptr<CBankArray> banks = std::make_unique<CBankArray>();
};
Setup* g_Setup = nullptr;

Bytes Random(std::size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    CFile file(path, CFile::modeWrite | CFile::modeCreate);
    file.Write(bytes.data(), bytes.size());
    file.Close();
}

// Names of every length up to the field and past it, as real images have.
void Fill(CBankArray& banks, std::mt19937& rng) {
    std::uniform_int_distribution<int> length(0, 18);
    std::uniform_int_distribution<int> letter('A', 'z');
    auto name = [&] {
        CString s(static_cast<std::size_t>(length(rng)), ' ');
        for (char& c : s)
            c = static_cast<char>(letter(rng));
        return s;
    };
    for (CBank& bank : banks) {
        for (CGroup& group : bank.m_Groups) {
            group.m_Name = name();
            for (CSound& sound : group.m_Sounds)
                sound.m_Name = name();
        }
        for (CKit& kit : bank.m_Kits) {
            kit.m_Name = name();
            for (CDrum& drum : kit.m_Drums)
                drum.m_Name = name();
        }
    }
}

void LoadFloor(benchmark::State& state) {
    Bytes buffer(RamLayout::kImageFullSize);
    for (auto _ : state) {
        const int fd = ::open(g_Setup->loadPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail("open");
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(buffer.size()))
            Fail("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
}

void LoadImage(benchmark::State& state) {
    auto banks = std::make_unique<CBankArray>();
    for (auto _ : state) {
        LoadImageFile(g_Setup->loadPath, *banks);
        benchmark::DoNotOptimize(banks.get());
    }
}

void SaveFloor(benchmark::State& state) {
    const int fd = ::open(g_Setup->savePath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open");
    const Bytes& bytes = g_Setup->existing;
    for (auto _ : state) {
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            Fail("short write");
    }
    ::close(fd);
}

void ComposeAndWrite(benchmark::State& state) {
    const int fd = ::open(g_Setup->savePath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open");
    for (auto _ : state) {
        // A save composes over the bytes it has just read and moves them in;
        // the copy standing in for that read is not part of the measure.
        state.PauseTiming();
        Bytes existing = g_Setup->existing;
        state.ResumeTiming();
        const Bytes image = ComposeImage(std::move(existing), *g_Setup->banks);
        if (::pwrite(fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()))
            Fail("short write");
    }
    ::close(fd);
}

// For comparison only: one write call per field, straight to the file.
void WriteFieldsToFile(benchmark::State& state) {
    CFile file(g_Setup->savePath, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate);
    for (auto _ : state) {
        file.Seek(0);
        WriteRamImage(file, *g_Setup->banks);
    }
}

constexpr int kRepetitions = 10;
BENCHMARK(LoadFloor)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(LoadImage)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(SaveFloor)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(ComposeAndWrite)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(WriteFieldsToFile)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// Keeps each benchmark's median (or its only run) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_Time[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                m_Time[name] = run.GetAdjustedRealTime();
        }
    }
    // Prints one ratio; false when it is above its goal.
    bool Ratio(const char* what, const std::string& measured, const std::string& floor,
               double goal) const {
        auto m = m_Time.find(measured);
        auto f = m_Time.find(floor);
        if (m == m_Time.end() || f == m_Time.end() || f->second <= 0)
            return true; // filtered out
        const double ratio = m->second / f->second;
        std::printf("%-5s %s / %s = %.2f (goal <= %.1f) %s\n", what, measured.c_str(),
                    floor.c_str(), ratio, goal, ratio <= goal ? "ok" : "MISSED");
        return ratio <= goal;
    }

private:
    std::map<std::string, double> m_Time;
};

} // namespace

int main(int argc, char** argv) {
    // Repetitions of the four run in random order, so that a busy spell of the
    // machine weighs on a measure and its floor alike; flags given win.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    Setup setup;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    setup.dir = pattern;
    setup.loadPath = setup.dir + "/load.kx";
    setup.savePath = setup.dir + "/save.kx";
    std::mt19937 rng(7);
    Fill(*setup.banks, rng);
    WriteAll(setup.loadPath, ComposeImage(Random(RamLayout::kImageFullSize, rng), *setup.banks));
    setup.existing = ComposeImage(Random(RamLayout::kImageFullSize, rng), *setup.banks);
    WriteAll(setup.savePath, setup.existing);
    g_Setup = &setup;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    bool ok = reporter.Ratio("load", "LoadImage", "LoadFloor", 2.0);
    ok = reporter.Ratio("save", "ComposeAndWrite", "SaveFloor", 3.0) && ok;

    std::error_code ignored;
    std::filesystem::remove_all(setup.dir, ignored);
    return ok ? 0 : 1;
}
