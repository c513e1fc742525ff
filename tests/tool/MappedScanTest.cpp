// SPDX-License-Identifier: GPL-3.0-or-later
// find maps each image in a worker process of its own. What may go wrong
// there, made to happen for real with strace on one file of three: the file
// cut short while it is mapped, a file system that cannot map it, a worker
// killed. The other files' results stay exact, and a loss is never passed
// over as success.

#include "ToolHarness.h"

#include <chrono>
#include <thread>

using namespace tooltest;

namespace {

struct ScanFault {
    const char* title;
    const char* inject;                      // for the mmap of b.kx
    bool cut;                                // b.kx is cut short while mapped
    int status;
    std::vector<std::string> found;          // the files whose match is printed
    std::vector<std::string> errorParts;     // in the one line on stderr; none: no error
};

const ScanFault kFaults[] = {
    {"cut_short_while_mapped", "inject=mmap:delay_exit=2000000", true, 2, {"a.kx", "c.kx"},
     {"b.kx is not a complete sound RAM image: 65,536 bytes"}},
    {"cannot_map", "inject=mmap:error=ENODEV", false, 0, {"a.kx", "b.kx", "c.kx"}, {}},
    {"worker_killed", "inject=mmap:signal=SIGKILL", false, 2, {},
     {"a worker process ended by signal", "the search did not finish"}},
};

void PrintTo(const ScanFault& fault, std::ostream* out) {
    *out << fault.title;
}

class MappedScan : public ::testing::TestWithParam<ScanFault> {
protected:
    void SetUp() override {
        if (::access("/usr/bin/strace", X_OK) != 0)
            GTEST_SKIP() << "strace is not installed";
        if (qortest::Run({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status != 0)
            GTEST_SKIP() << "strace cannot trace here";
        folder = std::filesystem::canonical(dir.Path()).string();
        for (const char* name : {"a.kx", "b.kx", "c.kx"}) {
            auto banks = NewBanks();
            NameOf(*banks, "U2.K1.D7") = "Needle " + std::string(name, 1);
            WriteFileBytes(folder + "/" + name, ImageBytes(*banks));
        }
    }

    TempDir dir;
    std::string folder;
};

TEST_P(MappedScan, OtherFilesStayExactAndALossIsAnError) {
    const ScanFault& fault = GetParam();
    const std::string target = folder + "/b.kx", log = folder + "/strace.log";
    RunOptions options;
    options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-P", target,
                      "-e", "trace=mmap", "-e", fault.inject};
    Result r;
    std::thread run([&] { r = Tool({"find", "needle", folder}, options); });
    if (fault.cut) {
        // strace logs the mapping as its delay begins: the scan starts after.
        bool mapped = false;
        for (int i = 0; i < 1000 && !mapped; ++i) {
            std::ifstream in(log);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            mapped = text.find("(DELAYED)") != std::string::npos;
            if (!mapped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(mapped) << "b.kx was never mapped";
        EXPECT_EQ(::truncate(target.c_str(), 65536), 0);
    }
    run.join();

    EXPECT_EQ(r.status, fault.status) << r.err;
    EXPECT_EQ(r.signal, 0);
    std::string out;
    for (const std::string& name : fault.found)
        out += folder + "/" + name + ": U2.K1.D7: Needle " + name.substr(0, 1) + "\n";
    EXPECT_EQ(r.out, out);
    if (fault.errorParts.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(OneLineError(r, fault.errorParts));
}

INSTANTIATE_TEST_SUITE_P(Faults, MappedScan, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
