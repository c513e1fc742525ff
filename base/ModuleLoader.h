// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A module a program loads with dlopen, found from the program's own folder:
// installed, in the package's module folder (folder, relative to the
// program's); in the build tree, beside the program.
struct CModuleLoad {
    enum class Result { Loaded, Missing, Unloadable };
    Result result = Result::Missing;
    // The file loaded; when none was there, the first place looked in.
    std::string path;
    // What the dynamic loader said when the file would not load.
    std::string error;
    // The address of the entry asked for, null when the file has none.
    void* entry = nullptr;

    // Why the module named what (such as "the spreadsheet support") is not
    // loaded: "WHAT is missing: PATH" or "cannot load WHAT: ERROR".
    std::string Problem(const std::string& what) const;
};

// Loads the first candidate there is, at once and in full, so that a module
// lacking a library fails here and not halfway; the handle stays open for
// the run.
CModuleLoad LoadModule(const char* folder, const char* name, const char* entry);

// A module whose entry, given the program's version, answers with its table
// of functions only when it was built for that version: the table, or null
// with problem set (as Problem says, or "PATH is not WHAT of PROGRAM VERSION").
template <typename Table>
const Table* LoadModuleTable(const char* folder, const char* name, const char* entry,
                             const std::string& what, const std::string& program,
                             const char* version, std::string& problem) {
    const CModuleLoad load = LoadModule(folder, name, entry);
    if (load.result != CModuleLoad::Result::Loaded) {
        problem = load.Problem(what);
        return nullptr;
    }
    using Entry = const Table* (*)(const char*);
    const Table* table = load.entry ? reinterpret_cast<Entry>(load.entry)(version) : nullptr;
    if (!table)
        problem = load.path + " is not " + what + " of " + program + " " + version;
    return table;
}
