#pragma once

#include "tools/ImageView.h"
#include "model/ItemAddress.h"

#include <cstddef>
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

// What a search looks at: only the name fields, or the parameter blocks too.
enum class Need { Names, Whole };

// The number of workers ReadAll runs for count files; visit's worker is below it.
std::size_t WorkerCount(std::size_t count);

// Reads every file once, on every core, and calls visit(index, worker, image)
// for each complete image on the worker's thread. Returns a message for each
// file that could not be read or is not a complete image (empty for the rest);
// such a file is not visited.
std::vector<std::string>
ReadAll(const std::vector<std::string>& files, Need need,
        const std::function<void(std::size_t index, std::size_t worker, const CImageView& image)>&
            visit);

// "FILE: ITEM: NAME\n", as find prints a match.
void AppendItemLine(std::string& out, std::string_view path, const CItemAddress& item,
                    std::string_view name);

// Prints the listing errors, then each file's text in path order with its
// read error on stderr at its place. Returns whether there was any error.
bool PrintByFile(const std::vector<std::string>& listErrors, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors);

} // namespace ArchiveWalk
