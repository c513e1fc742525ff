// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/NameMatcher.h"

#include "model/ItemName.h"

#include <algorithm>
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

CNameMatcher::CNameMatcher(std::string pattern, bool regex) {
    if (regex) {
        // RE2 runs in time linear in the name and never recurses; names are
        // Latin-1 bytes, and its case folding covers Latin-1 letters.
        re2::RE2::Options options;
        options.set_encoding(re2::RE2::Options::EncodingLatin1);
        options.set_case_sensitive(false);
        options.set_never_capture(true);
        options.set_log_errors(false);
        options.set_max_mem(kRegexMemory);
        m_Regex = std::make_unique<re2::RE2>(pattern, options);
        if (!m_Regex->ok()) {
            std::string reason = UnsupportedConstruct(*m_Regex);
            throw CPatternError("invalid regular expression \"" + ItemName::ToUtf8(pattern) +
                                    "\": " + reason,
                                reason);
        }
    }
    for (char& c : pattern)
        c = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(c)]);
    m_Folded = std::move(pattern);
    if (m_Folded.size() >= 2)
        m_Start = NameScan::StartOf(m_Folded);
}

CNameMatcher::~CNameMatcher() = default;

bool CNameMatcher::Matches(std::string_view name) const {
    if (m_Regex)
        return re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *m_Regex);
    if (m_Folded.size() > name.size())
        return false;
    char folded[32];
    const std::size_t size = std::min(name.size(), sizeof folded);
    for (std::size_t i = 0; i < size; ++i)
        folded[i] = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(name[i])]);
    return std::string_view(folded, size).find(m_Folded) != std::string_view::npos;
}
