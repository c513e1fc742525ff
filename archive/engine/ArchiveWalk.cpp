// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/ArchiveWalk.h"

#include "document/core/ImageFile.h"
#include "framework/core/File.h"
#include "framework/core/FileException.h"
#include "framework/core/PageBuffer.h"
#include "model/ItemName.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/WorkPool.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace ArchiveWalk {

namespace {

bool HasImageExtension(std::string_view name) {
    if (name.size() < 3)
        return false;
    const std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 'x';
}

// Finds the images under a folder; symbolic links to folders are not
// followed, so a link cannot make the walk go round in circles.
void Walk(const std::string& folder, std::vector<std::string>& files,
          std::vector<std::string>& errors, std::vector<std::string>& skipped) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errors.push_back(CFileException(CFileException::Operation::Open, folder, errno).what());
        return;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        const std::string path = prefix + std::string(name);
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        if (type == DT_DIR) {
            folders.push_back(path);
        } else if (HasImageExtension(name)) {
            // A FIFO, socket or device (or a link to one) would block or never
            // end; it is passed over and the search goes on. A link that
            // leads nowhere is kept, so its read says why.
            struct stat target;
            bool special = type != DT_REG && type != DT_LNK;
            if (type == DT_LNK && ::stat(path.c_str(), &target) == 0)
                special = !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
            if (special)
                skipped.push_back("skipped " + path + ": not a regular file");
            else
                files.push_back(path);
        }
    }
    ::closedir(dir);
    for (const std::string& sub : folders)
        Walk(sub, files, errors, skipped);
}

} // namespace

CImageList ListImages(std::span<const std::string> paths) {
    CImageList list;
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Walk(path, list.files, list.errors, list.skipped);
        else
            list.files.push_back(path); // named outright: searched whatever its name
    }
    std::sort(list.files.begin(), list.files.end());
    list.files.erase(std::unique(list.files.begin(), list.files.end()), list.files.end());
    return list;
}

std::size_t WorkerCount(std::size_t count) {
    return CWorkPool::ThreadCount(count);
}

void ReadRanges(const std::string& path, const Ranges& ranges, std::span<std::uint8_t> image) {
    struct stat st;
    CFile file;
    OpenRegularFile(file, path, st);
    CheckCompleteImage(path, static_cast<std::uint64_t>(st.st_size));
    for (const auto& [offset, size] : ranges) {
        const std::size_t got = file.ReadAt(image.data() + offset, size, offset);
        if (got < size) // cut short since its size was taken
            CheckCompleteImage(path, offset + got);
    }
}

std::vector<std::string>
ReadAll(const std::vector<std::string>& files, const Ranges& ranges,
        const std::function<void(std::size_t, std::size_t, const CImageView&)>& visit) {
    std::vector<std::string> errors(files.size());
    const std::size_t threads = WorkerCount(files.size());
    // On a page boundary, as the ranges start on one: the kernel copies
    // fastest between equally aligned pages.
    std::vector<CPageBuffer> images;
    for (std::size_t t = 0; t < threads; ++t)
        images.emplace_back(RamLayout::kImageFullSize);
    CWorkPool::Run(files.size(), threads, [&](std::size_t i, std::size_t worker) {
        const std::span<std::uint8_t> image(images[worker].Get(), RamLayout::kImageFullSize);
        try {
            ReadRanges(files[i], ranges, image);
        } catch (const CFileException& e) {
            errors[i] = e.what();
            return;
        }
        visit(i, worker, CImageView(image));
    });
    return errors;
}

void AppendItemLine(std::string& out, std::string_view path, const CItemAddress& item,
                    std::string_view name) {
    out += ItemName::EscapeText(path);
    out += ": ";
    out += item.ToString();
    out += ": ";
    ItemName::AppendForTerminal(out, name);
    out += '\n';
}

} // namespace ArchiveWalk
