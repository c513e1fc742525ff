// SPDX-License-Identifier: GPL-3.0-or-later
// find reads the images in worker processes, dupes in threads. What may go
// wrong there, made to happen for real with strace: one file's read fails,
// its worker is killed, no worker or thread or only some can be started. The
// other files' results stay exact and in order, and a lost worker is never
// passed over as a finished search. As many workers as the CPUs the tool
// may run on.

#include "ToolHarness.h"

#include <algorithm>
#include <sched.h>

using namespace tooltest;

namespace {

struct WorkerFault {
    const char* title;
    bool onB;                            // only for calls on b.kx
    const char* inject;
    int status;
    std::vector<std::string> found;      // the files whose match is printed
    std::vector<std::string> errorParts; // in the one line on stderr
    bool upTo = false;                   // ... or only the first few of found
};

const WorkerFault kFaults[] = {
    {"read_fails", true, "inject=read:error=EIO", 2, {"a.kx", "c.kx"},
     {"Cannot read ", "b.kx: Input/output error."}},
    // What came in before the loss may be printed, never what came after.
    {"worker_killed", true, "inject=read:signal=SIGKILL", 2, {"a.kx"},
     {"a worker process ended by signal 9", "not every file was read"}, true},
    // The tool's own process does the rest: nothing is lost or said.
    {"no_worker_starts", false, "inject=clone:error=EAGAIN", 0, {"a.kx", "b.kx", "c.kx"}, {}},
    {"one_worker_starts", false, "inject=clone:error=EAGAIN:when=2+", 0,
     {"a.kx", "b.kx", "c.kx"}, {}},
};

void PrintTo(const WorkerFault& fault, std::ostream* out) {
    *out << fault.title;
}

class ThreeImages : public ::testing::Test {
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

class Workers : public ThreeImages, public ::testing::WithParamInterface<WorkerFault> {};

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
    if (fault.upTo)
        EXPECT_EQ(out.substr(0, r.out.size()), r.out);
    else
        EXPECT_EQ(r.out, out);
    if (fault.errorParts.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(OneLineError(r, fault.errorParts));
}

INSTANTIATE_TEST_SUITE_P(Faults, Workers, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.title); });

// dupes reads on threads and reads again on threads: those that cannot
// start leave their share to the others or to the tool itself, and the
// result is the same.
struct ThreadFault {
    const char* title;
    const char* inject;
};

const ThreadFault kThreadFaults[] = {
    {"no_thread_starts", "inject=clone,clone3:error=EAGAIN"},
    {"one_thread_starts", "inject=clone,clone3:error=EAGAIN:when=2+"},
    {"the_second_read_starts_none", "inject=clone,clone3:error=EAGAIN:when=3+"},
};

void PrintTo(const ThreadFault& fault, std::ostream* out) {
    *out << fault.title;
}

class Threads : public ThreeImages, public ::testing::WithParamInterface<ThreadFault> {};

TEST_P(Threads, DupesEndsAsWithAllOfThem) {
    const std::vector<std::string> dupes = {"dupes", "--kind", "kit", "--include-empty", folder};
    const Result all = Tool(dupes);
    ASSERT_EQ(all.status, 0) << all.err;
    RunOptions options;
    options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", GetParam().inject};
    const Result r = Tool(dupes, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, all.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, Threads, ::testing::ValuesIn(kThreadFaults),
                         [](const auto& info) { return std::string(info.param.title); });

// The workers started are as many as the CPUs the tool may run on, however
// many the machine has: one runs the work in the tool's own process.
TEST_F(ThreeImages, AsManyWorkersAsTheCpusItMayUse) {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        GTEST_SKIP() << "fewer than two CPUs to run on";
    const std::string trace = folder + "/trace";
    std::string out;
    for (const char* name : {"a.kx", "b.kx", "c.kx"})
        out += folder + "/" + name + ": U2.K1.D7: Needle " + std::string(name, 1) + "\n";
    for (const std::string& list :
         {std::to_string(cpus[0]), std::to_string(cpus[0]) + "," + std::to_string(cpus[1])}) {
        RunOptions options;
        options.prefix = {"/usr/bin/taskset",
                          "-c",
                          list,
                          "/usr/bin/strace",
                          "-f",
                          "-qq",
                          "-o",
                          trace,
                          "-e",
                          "trace=clone,clone3,fork,vfork"};
        const Result r = Tool({"find", "needle", folder}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
        // One call per process started; a call cut in two by another
        // process's is written as "clone(... <unfinished ...>" and resumed.
        const Bytes bytes = ReadFileBytes(trace);
        const std::string traced(bytes.begin(), bytes.end());
        std::size_t started = 0;
        for (const char* call : {" clone(", " clone3(", " fork(", " vfork("})
            for (std::size_t at = 0; (at = traced.find(call, at)) != std::string::npos; ++at)
                ++started;
        EXPECT_EQ(started, list.find(',') == std::string::npos ? 0u : 2u) << list << "\n" << traced;
    }
}

} // namespace
