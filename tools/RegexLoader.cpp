// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's side of the regular expression module: found from the program's
// own folder (installed, in the package's module folder; in the build tree,
// beside the program), loaded when the first expression is compiled and kept
// for the run. Matching and freeing come only after a compile succeeded.
#include "tools/RegexModule.h"

#include "QorVersion.h"
#include "base/ModuleLoader.h"
#include "tools/ToolError.h"

// The module's folder relative to the program's, as installed.
#ifndef QOR_TOOL_MODULE_DIR
#define QOR_TOOL_MODULE_DIR "."
#endif

namespace {

const RegexModule* g_Module = nullptr;

const RegexModule& Module() {
    if (!g_Module) {
        std::string problem;
        g_Module = LoadModuleTable<RegexModule>(QOR_TOOL_MODULE_DIR, "qor-tool-regex.so",
                                                QOR_REGEX_ENTRY, "the regular expression support",
                                                "qor-tool", QOR_VERSION, problem);
        if (!g_Module)
            throw CToolError(problem);
    }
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
