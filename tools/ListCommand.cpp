// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "tools/Csv.h"
#include "model/ItemAddress.h"
#include "archive/engine/JsonText.h"
#include "model/ItemName.h"

#include <cstdio>

namespace {

// Banks are indexed from 0 but shown from 1, so index 0 is "User 1".
std::string BankLabel(std::size_t bank) {
    return "User " + std::to_string(bank + 1);
}

// Writes the document by hand: each loop puts the comma before every element but its first, so
// empty or single lists need no special case. Drums are included here whether or not --drums was
// given.
std::string Json(const CBankArray& banks) {
    std::string out = "{\"banks\": [";
    for (std::size_t b = 0; b < banks.size(); ++b) {
        out += b ? ", " : "";
        out += "{\"label\": ";
        JsonText::AppendLatin1(out, BankLabel(b));
        out += ", \"groups\": [";
        for (std::size_t g = 0; g < CBank::kGroupCount; ++g) {
            const CGroup& group = banks[b].m_Groups[g];
            out += g ? ", " : "";
            out += "{\"name\": ";
            JsonText::AppendLatin1(out, group.m_Name);
            out += ", \"sounds\": [";
            for (std::size_t s = 0; s < CGroup::kSoundCount; ++s) {
                out += s ? ", " : "";
                JsonText::AppendLatin1(out, group.m_Sounds[s].m_Name);
            }
            out += "]}";
        }
        out += "], \"kits\": [";
        for (std::size_t k = 0; k < CBank::kKitCount; ++k) {
            const CKit& kit = banks[b].m_Kits[k];
            out += k ? ", " : "";
            out += "{\"name\": ";
            JsonText::AppendLatin1(out, kit.m_Name);
            out += ", \"drums\": [";
            for (std::size_t d = 0; d < CKit::kDrumCount; ++d) {
                out += d ? ", " : "";
                JsonText::AppendLatin1(out, kit.m_Drums[d].m_Name);
            }
            out += "]}";
        }
        out += "]}";
    }
    return out + "]}\n";
}

std::string CsvList(const CBankArray& banks) {
    std::string out = "item,name";
    out += Csv::kEndOfRecord;
    for (const CItemAddress& item : CItemAddress::All()) {
        out += item.ToString();
        out += ',';
        // Converted to UTF-8 before it goes to the CSV writer, so quoting is decided on the text
        // that is written out.
        Csv::AppendField(out, ItemName::ToUtf8(item.NameIn(banks)));
        out += Csv::kEndOfRecord;
    }
    return out;
}

// The tree as the window shows it: each bank, its groups with their sounds,
// then its kits (with drums when asked); addresses in the first column.
std::string Tree(const CBankArray& banks, bool drums) {
    // The samples stand for the longest address each listing can show: 10 characters with drums, 9
    // without. Longer addresses need a longer sample, because the padding below is an unsigned
    // subtraction.
    const std::size_t width =
        drums ? std::string("U1.K1.D128").size() : std::string("U1.G16.S8").size();
    std::string out;
    auto row = [&](const std::string& address, std::size_t depth, std::string_view name,
                   bool text) {
        out += address;
        // Names start at column width + 2 + 2 * depth whatever the address length. Without drums,
        // "U1" at depth 0 gets 9 spaces and "U1.G16.S8" at depth 2 gets 6, so the names begin
        // after 11 and 15 characters. An unnamed item gets no padding, which keeps trailing spaces
        // off its line.
        if (!name.empty())
            out.append(width + 2 - address.size() + 2 * depth, ' ');
        // Bank labels are made here and go out as they are; names from the image pass through the
        // terminal writer.
        if (text)
            out += name;
        else
            ItemName::AppendForTerminal(out, name);
        out += '\n';
    };
    for (std::size_t b = 0; b < banks.size(); ++b) {
        row("U" + std::to_string(b + 1), 0, BankLabel(b), true);
        for (const CItemAddress& item : CItemAddress::InTreeOrder(b))
            if (drums || item.GetKind() != CItemAddress::Kind::Drum)
                row(item.ToString(), item.IsHeading() ? 1 : 2, item.NameIn(banks), false);
    }
    return out;
}

} // namespace

int RunList(const CCommandLine& line) {
    line.ExpectOperands(1, 1, "[--json | --csv | --drums] FILE");
    // Checked before the file is loaded, so a contradictory command line fails without reading
    // anything.
    if (line.Has("--json") && line.Has("--csv"))
        line.Fail("--json and --csv exclude each other");
    const auto banks = LoadBanks(line.Operands()[0]);
    if (line.Has("--json"))
        PrintOut(Json(*banks));
    else if (line.Has("--csv"))
        PrintOut(CsvList(*banks));
    else
        PrintOut(Tree(*banks, line.Has("--drums")));
    return 0;
}

// Gives other commands the same table that --csv prints. Its header, item,name, is the one CsvRows
// in NameTable.cpp insists on.
std::string NamesCsv(const CBankArray& banks) {
    return CsvList(banks);
}
