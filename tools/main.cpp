// SPDX-License-Identifier: GPL-3.0-or-later
// qor-tool: looks into, renames and searches sound RAM images from a shell.

#include "QorVersion.h"
#include "base/FileException.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/ToolError.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One entry serves the usage text, the command's help, its options and its call, so a new command
// needs only a new entry in kCommands and its function.
struct Command {
    std::string_view name;
    std::string_view synopsis;
    // A list refers to an array that it does not own. That array lives as long as kCommands
    // because the entries are initialised in place; a copied Command does not extend its life.
    std::initializer_list<std::string_view> options;
    // The result becomes the exit status as it is: 0, 1 or 2 as Usage explains them. Errors can
    // also be thrown, and main turns those into 2.
    int (*run)(const CCommandLine&);
    std::string_view help;
};

// Ends each command's help and stands in the usage too, so the help texts below need not explain
// item addresses.
constexpr std::string_view kItems =
    "Items: U<b>.G<g> group, U<b>.G<g>.S<s> sound, U<b>.K<k> kit, U<b>.K<k>.D<d> drum\n"
    "(b 1-2, g 1-16, s 1-8, k 1-2, d 1-128; any case).\n";

// The order here is the order in the usage. Names are compared exactly, case included, and the
// first match wins. Run handles help, -h, --help and --version before it looks here, so an entry
// with such a name would not be reached.
const Command kCommands[] = {
    {"list",
     "[--json | --csv | --drums] FILE",
     {"--json", "--csv", "--drums"},
     RunList,
     "Prints the banks of FILE as a tree: each bank, its groups with their sounds,\n"
     "then its kits, each with its address.\n"
     "  --drums  add each kit's drums to the tree\n"
     "  --json   one JSON object: banks with label, groups (name, sounds), kits (name, drums)\n"
     "  --csv    CSV with the header item,name: every name, drums included, in file order,\n"
     "           exact for scripts. For a spreadsheet use export's .ods or .xlsx instead:\n"
     "           one opening a CSV turns names like 007, 3/4 or =1+1 into numbers,\n"
     "           dates and formulas, and saves them so.\n"},
    {"rename",
     "FILE ITEM NAME",
     {},
     RunRename,
     "Sets the name of ITEM and saves FILE. A name longer than its field (16 bytes,\n"
     "drums 13) is cut to it, with a warning. Names are UTF-8 limited to Latin-1.\n"},
    {"import",
     "[--dry-run] FILE NAMES",
     {"--dry-run"},
     RunImport,
     "Sets every name listed in NAMES and saves FILE once. NAMES is a CSV in the form\n"
     "list --csv prints (any rows, any order), or an .ods or .xlsx spreadsheet (known\n"
     "by its content) whose first sheet has columns headed item and name; its other\n"
     "columns are ignored, and a cell typed as a number or date is taken as the text\n"
     "it shows, with a warning. Every row is checked first: on an unknown or repeated\n"
     "item or a name that cannot be stored, nothing is written. NAMES may be a pipe,\n"
     "or - for standard input; it holds at most 1 MiB.\n"
     "  --dry-run  print what would change and write nothing\n"},
    {"export",
     "[--force] FILE NAMES.ods|NAMES.xlsx|NAMES.csv",
     {"--force"},
     RunExport,
     "Writes every name of FILE to NAMES, in the format its extension names: an\n"
     "OpenDocument (.ods) or Office Open XML (.xlsx) spreadsheet, or CSV as\n"
     "list --csv prints it. In the spreadsheets every cell is a text cell, so no\n"
     "spreadsheet turns a name into a number, a date or a formula; columns item,\n"
     "kind, name, and for reading the bank and the group or kit; the header row\n"
     "frozen. A control character, which a name should not hold, is written as its\n"
     "picture (U+2400-U+241F, U+2421 for DEL), which import refuses. NAMES is\n"
     "written whole or not at all; import reads it back.\n"
     "  --force  replace NAMES if it exists\n"},
    {"copy",
     "SRC ITEM DST ITEM2",
     {},
     RunCopy,
     "Copies ITEM of image SRC, with everything it holds, onto ITEM2 of image DST\n"
     "(which may be SRC) and saves DST. Both items must be of one kind: a sound brings\n"
     "its parameters, a group its eight sounds, a kit its parameters and 128 drums.\n"},
    {"swap",
     "FILE ITEM ITEM2",
     {},
     RunSwap,
     "Exchanges two items of one kind, with everything they hold, and saves FILE.\n"},
    {"new",
     "FILE",
     {},
     RunNew,
     "Writes a blank image (261,992 bytes: the four block headers, zeros elsewhere).\n"
     "Never overwrites: an existing FILE is refused.\n"},
    {"verify",
     "FILE...",
     {},
     RunVerify,
     "Checks each image: that it is complete, that its block headers are the standard\n"
     "ones, that no name field holds bytes after the name's end and no name a control\n"
     "character. Exit status 1 when anything was found.\n"},
    {"diff",
     "A B",
     {},
     RunDiff,
     "Lists the items whose names differ (both shown), whose parameters differ, and\n"
     "whether bytes outside the layout differ. Exit status 1 when A and B differ.\n"},
    {"find",
     "[--regex] PATTERN PATH... | --same-as FILE ITEM PATH...",
     {"--regex", "--same-as"},
     RunFind,
     "Prints FILE: ITEM: NAME for every name containing PATTERN, in any case. A folder\n"
     "is searched through for files ending in .kx; FIFOs, sockets and devices there\n"
     "are skipped with a message. Exit status 1 when nothing matched.\n"
     "  --regex    PATTERN is a regular expression (RE2 syntax: matched in linear\n"
     "             time; back-references and lookaround are refused)\n"
     "  --same-as  instead of names, find every item of ITEM's kind whose parameter\n"
     "             bytes equal those of ITEM in FILE, whatever its name (a group: its\n"
     "             eight sounds in order; a kit: its block and its 128 drums)\n"},
    {"dupes",
     "[--kind sound|drum|kit|group] [--include-empty] [--json] PATH...",
     {"--kind=", "--include-empty", "--json"},
     RunDupes,
     "Prints the groups of items whose parameter bytes are equal, across all the\n"
     "images at or below each PATH, names ignored: FILE: ITEM: NAME for each member,\n"
     "a blank line between groups, largest first. Exit status 1 when there is none.\n"
     "  --kind           sound (the default), drum, kit (its block and its 128 drums)\n"
     "                   or group (its eight sounds in order)\n"
     "  --include-empty  also group items whose parameter bytes are all zero\n"
     "  --json           one JSON object, in the same order: {\"kind\": the kind,\n"
     "                   \"groups\": [{\"items\": [{\"file\", \"item\", \"name\"}, ...]}, ...]}\n"},
};

// Built from the table, so it cannot miss a command. Only names and synopses are shown; the longer
// help is left to each command.
std::string Usage() {
    std::string text = "Usage: qor-tool COMMAND [OPTIONS] ARGUMENTS\n"
                       "Looks into, renames and searches sound RAM images (.kx).\n\nCommands:\n";
    // An entry gives a line such as "  qor-tool rename FILE ITEM NAME".
    for (const Command& command : kCommands) {
        text += "  qor-tool ";
        text += command.name;
        text += " ";
        text += command.synopsis;
        text += "\n";
    }
    text += "\n";
    text += kItems;
    text += "A command's help: qor-tool help COMMAND, or qor-tool COMMAND -h or --help.\n"
            "Exit status: 0 done, 1 a finding, a difference or no match, 2 an error.\n"
            "Put -- before operands that start with '-'.\n";
    return text;
}

// Returns the exit status or throws. It prints no error itself, so that main reports them all in
// one way.
int Run(int argc, char** argv) {
    // Leaves out argv[0], the program's own name, so words[0] is the command.
    std::vector<std::string> words(argv + 1, argv + argc);
    // Must come before the first use of words[0], which an empty list does not have.
    if (words.empty())
        throw CToolError("no command given; see 'qor-tool --help'");
    // "help COMMAND" is that command's help, as "COMMAND --help" is.
    if (words[0] == "help" && words.size() == 2)
        words = {words[1], "--help"};
    // Bound only after the rewrite above, which replaces the words: for "help list" it is now
    // "list". It is a reference into words, so it no longer names the command once the erase below
    // has run.
    const std::string& name = words[0];
    // With exactly two words help has been rewritten already, so this refuses calls like "help
    // list copy".
    if (name == "help" && words.size() > 1)
        throw CToolError("help takes one command at most; see 'qor-tool --help'");
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOut(Usage());
        return 0;
    }
    if (name == "--version") {
        // The pieces join at compile time, which needs QOR_VERSION to be a string literal.
        PrintOut("qor-tool " QOR_VERSION "\n");
        return 0;
    }
    for (const Command& command : kCommands) {
        if (command.name != name)
            continue;
        // From here on command.name is used instead of name. The loop does not go on after this,
        // as both ways out return, so the comparison above never sees the changed words.
        words.erase(words.begin()); // the command itself: its words follow it
        const CCommandLine line(std::string(command.name), std::move(words), command.options);
        // Asked before the command runs, because commands check their operands first: RunVerify
        // wants at least one file, and "verify --help" has none. None of the option lists in the
        // table names --help, so it is for CCommandLine to take it.
        if (line.Has("--help")) {
            PrintOut("Usage: qor-tool " + std::string(command.name) + " " +
                     std::string(command.synopsis) + "\n" + std::string(command.help) + "\n" +
                     std::string(kItems));
            return 0;
        }
        return command.run(line);
    }
    // Reached only when no entry matched, so words is untouched and name still holds what the user
    // typed.
    throw CToolError("unknown command \"" + name + "\"; see 'qor-tool --help'");
}

} // namespace

// The one place where exceptions end: each becomes a message and status 2. CToolError derives from
// std::exception, so its handler must stand before the general one.
int main(int argc, char** argv) {
    int status;
    // By default this signal ends the process. When it is ignored the write fails with an error
    // instead, which travels like any other.
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit is a write error the save cleans up
    try {
        status = Run(argc, argv);
    } catch (const CToolError& e) {
        // Message() and not what(), which would stop at a zero byte in echoed input.
        PrintError(e.Message());
        status = 2;
    } catch (const CFileException& e) {
        PrintError(e.what());
        status = 2;
    } catch (const std::exception& e) {
        // Catches what the commands do not expect, such as the std::bad_alloc that RunVerify's
        // table of shown files can throw.
        PrintError(e.what());
        status = 2;
    }
    // Output that did not arrive (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Standard output is buffered, so a failed write may show only at the flush above, while
        // ferror tells of one that failed earlier. The message goes to standard error, which can
        // still work.
        std::fprintf(stderr, "qor-tool: cannot write the standard output: %s\n",
                     std::strerror(errno));
        // Replaces a 0 or 1 from the command: a verify that found something but could not print it
        // ends with 2, so a script does not take lost output for a result.
        status = 2;
    }
    return status;
}
