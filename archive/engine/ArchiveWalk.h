// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The walk every archive search shares: which files it reads, reading them on
// every core, and printing per-file results in path order.
namespace ArchiveWalk {

// The images at or below each path: a folder is searched through for files
// ending in .kx (links to folders are not followed), a file named outright is
// taken whatever its name. Sorted by path, without repeats.
struct CImageList {
    std::vector<std::string> files;
    std::vector<std::string> errors; // folders that could not be read
};
CImageList ListImages(std::span<const std::string> paths);

// The number of workers ScanAll and ReadAll run for count files; visit's
// worker is below it.
std::size_t WorkerCount(std::size_t count);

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

// Parts of a file, {offset, size}.
using Ranges = std::vector<std::pair<std::uint64_t, std::size_t>>;

// Reads the ranges of a complete image into image-sized memory, each at its
// own offset; the bytes between are left as they are. The file is opened as
// OpenRegularFile opens it. Throws CFileException.
void ReadRanges(const std::string& path, const Ranges& ranges, std::span<std::uint8_t> image);

// Reads the ranges of every file once, on every core, and calls
// visit(index, worker, image) for each complete image on the worker's thread:
// the image holds the ranges at their offsets and zeros elsewhere. Returns a
// message for each file that could not be read or is not a complete image
// (empty for the rest); such a file is not visited.
std::vector<std::string>
ReadAll(const std::vector<std::string>& files, const Ranges& ranges,
        const std::function<void(std::size_t index, std::size_t worker, const CImageView& image)>&
            visit);

// "FILE: ITEM: NAME\n", as find prints a match.
void AppendItemLine(std::string& out, std::string_view path, const CItemAddress& item,
                    std::string_view name);

// Prints the listing errors, then each file's text in path order with its
// read error on stderr at its place. Returns whether there was any error.
bool PrintByFile(const std::vector<std::string>& listErrors, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors);

// As PrintByFile, for a search whose texts are its matches: returns the exit
// status, 2 on any error, else 0 when anything matched and 1 when nothing did.
int PrintMatches(const std::vector<std::string>& listErrors,
                 const std::vector<std::string>& matches,
                 const std::vector<std::string>& readErrors);

} // namespace ArchiveWalk
