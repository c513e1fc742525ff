// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ArchiveWalk.h"

#include "document/core/ImageFile.h"
#include "framework/core/File.h"
#include "framework/core/FileException.h"
#include "framework/core/PageBuffer.h"
#include "model/ItemName.h"
#include "tools/Commands.h"
#include "tools/FileReader.h"
#include "tools/ProcessPool.h"
#include "tools/WorkPool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <tuple>

namespace ArchiveWalk {

namespace {

// Up to this many files, each is read as its first page and then the rest.
constexpr std::size_t kFirstPageFirstUpTo = 4096;

bool HasImageExtension(std::string_view name) {
    if (name.size() < 3)
        return false;
    const std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 'x';
}

// A file found, and the file it is: (device, inode) when known.
struct Found {
    std::string path;
    std::uint64_t device = 0, inode = 0;
    bool known = false;   // device and inode are the file's
    bool regular = false; // a regular file when listed
};

// Finds the images under a folder; symbolic links to folders are not
// followed, so a link cannot make the walk go round in circles. A file's
// inode comes from its folder's entry, its device from the folder, so a
// regular file costs no call of its own.
void Walk(const std::string& folder, std::vector<Found>& files, std::vector<std::string>& errors) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errors.push_back(CFileException(CFileException::Operation::Open, folder, errno).what());
        return;
    }
    struct stat self;
    const bool onDevice = ::fstat(::dirfd(dir), &self) == 0;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        std::string path = prefix + std::string(name);
        struct stat st;
        bool statted = false;
        if (type == DT_UNKNOWN) {
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
            statted = true;
        }
        if (type == DT_DIR) {
            folders.push_back(std::move(path));
        } else if (HasImageExtension(name)) {
            // A FIFO, socket or device (or a link to one) would block or never
            // end; it is passed over and the search goes on. A link that
            // leads nowhere is kept, so its read says why.
            Found found{std::move(path)};
            bool special = type != DT_REG && type != DT_LNK;
            if (type == DT_REG) {
                found.regular = true;
                found.known = statted || onDevice;
                found.device = statted ? st.st_dev : self.st_dev;
                found.inode = statted ? st.st_ino : entry->d_ino;
            } else if (type == DT_LNK && ::stat(found.path.c_str(), &st) == 0) {
                special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
                found.regular = S_ISREG(st.st_mode);
                found.known = true;
                found.device = st.st_dev;
                found.inode = st.st_ino;
            }
            if (special)
                PrintError("skipped " + found.path + ": not a regular file");
            else
                files.push_back(std::move(found));
        }
    }
    ::closedir(dir);
    for (const std::string& sub : folders)
        Walk(sub, files, errors);
}

} // namespace

CImageList ListImages(std::span<const std::string> paths) {
    CImageList list;
    std::vector<Found> all;
    for (const std::string& path : paths) {
        const std::size_t from = all.size();
        struct stat st;
        const bool found = ::stat(path.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) {
            Walk(path, all, list.errors);
            std::sort(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                      [](const Found& a, const Found& b) { return a.path < b.path; });
        } else if (found) {
            // Named outright: searched whatever its name.
            all.push_back({path, static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino), true, S_ISREG(st.st_mode)});
        } else {
            all.push_back({path}); // its read says why
        }
    }
    // Each file under the first of its paths: the others are dropped.
    std::vector<std::uint32_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(all[a].known, all[a].device, all[a].inode, a) <
               std::tie(all[b].known, all[b].device, all[b].inode, b);
    });
    std::vector<bool> dropped(all.size());
    for (std::size_t k = 1; k < order.size(); ++k) {
        const Found &before = all[order[k - 1]], &file = all[order[k]];
        if (file.known && before.known && file.device == before.device &&
            file.inode == before.inode)
            dropped[order[k]] = true;
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!dropped[i])
            kept.push_back(static_cast<std::uint32_t>(i));
    std::sort(kept.begin(), kept.end(),
              [&](std::uint32_t a, std::uint32_t b) { return all[a].path < all[b].path; });
    list.files.reserve(kept.size());
    list.regular.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        Found& file = all[kept[k]];
        if (k > 0 && file.path == list.files.back())
            continue; // one path named twice, neither of them found
        list.files.push_back(std::move(file.path));
        list.regular.push_back(file.regular);
    }
    return list;
}

std::size_t WorkerCount(std::size_t count) {
    return CWorkPool::ThreadCount(count);
}

CPrinter::CPrinter(const std::vector<std::string>& listErrors) {
    for (const std::string& error : listErrors)
        PrintError(error);
    m_Failed = !listErrors.empty();
}

CPrinter::~CPrinter() {
    PrintOut(m_Out);
}

void CPrinter::Take(std::string_view text, std::string_view error) {
    constexpr std::size_t kBuffer = 64 * 1024;
    if (!error.empty()) {
        PrintOut(m_Out);
        m_Out.clear();
        std::fflush(stdout);
        PrintError(std::string(error));
        m_Failed = true;
    }
    if (text.empty())
        return;
    m_Matched = true;
    if (m_Out.size() + text.size() > kBuffer) {
        PrintOut(m_Out);
        m_Out.clear();
        if (text.size() > kBuffer)
            return PrintOut(text);
    }
    m_Out += text;
}

bool CPrinter::Finish() {
    PrintOut(m_Out);
    m_Out.clear();
    return m_Failed;
}

int CPrinter::MatchStatus() {
    if (Finish())
        return 2;
    return m_Matched ? 0 : 1;
}

void ScanAll(const CImageList& list,
             const std::function<std::string(std::size_t, const CImageView&)>& scan,
             CPrinter& printer) {
    const std::vector<std::string>& files = list.files;
    CFileReader reader; // each worker process has its own copy
    reader.SetFirstPageFirst(files.size() <= kFirstPageFirstUpTo);
    CProcessPool::Run(
        files.size(), WorkerCount(files.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            try {
                const CImageView image(
                    reader.Read(files[i], RamLayout::kImageFullSize, list.regular[i]));
                CheckCompleteImage(files[i], image.GetSize());
                text = scan(i, image);
            } catch (const CFileException& e) {
                error = e.what();
            }
        },
        [&](std::size_t, std::string_view text, std::string_view error) {
            printer.Take(text, error);
        });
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

bool PrintByFile(const std::vector<std::string>& listErrors, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors) {
    for (const std::string& error : listErrors)
        PrintError(error);
    bool failed = !listErrors.empty();
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!readErrors[i].empty()) {
            PrintOut(out);
            out.clear();
            std::fflush(stdout);
            PrintError(readErrors[i]);
            failed = true;
        }
        out += texts[i];
    }
    PrintOut(out);
    return failed;
}

} // namespace ArchiveWalk
