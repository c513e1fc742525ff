// SPDX-License-Identifier: GPL-3.0-or-later
// The regular expression engine of NameRegex.h: RE2. Nothing else is in
// this file, so that a program defining those functions itself never pulls
// it (nor RE2) in from the library.
#include "archive/engine/NameRegex.h"

#include <cstdint>
#include <re2/re2.h>

namespace {

// What the compiled pattern may take; a larger one is refused as too large.
constexpr std::int64_t kRegexMemory = 64 << 20;

// The constructs a linear-time engine cannot have, named for the message.
std::string UnsupportedConstruct(const re2::RE2& regex) {
    const std::string& arg = regex.error_arg();
    const std::string& pattern = regex.pattern();
    if (regex.error_code() == re2::RE2::ErrorBadEscape && arg.size() == 2 && arg[1] >= '1' &&
        arg[1] <= '9')
        return "back-references such as " + arg + " are not supported";
    if (arg.rfind("(?=", 0) == 0 || arg.rfind("(?!", 0) == 0)
        return "lookahead (?=...) is not supported";
    if (arg.rfind("(?<", 0) == 0 && (pattern.find("(?<=") != std::string::npos ||
                                      pattern.find("(?<!") != std::string::npos))
        return "lookbehind (?<=...) is not supported";
    return regex.error();
}

} // namespace

namespace NameRegex {

struct CCompiled {
    re2::RE2 regex;
};

CCompiled* Compile(const std::string& pattern, std::string* reason) {
    // RE2 runs in time linear in the name and never recurses; names are
    // Latin-1 bytes, and its case folding covers Latin-1 letters.
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_never_capture(true);
    options.set_log_errors(false);
    options.set_max_mem(kRegexMemory);
    auto* compiled = new CCompiled{re2::RE2(pattern, options)};
    if (compiled->regex.ok())
        return compiled;
    *reason = UnsupportedConstruct(compiled->regex);
    delete compiled;
    return nullptr;
}

bool Matches(const CCompiled& regex, std::string_view name) {
    return re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), regex.regex);
}

void Free(CCompiled* regex) noexcept {
    delete regex;
}

} // namespace NameRegex
