// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/NameRegex.h"

// RE2 and the shared libraries below it cost every start of the tool that
// loads them, though only find --regex uses them: so they live in a module
// (qor-tool-regex.so) that the tool loads when a command is first given an
// expression. The module hands over its functions in this table; the tool's
// own NameRegex functions call them.
struct RegexModule {
    NameRegex::CCompiled* (*compile)(const std::string& pattern, std::string* reason);
    bool (*matches)(const NameRegex::CCompiled& regex, std::string_view name);
    void (*free)(NameRegex::CCompiled* regex) noexcept;
};

// The module's one entry: its table, or null when version is not the one it
// was built for.
#define QOR_REGEX_ENTRY "qor_tool_regex"
