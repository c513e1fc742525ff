// SPDX-License-Identifier: GPL-3.0-or-later
// Input that would hang, exhaust memory or take exponential time: FIFOs,
// devices and endless streams for each command, names files from pipes and
// their size limit, huge sparse images read in bounded memory, and patterns
// built to make a backtracking matcher explode. Every run has a generous
// timeout, so a hang fails the test instead of hanging it.

#include "ToolHarness.h"

#include "tools/Csv.h"

#include <sys/socket.h>
#include <sys/un.h>

using namespace tooltest;

namespace {

using namespace RamLayout;

constexpr int kKilled = 128 + SIGKILL; // timeout's status when it had to kill

// The tool under a timeout far longer than any healthy run, and optionally
// a shell that feeds it ("$@" is the tool with its arguments).
Result Guarded(const std::vector<std::string>& args, const std::string& shell = {},
               const std::vector<std::string>& limit = {}) {
    RunOptions options;
    options.prefix = {"timeout", "--signal=KILL", "60"};
    options.prefix.insert(options.prefix.end(), limit.begin(), limit.end());
    if (!shell.empty())
        options.prefix.insert(options.prefix.end(), {"bash", "-c", shell, "bash"});
    return Tool(args, options);
}

bool MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A folder with a good image, a names file and the special files: a FIFO no
// one writes to, a link to /dev/zero and a socket, each named like an image.
class Specials {
public:
    Specials() {
        m_Good = RandomImage(m_Dir, "good.kx", 41);
        RandomImage(m_Dir, "other.kx", 42);
        WriteText(m_Dir / "names.csv", "item,name\nU1.G1,Fine\n");
        if (::mkfifo((m_Dir / "fifo.kx").c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        if (::symlink("/dev/zero", (m_Dir / "zero.kx").c_str()) != 0)
            throw std::runtime_error("symlink failed");
        m_Socket = MakeSocket(m_Dir / "socket.kx");
    }
    std::string Expand(const std::string& word) const {
        if (word == "@dev")
            return "/dev/zero";
        if (word == "@csv")
            return m_Dir / "names.csv";
        if (word.empty() || word[0] != '@')
            return word;
        return m_Dir / (word.substr(1) + ".kx");
    }
    Bytes Good() const { return ReadFileBytes(m_Good); }
    const TempDir& Dir() const { return m_Dir; }
    bool HasSocket() const { return m_Socket; }

private:
    TempDir m_Dir;
    std::string m_Good;
    bool m_Socket = false;
};

struct SpecialCase {
    const char* title;
    std::vector<std::string> args;
    std::string refused; // the operand named in the message
    const char* reason = "not a regular file";
};

const SpecialCase kSpecials[] = {
    {"list_fifo", {"list", "@fifo"}, "@fifo"},
    {"list_device", {"list", "--json", "@dev"}, "@dev"},
    {"list_link_to_device", {"list", "@zero"}, "@zero"},
    {"rename_fifo", {"rename", "@fifo", "U1.G1", "x"}, "@fifo"},
    {"rename_device", {"rename", "@dev", "U1.G1", "x"}, "@dev"},
    {"import_into_fifo", {"import", "@fifo", "@csv"}, "@fifo"},
    {"import_from_device", {"import", "@good", "@dev"}, "@dev", "not a regular file or pipe"},
    {"import_from_link_to_device",
     {"import", "@good", "@zero"},
     "@zero",
     "not a regular file or pipe"},
    {"copy_from_fifo", {"copy", "@fifo", "U1.G1", "@good", "U1.G2"}, "@fifo"},
    {"copy_onto_fifo", {"copy", "@good", "U1.G1", "@fifo", "U1.G2"}, "@fifo"},
    {"swap_device", {"swap", "@zero", "U1.G1", "U1.G2"}, "@zero"},
    {"verify_fifo", {"verify", "@fifo"}, "@fifo"},
    {"verify_device", {"verify", "@dev"}, "@dev"},
    {"verify_link_to_device", {"verify", "@zero"}, "@zero"},
    {"diff_fifo", {"diff", "@good", "@fifo"}, "@fifo"},
    {"diff_device", {"diff", "@dev", "@good"}, "@dev"},
    {"find_in_fifo_named_outright", {"find", "x", "@fifo"}, "@fifo"},
    {"find_in_device_named_outright", {"find", "x", "@zero"}, "@zero"},
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << '"' << c.title << '"';
}

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {};

// Refused at once, in one line, and the good image is untouched.
TEST_P(SpecialFileTest, IsRefusedWithoutWaitingOrReading) {
    const SpecialCase& c = GetParam();
    Specials folder;
    const Bytes before = folder.Good();
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(folder.Expand(a));
    const Result r = Guarded(args);
    ASSERT_NE(r.status, kKilled) << "hung";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (::access("/dev/zero", R_OK) != 0 && r.err.find("Permission denied") != std::string::npos)
        GTEST_SKIP() << "/dev/zero cannot be opened here, so it is refused as such: " << r.err;
    EXPECT_TRUE(OneLineError(r, {folder.Expand(c.refused), c.reason}));
    EXPECT_TRUE(SameBytes(folder.Good(), before));
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialFileTest, ::testing::ValuesIn(kSpecials),
                         [](const auto& info) { return std::string(info.param.title); });

// In a folder's walk the special files are passed over, each with a line on
// stderr, and every image's results still print.
TEST(SpecialFileWalk, FindSkipsThemAndSearchesTheRest) {
    Specials folder;
    auto banks = NewBanks();
    NameOf(*banks, "U2.G5") = "Needle";
    WriteFileBytes(folder.Dir() / "sub/z.kx", ImageBytes(*banks));
    const Result r = Guarded({"find", "needle", folder.Dir().Path()});
    ASSERT_NE(r.status, kKilled) << "hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, folder.Dir() / "sub/z.kx: U2.G5: Needle\n");
    std::vector<std::string> skipped = {"fifo.kx", "zero.kx"};
    if (folder.HasSocket())
        skipped.push_back("socket.kx");
    for (const std::string& name : skipped)
        EXPECT_NE(r.err.find("qor-tool: skipped " + folder.Dir() / name + ": not a regular file\n"),
                  std::string::npos)
            << r.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n')),
              skipped.size())
        << r.err;
}

TEST(SpecialFileWalk, VerifyReportsTheOthersAroundOne) {
    Specials folder;
    const Result r =
        Guarded({"verify", folder.Expand("@good"), folder.Expand("@fifo"), folder.Expand("@other")});
    ASSERT_NE(r.status, kKilled) << "hung";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, folder.Expand("@good") + ": ok\n" + folder.Expand("@other") + ": ok\n");
    EXPECT_TRUE(OneLineError(r, {folder.Expand("@fifo"), "not a regular file"}));
}

// The names file may come from a pipe, standard input or a FIFO with a
// writer; what it sets is saved like a file's.
struct PipeCase {
    const char* title;
    std::string shell;            // runs the tool as "$@"
    std::vector<std::string> csv; // operands after the image
    const char* error = nullptr;  // part of the message, when the input is refused
};

// The tool reads a FIFO whose writer comes only once the tool waits, asleep,
// with the FIFO open (until it is open an open without waiting fails with
// ENXIO), and then writes text. A tool that took the missing writer for the
// end never sleeps and gets no writer at all.
std::string LateWriter(const std::string& text) {
    return "f=\"$TMPDIR_CSV.fifo\"; mkfifo \"$f\" || exit 9; \"$@\" \"$f\" & tool=$!; "
           "state() { s=$(cat /proc/$tool/stat 2>/dev/null); s=${s##*) }; echo \"${s%% *}\"; }; "
           "until [ \"$(state)\" = S ] && printf '" +
           text +
           "' | dd of=\"$f\" oflag=nonblock status=none 2>/dev/null; do "
           "case $(state) in ''|Z|X) break;; esac; done; wait $tool";
}

const PipeCase kPipes[] = {
    {"standard_input", "printf 'item,name\\nU1.G3,Piped\\n' | \"$@\"", {"-"}},
    {"process_substitution", "\"$@\" <(printf 'item,name\\nU1.G3,Piped\\n')", {}},
    {"standard_input_redirected_from_a_file",
     "printf 'item,name\\nU1.G3,Piped\\n' > \"$TMPDIR_CSV\" && \"$@\" < \"$TMPDIR_CSV\"",
     {"-"}},
    {"fifo_whose_writer_comes_late", LateWriter("item,name\\nU1.G3,Piped\\n"), {}},
    // An end without data is an empty names file, and no wait.
    {"fifo_whose_writer_writes_nothing", LateWriter(""), {}, "first line must be the header"},
    {"pipe_ended_empty", "\"$@\" <(:)", {}, "first line must be the header"},
};

TEST(NamesInput, FromPipesAndStandardInput) {
    for (const PipeCase& c : kPipes) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string image = RandomImage(dir, "p.kx", 43);
        ::setenv("TMPDIR_CSV", (dir / "in.csv").c_str(), 1);
        std::vector<std::string> args = {"import", image};
        args.insert(args.end(), c.csv.begin(), c.csv.end());
        const Bytes before = ReadFileBytes(image);
        const Result r = Guarded(args, c.shell);
        ASSERT_NE(r.status, kKilled) << "hung";
        if (c.error) {
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(OneLineError(r, {c.error}));
            EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(NameOf(*LoadBanks(image), "U1.G3"), "Piped");
    }
}

TEST(NamesInput, AMessageNamesStandardInput) {
    TempDir dir;
    const std::string image = RandomImage(dir, "s.kx", 44);
    const Result r = Guarded({"import", image, "-"}, "printf 'item,name\\nU9.G1,x\\n' | \"$@\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {"standard input:2:", "bank 9"}));
}

// The limit holds for every kind of input: a file at the limit is read, one
// byte more is refused with the limit named, and an endless stream ends in
// the same refusal; the image is never written.
struct SizeCase {
    const char* title;
    std::string shell; // empty: the names file is a regular file
    std::size_t size;  // of the regular file
    bool accepted;
};

const std::string kHeader = "item,name\nU1.G1,Limit\n";

std::vector<SizeCase> SizeCases() {
    return {
        {"file_at_the_limit", {}, Csv::kMaxInputSize, true},
        {"file_one_byte_over", {}, Csv::kMaxInputSize + 1, false},
        {"endless_standard_input", "yes '' | \"$@\" -", 0, false},
        {"endless_process_substitution", "\"$@\" <(yes 'U1.G1,Again')", 0, false},
        {"pipe_one_byte_over",
         "yes '' | head -c " + std::to_string(Csv::kMaxInputSize + 1 - kHeader.size()) +
             " | (printf 'item,name\\nU1.G1,Limit\\n'; cat) | \"$@\" -",
         0, false},
    };
}

TEST(NamesInput, SizeLimit) {
    for (const SizeCase& c : SizeCases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string image = RandomImage(dir, "l.kx", 45);
        const Bytes before = ReadFileBytes(image);
        std::vector<std::string> args = {"import", image};
        if (c.shell.empty()) {
            // Empty lines are skipped, so the padding keeps the file valid.
            WriteText(dir / "big.csv", kHeader + std::string(c.size - kHeader.size(), '\n'));
            args.push_back(dir / "big.csv");
        }
        const Result r = Guarded(args, c.shell);
        ASSERT_NE(r.status, kKilled) << "hung";
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(NameOf(*LoadBanks(image), "U1.G1"), "Limit");
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {"larger than " + FormatByteCount(Csv::kMaxInputSize)}));
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An 8 GiB sparse image with a name set, read under an address-space limit
// far below its size: only what the layout covers is read.
TEST(LargeImage, ReadsTakeWhatTheyNeedNotTheWholeFile) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit";
    TempDir dir;
    auto banks = NewBanks();
    NameOf(*banks, "U2.K2.D128") = "Far Out";
    // diff reads what lies past the layout too, so its pair is smaller, yet
    // still twice the address space the tool is given.
    const std::string big = dir / "big.kx", left = dir / "left.kx", twin = dir / "twin.kx";
    for (const auto& [path, size] : {std::pair{big, 8LL << 30}, {left, 1LL << 30}, {twin, 1LL << 30}}) {
        WriteFileBytes(path, ImageBytes(*banks));
        ASSERT_EQ(::truncate(path.c_str(), size), 0) << std::strerror(errno);
    }
    const std::vector<std::string> limit = {"prlimit", "--as=" + std::to_string(512 << 20)};

    Result r = Guarded({"verify", big}, {}, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, big + ": " + FormatByteCount((8ULL << 30) - kImageFullSize) +
                         " bytes after the end of the image (262,144 bytes); they are kept but "
                         "never read\n");
    r = Guarded({"find", "far out", big}, {}, limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, big + ": U2.K2.D128: Far Out\n");
    r = Guarded({"list", "--csv", big}, {}, limit);
    EXPECT_EQ(r.status, 0) << r.err;

    // diff compares what lies past the layout too, piece by piece.
    r = Guarded({"diff", left, twin}, {}, limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    {
        const int fd = ::open(twin.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, (1LL << 30) - 1), 1);
        ::close(fd);
    }
    r = Guarded({"diff", left, twin}, {}, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "bytes outside the layout differ\n");
}

// Patterns that take a backtracking matcher exponential time or unbounded
// stack on names of repeated letters: each finishes with what the plain
// meaning of the pattern gives.
struct PatternCase {
    const char* title;
    std::string pattern;
    bool matches; // every name matches, or none does
};

std::vector<PatternCase> PathologicalPatterns() {
    return {
        {"nested_stars", "(.*)*x", false},
        {"nested_stars_matching", "(.*)*a$", true},
        {"alternation_under_a_star", "^(a|aa|a?)*c", false},
        {"plus_under_a_plus", "(a+a+)+b", false},
        {"20000_nested_parentheses", std::string(20000, '(') + "a" + std::string(20000, ')'),
         true},
        {"optional_letters_before_counted_ones", "^(a?){20}a{20}$", false},
    };
}

TEST(Patterns, PathologicalPatternsFinish) {
    TempDir dir;
    auto banks = NewBanks();
    for (const std::string& item : FileOrder())
        NameOf(*banks, item) = std::string(item.find(".D") != std::string::npos ? 13 : 16, 'a');
    const std::string image = dir / "a.kx";
    WriteFileBytes(image, ImageBytes(*banks));
    for (const PatternCase& c : PathologicalPatterns()) {
        SCOPED_TRACE(c.title);
        const Result r = Guarded({"find", "--regex", c.pattern, image});
        ASSERT_NE(r.status, kKilled) << "did not finish";
        ASSERT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.matches ? 0 : 1);
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')),
                  c.matches ? FileOrder().size() : 0u);
    }
}

TEST(Patterns, ConstructsWithoutALinearTimeFormAreRefusedByName) {
    TempDir dir;
    const std::string image = RandomImage(dir, "r.kx", 46);
    const std::pair<const char*, const char*> refused[] = {
        // Echoed with the backslash escaped, as every message shows one.
        {"(a)\\1", "back-references such as \\\\1 are not supported"},
        {"^(ab)c\\2", "back-references such as \\\\2 are not supported"},
        {"pad(?=s)", "lookahead (?=...) is not supported"},
        {"(?!x)y", "lookahead (?=...) is not supported"},
        {"(?<=a)b", "lookbehind (?<=...) is not supported"},
    };
    for (const auto& [pattern, reason] : refused) {
        SCOPED_TRACE(pattern);
        const Result r = Guarded({"find", "--regex", pattern, image});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(OneLineError(r, {"find: invalid regular expression", reason}));
    }
}

} // namespace
