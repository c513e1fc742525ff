// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/ImageView.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The tool's side of an archive walk: scanning in worker processes and
// printing per-file results in path order.
namespace ArchiveWalk {

// What scan says of each file, and each file's error, by index.
struct CScanResult {
    std::vector<std::string> texts;
    std::vector<std::string> errors; // empty for a file that was scanned
};

// Reads every file once, on every core, in worker processes, and keeps what
// scan(index, image) returns for each complete image. A file that could not
// be read or is not a complete image gets its error instead and is not
// scanned. scan runs in another process: it may change nothing but what it
// returns.
CScanResult ScanAll(const std::vector<std::string>& files,
                    const std::function<std::string(std::size_t index, const CImageView& image)>& scan);

// Prints the listing errors, then each file's text in path order with its
// read error on stderr at its place. Returns whether there was any error.
bool PrintByFile(const std::vector<std::string>& listErrors, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors);

// As PrintByFile, for a search whose texts are its matches: returns the exit
// status, 2 on any error, else 0 when anything matched and 1 when nothing did.
int PrintMatches(const std::vector<std::string>& listErrors,
                 const std::vector<std::string>& matches,
                 const std::vector<std::string>& readErrors);

// As PrintByFile, the files passed over by the listing first.
bool PrintByFile(const CImageList& list, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors);
int PrintMatches(const CImageList& list, const std::vector<std::string>& matches,
                 const std::vector<std::string>& readErrors);

} // namespace ArchiveWalk
