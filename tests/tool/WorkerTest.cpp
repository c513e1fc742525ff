// SPDX-License-Identifier: GPL-3.0-or-later
// find reads the images in worker processes. What may go wrong there, made
// to happen for real with strace: one file's read fails, its worker is
// killed, no worker or only some can be started. The other files' results
// stay exact and in order, and a lost worker is never passed over as a
// finished search.

#include "ToolHarness.h"

using namespace tooltest;

namespace {

struct WorkerFault {
    const char* title;
    bool onB;                            // only for calls on b.kx
    const char* inject;
    int status;
    std::vector<std::string> found;      // the files whose match is printed
    std::vector<std::string> errorParts; // in the one line on stderr
};

const WorkerFault kFaults[] = {
    {"read_fails", true, "inject=read:error=EIO", 2, {"a.kx", "c.kx"},
     {"Cannot read ", "b.kx: Input/output error."}},
    {"worker_killed", true, "inject=read:signal=SIGKILL", 2, {},
     {"a worker process ended by signal 9", "not every file was read"}},
    // The tool's own process does the rest: nothing is lost or said.
    {"no_worker_starts", false, "inject=clone:error=EAGAIN", 0, {"a.kx", "b.kx", "c.kx"}, {}},
    {"one_worker_starts", false, "inject=clone:error=EAGAIN:when=2+", 0,
     {"a.kx", "b.kx", "c.kx"}, {}},
};

void PrintTo(const WorkerFault& fault, std::ostream* out) {
    *out << fault.title;
}

class Workers : public ::testing::TestWithParam<WorkerFault> {
protected:
    void SetUp() override {
        if (::access("/usr/bin/strace", X_OK) != 0)
            GTEST_SKIP() << "strace is not installed";
        if (qortest::Run({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status != 0)
            GTEST_SKIP() << "strace cannot trace here";
        // strace names the file by its real path.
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

TEST_P(Workers, OtherFilesStayExactAndALossIsAnError) {
    const WorkerFault& fault = GetParam();
    RunOptions options;
    options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", fault.inject};
    if (fault.onB)
        options.prefix.insert(options.prefix.end(), {"-P", folder + "/b.kx"});
    const Result r = Tool({"find", "needle", folder}, options);

    EXPECT_EQ(r.status, fault.status) << r.err;
    std::string out;
    for (const std::string& name : fault.found)
        out += folder + "/" + name + ": U2.K1.D7: Needle " + name.substr(0, 1) + "\n";
    EXPECT_EQ(r.out, out);
    if (fault.errorParts.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(OneLineError(r, fault.errorParts));
}

INSTANTIATE_TEST_SUITE_P(Faults, Workers, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
