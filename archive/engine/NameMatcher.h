// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/NameRegex.h"
#include "archive/engine/NameScan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A regular expression the matcher refuses: what() is "invalid regular
// expression "PATTERN": reason", the reason naming the construct a
// linear-time engine cannot have.
class CPatternError : public std::runtime_error {
public:
    CPatternError(const std::string& message, std::string reason)
        : std::runtime_error(message), m_Reason(std::move(reason)) {}
    const std::string& Reason() const noexcept { return m_Reason; }

private:
    std::string m_Reason;
};

// Whether a name holds a pattern: a substring found case-insensitively with
// ItemName::kFold, or an RE2 expression over the Latin-1 bytes (linear time,
// bounded memory whatever the pattern). The pattern is Latin-1 bytes.
class CNameMatcher {
public:
    // Throws CPatternError for a regular expression RE2 refuses.
    CNameMatcher(std::string pattern, bool regex);
    ~CNameMatcher();
    CNameMatcher(const CNameMatcher&) = delete;
    CNameMatcher& operator=(const CNameMatcher&) = delete;

    // False only for a name field that cannot match: most fields of an
    // archive are ruled out so, without their names being folded.
    bool MayMatch(const std::uint8_t* field, std::size_t width) const noexcept {
        return m_Regex || m_Folded.size() < 2 || NameScan::MayHold(field, width, m_Start);
    }

    bool Matches(std::string_view name) const;
    bool IsRegex() const noexcept { return m_Regex != nullptr; }
    // The pattern as ItemName::kFold folds it.
    const std::string& Folded() const noexcept { return m_Folded; }

private:
    struct FreeRegex {
        void operator()(NameRegex::CCompiled* regex) const noexcept;
    };
    std::unique_ptr<NameRegex::CCompiled, FreeRegex> m_Regex;
    std::string m_Folded;
    NameScan::Start m_Start{};
};
