// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of the regular expression module: its functions for the tool of
// the same version.
#include "tools/RegexModule.h"

#include "QorVersion.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const RegexModule*
qor_tool_regex(const char* version) {
    static const RegexModule table{&NameRegex::Compile, &NameRegex::Matches, &NameRegex::Free};
    return version && std::strcmp(version, QOR_VERSION) == 0 ? &table : nullptr;
}
