// SPDX-License-Identifier: GPL-3.0-or-later
// Every failure ends with status 2 and one line "qor-tool: ..." naming the
// path and the reason, and leaves every file as it was.

#include "ToolHarness.h"

#include <map>

using namespace tooltest;

namespace {

using namespace RamLayout;

// A folder with one file of each kind a command can be given.
class Folder {
public:
    // Order matters here: each image is written in full before its mode is cut, since a process
    // other than root could not open it for writing afterwards.
    Folder() {
        RandomImage(m_Dir, "good.kx", 31);
        RandomImage(m_Dir, "other.kx", 32);
        // One byte below the smallest accepted size, so the short_* cases test the boundary itself
        // and not just a file that is far too small.
        WriteFileBytes(m_Dir / "short.kx", Bytes(kImageMinSize - 1, 0));
        RandomImage(m_Dir, "locked.kx", 33);
        ::chmod((m_Dir / "locked.kx").c_str(), 0);
        // Mode 0444 still lets the tool read the image, so the read_only_* cases get past loading
        // and fail only where the command has to write.
        RandomImage(m_Dir, "readonly.kx", 34);
        ::chmod((m_Dir / "readonly.kx").c_str(), 0444);
        // A header and one valid row, so an import case given this list fails because of its image
        // or the save, not because of the list.
        WriteText(m_Dir / "names.csv", "item,name\nU1.G1,Fine\n");
        ::mkdir((m_Dir / "folder").c_str(), 0700);
    }
    // "@good", "@dir/sub" and the like become paths in the folder.
    std::string Expand(const std::string& word) const {
        // Words without the mark come back unchanged, so command names, items and fragments of
        // messages can stand in the same lists as paths.
        if (word.empty() || word[0] != '@')
            return word;
        // `find` gives npos when there is no slash, and the minimum turns that into the word's
        // length, leaving `rest` empty. "@dir/none/new.kx" splits into "@dir" and "/none/new.kx"
        // and ends as folder/none/new.kx, whose parent does not exist.
        const std::size_t slash = std::min(word.find('/'), word.size());
        const std::string head = word.substr(0, slash), rest = word.substr(slash);
        // A head without a name of its own loses its mark and gains ".kx": "@good" gives good.kx.
        // "@fresh" gives fresh.kx, which the constructor does not make, so `new` can be pointed at
        // it.
        return m_Dir / (head == "@missing" ? "missing.kx"
                        : head == "@dir"   ? "folder"
                        : head == "@csv"   ? "names.csv"
                                           : head.substr(1) + ".kx") +
               rest;
    }
    // Every file's bytes, to show that nothing changed (and nothing appeared).
    std::map<std::string, Bytes> Snapshot() const {
        // Keyed and sorted by path, so two snapshots compare equal whatever order the directory is
        // walked in.
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Dir.Path())) {
            const std::string path = entry.path();
            // The mode is read before it is changed below, because this value is what gets put
            // back.
            struct stat st;
            ::stat(path.c_str(), &st);
            // locked.kx has mode 0, so the file is opened up for the read and its old mode
            // restored at once. Without the restore, the snapshot taken before the tool runs would
            // remove the very permission errors the cases wait for. Only bytes go into the map,
            // not modes.
            if (S_ISREG(st.st_mode)) {
                ::chmod(path.c_str(), 0600);
                files[path] = ReadFileBytes(path);
                ::chmod(path.c_str(), st.st_mode & 07777);
            } else {
                // A directory gets an empty entry, so one that appears or vanishes also makes two
                // snapshots differ.
                files[path] = {};
            }
        }
        return files;
    }
    const TempDir& Dir() const { return m_Dir; }

private:
    TempDir m_Dir;
};

// One row of the table: a command line that must fail, and the fragments its message must hold.
// Both lists go through Folder::Expand, so "@missing" in `args` and in `parts` becomes the same
// path.
struct ErrorCase {
    // Also serves as the test's name in GoogleTest, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> parts; // the message holds each, after expansion
    // Set for rows that expect "Permission denied"; a row that leaves it out gets false and runs
    // as root too.
    bool needsPermissions = false;  // root reads and writes anything
};

// Wrong command lines come first, then unusable paths command by command. Where a command takes
// two files, one is bad and the other usable, so the path expected in the message shows which of
// them was refused. A new row needs only a title, the words and the fragments.
const ErrorCase kErrors[] = {
    {"no_command", {}, {"no command"}},
    {"unknown_command", {"frobnicate"}, {"unknown command", "frobnicate"}},
    {"unknown_option", {"list", "--xml", "@good"}, {"unknown option --xml", "list --help"}},
    {"too_few_arguments", {"list"}, {"list:", "too few"}},
    {"too_many_arguments", {"rename", "@good", "U1.G1", "a", "b"}, {"rename:", "too many"}},
    {"json_and_csv", {"list", "--json", "--csv", "@good"}, {"exclude"}},
    {"option_of_another_command", {"verify", "--regex", "@good"}, {"unknown option --regex"}},
    {"unknown_item", {"rename", "@good", "U1.G17", "x"}, {"U1.G17", "group 17"}},
    {"unknown_item_copy", {"copy", "@good", "U1.K3", "@other", "U1.K1"}, {"U1.K3"}},
    {"unknown_item_swap", {"swap", "@good", "U1.K1.D1", "U1.K1.D0"}, {"U1.K1.D0"}},
    {"missing_list", {"list", "@missing"}, {"@missing", "No such file"}},
    {"missing_rename", {"rename", "@missing", "U1.G1", "x"}, {"@missing", "No such file"}},
    {"missing_import_image", {"import", "@missing", "@csv"}, {"@missing", "No such file"}},
    {"missing_import_csv", {"import", "@good", "@missing"}, {"@missing", "No such file"}},
    {"missing_copy_source", {"copy", "@missing", "U1.G1", "@good", "U1.G1"}, {"@missing"}},
    {"missing_copy_target", {"copy", "@good", "U1.G1", "@missing", "U1.G1"}, {"@missing"}},
    {"missing_swap", {"swap", "@missing", "U1.G1", "U1.G2"}, {"@missing", "No such file"}},
    {"missing_verify", {"verify", "@missing"}, {"@missing", "No such file"}},
    {"missing_diff", {"diff", "@good", "@missing"}, {"@missing", "No such file"}},
    {"missing_find", {"find", "x", "@missing"}, {"@missing", "No such file"}},
    {"missing_folder_new", {"new", "@dir/none/new.kx"}, {"@dir/none/new.kx", "No such file"}},
    {"directory_list", {"list", "@dir"}, {"@dir", "Is a directory"}},
    {"directory_rename", {"rename", "@dir", "U1.G1", "x"}, {"@dir", "Is a directory"}},
    {"directory_import_csv", {"import", "@good", "@dir"}, {"@dir", "Is a directory"}},
    {"directory_verify", {"verify", "@dir"}, {"@dir", "Is a directory"}},
    {"directory_diff", {"diff", "@dir", "@good"}, {"@dir", "Is a directory"}},
    {"short_list", {"list", "@short"}, {"@short", "not a complete", "261,991 bytes"}},
    {"short_rename", {"rename", "@short", "U1.G1", "x"}, {"@short", "not a complete"}},
    {"short_import", {"import", "@short", "@csv"}, {"@short", "not a complete"}},
    {"short_copy_source", {"copy", "@short", "U1.G1", "@good", "U1.G1"}, {"@short"}},
    {"short_copy_target", {"copy", "@good", "U1.G1", "@short", "U1.G1"}, {"@short"}},
    {"short_diff", {"diff", "@good", "@short"}, {"@short", "not a complete"}},
    {"short_find", {"find", "x", "@short"}, {"@short", "not a complete"}},
    {"unreadable_list", {"list", "@locked"}, {"@locked", "Permission denied"}, true},
    {"unreadable_rename",
     {"rename", "@locked", "U1.G1", "x"},
     {"@locked", "Permission denied"},
     true},
    {"unreadable_verify", {"verify", "@locked"}, {"@locked", "Permission denied"}, true},
    {"unreadable_diff", {"diff", "@locked", "@good"}, {"@locked", "Permission denied"}, true},
    {"unreadable_find", {"find", "x", "@locked"}, {"@locked", "Permission denied"}, true},
    {"read_only_rename",
     {"rename", "@readonly", "U1.G1", "x"},
     {"@readonly", "Permission denied"},
     true},
    {"read_only_import", {"import", "@readonly", "@csv"}, {"@readonly", "Permission denied"}, true},
    {"read_only_copy_target",
     {"copy", "@good", "U1.G1", "@readonly", "U1.G2"},
     {"@readonly", "Permission denied"},
     true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << '"' << c.title << '"';
}

// Holds no state: each case builds its own Folder in the test body, so no case sees files another
// has touched.
class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Runs one row: expand its words, run the tool between two snapshots, then check status, both
// outputs and the files. The first snapshot has to come before the run, and the same Folder must
// expand `args` and `parts`, or the paths would not agree.
TEST_P(ErrorTest, FailsWithOneLineAndChangesNoFile) {
    const ErrorCase& c = GetParam();
    // Root passes permission checks, so the command would succeed here instead of failing.
    if (c.needsPermissions && IsRoot())
        GTEST_SKIP() << "root ignores file permissions";
    Folder folder;
    const auto before = folder.Snapshot();
    std::vector<std::string> args, parts;
    for (const std::string& a : c.args)
        args.push_back(folder.Expand(a));
    for (const std::string& p : c.parts)
        parts.push_back(folder.Expand(p));
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(OneLineError(r, parts));
    EXPECT_EQ(folder.Snapshot(), before);
}

// The lambda names each case by its title instead of its index, which gives names such as
// Table/ErrorTest.FailsWithOneLineAndChangesNoFile/missing_list that a test filter can select.
INSTANTIATE_TEST_SUITE_P(Table, ErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.title); });

// A save that the file-size limit stops is refused with the reason whether
// or not the tool was started with SIGXFSZ ignored: the tool ignores it
// itself. The old image stays whole, no temporary is left beside it, and
// `new` leaves no FILE, so a later `new` can still make it.
TEST(SaveFailure, FileSizeLimitLeavesEveryFileWhole) {
    // Every command here saves an image. `copy` reads other.kx and writes good.kx, so good.kx is
    // the file to be named in the error for all but `new`.
    const std::vector<std::vector<std::string>> commands = {
        {"rename", "@good", "U1.G1", "Stopped"},
        {"import", "@good", "@csv"},
        {"copy", "@other", "U1.G2", "@good", "U1.G1"},
        {"swap", "@good", "U1.G1", "U2.G16"},
        {"new", "@fresh"},
    };
    for (const auto& command : commands) {
        for (const bool ignore : {true, false}) {
            SCOPED_TRACE(command[0] + (ignore ? ", started with SIGXFSZ ignored" : ""));
            // Built anew for each of the ten runs, five commands with the signal ignored and not,
            // so no run starts from what another left behind.
            Folder folder;
            const auto before = folder.Snapshot();
            std::vector<std::string> args;
            for (const std::string& word : command)
                args.push_back(folder.Expand(word));
            const std::string target = folder.Expand(command[0] == "new" ? "@fresh" : "@good");
            RunOptions options;
            // Low enough to stop each of these saves partway, which is what brings up "File too
            // large".
            options.fileSizeLimit = 100000;
            options.ignoreFileSizeSignal = ignore;
            const Result r = Tool(args, options);
            // The default action of SIGXFSZ ends the process, so a tool that left it in place
            // would die by signal when `ignore` is false and never print its reason.
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(OneLineError(r, {target, "File too large"}));
            EXPECT_EQ(folder.Snapshot(), before);
            if (command[0] == "new") {
                // Run without the options, so the limit is gone. Success shows that the failed
                // attempt left nothing at the path that would make `new` refuse it.
                const Result again = Tool(args);
                EXPECT_EQ(again.status, 0) << again.err;
            }
        }
    }
}

TEST(SaveFailure, DeviceErrorOnFlushIsReportedAndChangesNothing) {
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    Folder folder;
    const auto before = folder.Snapshot();
    const std::string good = folder.Expand("@good");
    RunOptions options;
    // strace makes each fsync return EIO without a faulty disk. Its own report goes to /dev/null
    // and `-qq` silences its notices, because standard error must hold the tool's one line and
    // nothing else.
    options.prefix = {
        "/usr/bin/strace",       "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
        "inject=fsync:error=EIO"};
    const Result r = Tool({"rename", good, "U1.G1", "Flushed"}, options);
    // Some systems forbid ptrace, and strace then complains on standard error. A run that ended
    // with status 2 is not skipped, so the checks below still judge it.
    if (r.status != 2 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {good, "Input/output error"}));
    // The failing flush is that of the new file, before it takes the old one's place, so the image
    // must still hold its old bytes.
    EXPECT_EQ(folder.Snapshot(), before);
}

// The new image is in place when flushing its folder fails: the message
// says so instead of claiming the save failed.
TEST(SaveFailure, FolderFlushFailureSaysTheImageWasWritten) {
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    Folder folder;
    const std::string good = folder.Expand("@good");
    // With `when=2` only the second fsync fails, so the save gets past the point where the test
    // above stops it.
    RunOptions options;
    // The first fsync is the new file's, the second its folder's.
    options.prefix = {"/usr/bin/strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      "trace=fsync",
                      "-e",
                      "inject=fsync:error=EIO:when=2"};
    const Result r = Tool({"rename", good, "U1.G1", "Flushed"}, options);
    if (r.status != 2 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.status, 2);
    // Compared whole, not by fragments, since the wording is what tells this outcome from a failed
    // save.
    EXPECT_EQ(r.err, "qor-tool: " + good +
                         " was written, but is not yet known to be on disk: Input/output error.\n");
    // Reading the image back proves the message true: the new name is there despite status 2.
    EXPECT_EQ(NameOf(*LoadBanks(good), "U1.G1"), "Flushed");
}

TEST(OutputFailure, AFullStandardOutputIsAnError) {
    Folder folder;
    RunOptions options;
    // Each write to this device fails with ENOSPC, as on a full disk, so the listing can be
    // produced but not delivered.
    options.stdoutPath = "/dev/full";
    for (const char* form : {"--csv", "--json", "--drums"}) {
        const Result r = Tool({"list", form, folder.Expand("@good")}, options);
        EXPECT_EQ(r.status, 2) << form;
        EXPECT_TRUE(OneLineError(r, {"standard output", "No space left"})) << form;
    }
}

TEST(CommandLine, EveryCommandHasHelpAndTheVersionIsTheProjects) {
    for (const char* command :
         {"list", "rename", "import", "copy", "swap", "new", "verify", "diff", "find"}) {
        const Result r = Tool({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // `rfind` with position 0 can match only at the start, so this tests a prefix. The space
        // after the command keeps a longer command name from matching.
        EXPECT_EQ(r.out.rfind(std::string("Usage: qor-tool ") + command + " ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const Result help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qor-tool find"), std::string::npos);
    const Result version = Tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // QOR_VERSION is joined to its neighbours at compile time, so it must expand to a string
    // literal.
    EXPECT_EQ(version.out, "qor-tool " QOR_VERSION "\n");
    // Pins the number itself, so raising the project's version means changing this line as well.
    EXPECT_EQ(std::string(QOR_VERSION), "0.0.2");
}

// Each way of asking gives the command's own help, wherever the option
// stands among the operands; after "--", and "help" as an operand, are
// operands like any other.
TEST(CommandLine, EveryWayOfAskingGivesTheCommandsHelp) {
    for (const char* command : {"list", "rename", "find", "dupes", "verify"}) {
        const std::string expected = Tool({command, "--help"}).out;
        // An assertion that stops the test, because the forms below are compared with this text
        // and would prove nothing if it were not the help.
        ASSERT_EQ(expected.rfind(std::string("Usage: qor-tool ") + command + " ", 0), 0u) << expected;
        // The test makes no a.kx or x: a request for help is answered before any operand is
        // opened.
        const std::vector<std::vector<std::string>> forms = {
            {command, "-h"}, {"help", command}, {command, "a.kx", "-h"}, {command, "--help", "x"}};
        for (const auto& form : forms) {
            const Result r = Tool(form);
            EXPECT_EQ(r.status, 0) << form[0] << " " << form[1];
            EXPECT_EQ(r.out, expected) << form[0] << " " << form[1];
            EXPECT_EQ(r.err, "");
        }
    }
    TempDir dir;
    // Each row needs at least two words, since the failure message below reads `words[1]`. The
    // last two rows also count on the working directory having no file called "help" or "-h".
    const struct {
        std::vector<std::string> words;
        std::string error;
    } refused[] = {
        {{"help", "frobnicate"}, "unknown command \"frobnicate\""},
        {{"help", "list", "find"}, "help takes one command at most"},
        // An operand, not a request for help: there is no such file.
        {{"list", "help"}, "Cannot open help: "},
        {{"list", "--", "-h"}, "Cannot open -h: "},
    };
    for (const auto& [words, error] : refused) {
        const Result r = Tool(words);
        EXPECT_EQ(r.status, 2) << words[0] << " " << words[1];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    }
}

TEST(CommandLine, DoubleDashLetsANameStartWithADash) {
    TempDir dir;
    const std::string image = RandomImage(dir, "dash.kx", 35);
    // Without "--" the new name would be taken for an option because of its leading dash. Reading
    // it back below shows that both dashes were stored and the "--" was not.
    const Result r = Tool({"rename", image, "U1.G1", "--", "-Dashed-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NameOf(*LoadBanks(image), "U1.G1"), "-Dashed-");
}

} // namespace
