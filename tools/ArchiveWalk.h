// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/ImageView.h"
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

// The number of workers ReadAll runs for count files; visit's worker is below it.
std::size_t WorkerCount(std::size_t count);

// Reads every file once, on every core, and calls visit(index, worker, image)
// for each complete image on the worker's thread. Returns a message for each
// file that could not be read or is not a complete image (empty for the rest);
// such a file is not visited.
std::vector<std::string>
ReadAll(const std::vector<std::string>& files,
        const std::function<void(std::size_t index, std::size_t worker, const CImageView& image)>&
            visit);

// Parts of a file, {offset, size}.
using Ranges = std::vector<std::pair<std::uint64_t, std::size_t>>;

// Reads the ranges of a complete image into image-sized memory, each at its
// own offset; the bytes between are left as they are. The file is opened as
// carefully as ReadAll opens it. Throws CFileException.
void ReadRanges(const std::string& path, const Ranges& ranges, std::span<std::uint8_t> image);

// As ReadAll, reading only the ranges of each file: the image visit sees
// holds them at their offsets and zeros elsewhere.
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
