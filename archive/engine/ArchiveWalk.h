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
// every core, and the lines of results in path order.
namespace ArchiveWalk {

// The images at or below each path: a folder is searched through for files
// ending in .kx (links to folders are not followed), a file named outright is
// taken whatever its name. Each file is taken once, under the first path met
// (the operands in order, each one's files in path order): a link to an image
// in the walk, a second hard link or a folder named twice adds nothing.
// Sorted by path.
struct CImageList {
    std::vector<std::string> files;
    std::vector<std::string> errors; // folders that could not be read
    std::vector<bool> regular;       // by file: the listing saw a regular file
    // "skipped PATH: not a regular file" for each FIFO, socket or device
    // (or link to one) passed over
    std::vector<std::string> skipped;
};
CImageList ListImages(std::span<const std::string> paths);

// The number of workers a scan and ReadAll run for count files; visit's
// worker is below it.
std::size_t WorkerCount(std::size_t count);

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
std::vector<std::string> ReadAll(const std::vector<std::string>& files, const Ranges& ranges,
                                 const std::function<void(std::size_t index, std::size_t worker,
                                                          const CImageView& image)>& visit);

// "FILE: ITEM: NAME\n", as find prints a match.
void AppendItemLine(std::string& out, std::string_view path, const CItemAddress& item,
                    std::string_view name);

} // namespace ArchiveWalk
