// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/NameMatcher.h"

#include "model/ItemName.h"

#include <algorithm>

// Decides whether a name holds a pattern, by a compiled expression or a folded substring search.
// The constructor prepares both forms; a compiled expression then takes precedence in every match.
// MayMatch screens raw fields using m_Start before Matches decides exactly.
CNameMatcher::CNameMatcher(std::string pattern, bool regex) {
    if (regex) {
        std::string reason;
        m_Regex.reset(NameRegex::Compile(pattern, &reason));
        if (!m_Regex)
            throw CPatternError("invalid regular expression \"" + ItemName::ToUtf8(pattern) +
                                    "\": " + reason,
                                reason);
    }
    for (char& c : pattern)
        c = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(c)]);
    m_Folded = std::move(pattern);
    // StartOf reads the first two bytes, so shorter patterns leave m_Start zeroed and MayMatch
    // passes every field.
    if (m_Folded.size() >= 2)
        m_Start = NameScan::StartOf(m_Folded);
}

CNameMatcher::~CNameMatcher() = default;

// CCompiled is incomplete here, so only NameRegex can delete it.
void CNameMatcher::FreeRegex::operator()(NameRegex::CCompiled* regex) const noexcept {
    NameRegex::Free(regex);
}

bool CNameMatcher::Matches(std::string_view name) const {
    if (m_Regex)
        return NameRegex::Matches(*m_Regex, name);
    // An empty pattern gets past this and matches every name, even an empty one.
    if (m_Folded.size() > name.size())
        return false;
    char folded[32];
    const std::size_t size = std::min(name.size(), sizeof folded);
    for (std::size_t i = 0; i < size; ++i)
        folded[i] = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(name[i])]);
    return std::string_view(folded, size).find(m_Folded) != std::string_view::npos;
}
