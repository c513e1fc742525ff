// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Regular expressions over names, Latin-1 bytes, case folded: RE2, linear in
// the name and bounded in memory whatever the pattern. Programs link the
// engine (NameRegexRe2.cpp, the library qorregex), or define these three
// themselves to reach it in a module, as qor-tool does so that its start
// loads no RE2 unless a command asks for an expression.
namespace NameRegex {

struct CCompiled;

// The compiled pattern, or null with *reason: the construct a linear-time
// engine cannot have, or what else is wrong with the pattern.
CCompiled* Compile(const std::string& pattern, std::string* reason);
bool Matches(const CCompiled& regex, std::string_view name);
void Free(CCompiled* regex) noexcept;

} // namespace NameRegex
