// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"
#include "archive/engine/NameScan.h"
#include "model/ItemName.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <optional>
#include <cstdint>
#include <memory>
#include <re2/re2.h>
#include <span>

namespace {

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

class Matcher {
public:
    Matcher(std::string pattern, bool regex) {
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
            if (!m_Regex->ok())
                throw CToolError("find: invalid regular expression " + ItemName::Quoted(pattern) +
                                 ": " + UnsupportedConstruct(*m_Regex));
        }
        for (char& c : pattern)
            c = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(c)]);
        m_Folded = std::move(pattern);
        if (m_Folded.size() >= 2)
            m_Start = NameScan::StartOf(m_Folded);
    }

    // False only for a name field that cannot match: most fields of an
    // archive are ruled out so, without their names being folded.
    bool MayMatch(const std::uint8_t* field, std::size_t width) const noexcept {
        return m_Regex || m_Folded.size() < 2 || NameScan::MayHold(field, width, m_Start);
    }

    bool Matches(std::string_view name) const {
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

private:
    // What the compiled pattern may take; a larger one is refused as too large.
    static constexpr std::int64_t kRegexMemory = 64 << 20;
    std::unique_ptr<re2::RE2> m_Regex;
    std::string m_Folded;
    NameScan::Start m_Start{};
};

} // namespace

int RunFind(const CCommandLine& line) {
    if (line.Has("--same-as"))
        return RunFindSameAs(line);
    line.ExpectOperands(2, SIZE_MAX, "[--regex] PATTERN PATH...");
    const ItemName::Conversion pattern = ItemName::ToLatin1(line.Operands()[0]);
    if (!pattern)
        throw CToolError("find: the pattern " + pattern.why);
    const Matcher matcher(pattern.bytes, line.Has("--regex"));

    const ArchiveWalk::CImageList list =
        ArchiveWalk::ListImages(std::span(line.Operands()).subspan(1));
    const auto& fields = NameScan::Fields();
    const ArchiveWalk::CScanResult found = ArchiveWalk::ScanAll(
        list.files, [&](std::size_t i, const CImageView& image) {
            std::string lines;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Bytes(0, 0).data());
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (!matcher.MayMatch(bytes + fields[k].offset, fields[k].width))
                    continue;
                const CItemAddress& item = CItemAddress::All()[k];
                const std::string_view name = image.Name(item);
                if (matcher.Matches(name))
                    ArchiveWalk::AppendItemLine(lines, list.files[i], item, name);
            }
            return lines;
        });
    return ArchiveWalk::PrintMatches(list.errors, found.texts, found.errors);
}
