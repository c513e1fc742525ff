// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's side of the regular expression module, loaded when the first
// expression is compiled. Matching and freeing come only after a compile
// succeeded.
#include "tools/RegexModule.h"

#include "tools/ToolModule.h"

namespace {

const RegexModule* g_Module = nullptr;

const RegexModule& Module() {
    if (!g_Module)
        g_Module = &LoadToolModule<RegexModule>("qor-tool-regex.so", QOR_REGEX_ENTRY,
                                                "the regular expression support");
    return *g_Module;
}

} // namespace

namespace NameRegex {

CCompiled* Compile(const std::string& pattern, std::string* reason) {
    return Module().compile(pattern, reason);
}

bool Matches(const CCompiled& regex, std::string_view name) {
    return g_Module->matches(regex, name);
}

void Free(CCompiled* regex) noexcept {
    if (regex)
        g_Module->free(regex);
}

} // namespace NameRegex
