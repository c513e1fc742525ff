// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/BlockIndex.h"
#include "model/ItemAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Searches by parameter bytes over a list of images, in threads: what find
// --same-as and dupes answer, for a program that must not fork.
namespace ContentSearch {

struct Match {
    std::uint32_t file; // index into the files searched
    std::uint16_t item; // CItemAddress::GetIndex()
    std::string name;
};

struct SameAsResult {
    std::string error;               // the reference could not be read
    std::vector<Match> matches;      // in file, then item order
    std::vector<std::string> errors; // per file, empty when read
};

// Every item of the reference's kind whose content equals the reference
// item's in the image at path.
SameAsResult SameAs(const std::string& path, const CItemAddress& item,
                    const std::vector<std::string>& files);

struct DuplicatesResult {
    std::vector<std::vector<CBlockIndex::Member>> groups; // as CBlockIndex::Groups
    std::vector<std::string> errors;                      // per file, empty when read
};

DuplicatesResult Duplicates(const std::vector<std::string>& files, CItemAddress::Kind kind,
                            bool includeEmpty);

} // namespace ContentSearch
