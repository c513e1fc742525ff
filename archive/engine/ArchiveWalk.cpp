// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/ArchiveWalk.h"

#include "document/core/ImageFile.h"
#include "base/File.h"
#include "base/FileException.h"
#include "base/PageBuffer.h"
#include "model/ItemName.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/WorkPool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <tuple>
#include <utility>

namespace ArchiveWalk {

namespace {

bool HasImageExtension(std::string_view name) {
    if (name.size() < 3)
        return false;
    const std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 'x';
}

// The files found so far, and the file each one is.
struct Listing {
    std::vector<std::string> paths;
    std::vector<bool> regular; // a regular file when listed
    struct Identity {
        std::uint64_t device, inode;
        std::uint32_t index; // into paths
    };
    std::vector<Identity> identities; // of the files whose are known

    void Reserve(std::size_t more) {
        paths.reserve(paths.size() + more);
        regular.reserve(regular.size() + more);
        identities.reserve(identities.size() + more);
    }
    void Add(std::string path, bool isRegular) {
        paths.push_back(std::move(path));
        regular.push_back(isRegular);
    }
    void Add(std::string path, bool isRegular, std::uint64_t device, std::uint64_t inode) {
        identities.push_back({device, inode, static_cast<std::uint32_t>(paths.size())});
        Add(std::move(path), isRegular);
    }
};

// A folder's entry: its name, with a '/' after a folder's, so that names
// sort as the paths below them do ("a.kx" before "a/", "a/" before "a0").
struct Entry {
    std::uint64_t head; // the name's first 8 bytes, the first the highest
    std::string name;
    std::uint64_t inode;
    unsigned char type;
};

// An entry's place in the sort: its head and where it is. Sorting these
// rather than the entries moves 16 bytes a swap instead of a string's 56;
// names are compared only where their first 8 bytes are the same.
struct SortKey {
    std::uint64_t head;
    std::size_t index;
};

// Sorts items by a 64-bit key, then by less where keys are equal. The keys
// are sorted by their bytes, from the last to the first (a pass for each
// byte in which they differ), as comparing them pair by pair in a large
// folder mispredicts a branch at nearly every comparison.
template <typename T, typename Key, typename Less>
void SortByKey(std::vector<T>& items, Key key, Less less) {
    const auto byKey = [&](const T& a, const T& b) {
        return key(a) != key(b) ? key(a) < key(b) : less(a, b);
    };
    constexpr std::size_t kCompareBelow = 256;
    if (items.size() < kCompareBelow) {
        std::sort(items.begin(), items.end(), byKey);
        return;
    }
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (const T& item : items)
        for (std::size_t b = 0; b < 8; ++b)
            ++counts[b][(key(item) >> (8 * b)) & 0xff];
    std::vector<T> sorted(items.size());
    for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& at = counts[b];
        if (std::find(at.begin(), at.end(), items.size()) != at.end())
            continue; // every key has the same byte here
        std::uint32_t next = 0;
        for (std::uint32_t& count : at)
            next += std::exchange(count, next);
        for (const T& item : items)
            sorted[at[(key(item) >> (8 * b)) & 0xff]++] = item;
        items.swap(sorted);
    }
    for (std::size_t from = 0, to; from < items.size(); from = to) {
        for (to = from + 1; to < items.size() && key(items[to]) == key(items[from]);)
            ++to;
        if (to - from > 1)
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(from),
                      items.begin() + static_cast<std::ptrdiff_t>(to), less);
    }
}

constexpr std::size_t kFetchAhead = 8;

std::uint64_t HeadOf(std::string_view name) {
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k)
        head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0);
    return head;
}

// Finds the images under a folder, in path order; symbolic links to folders
// are not followed, so a link cannot make the walk go round in circles. A
// file's inode comes from its folder's entry, its device from the folder, so
// a regular file costs no call of its own.
void Walk(const std::string& folder, Listing& files, std::vector<std::string>& errors,
          std::vector<std::string>& skipped) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errors.push_back(CFileException(CFileException::Operation::Open, folder, errno).what());
        return;
    }
    struct stat self;
    const bool onDevice = ::fstat(::dirfd(dir), &self) == 0;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<Entry> entries;
    // A folder's size says roughly how many entries it holds (ext4 takes 16
    // to 30 bytes an entry): room for them up front spares the copies, and
    // the fresh pages, of a vector grown by halves. Pages not used are never
    // touched.
    if (onDevice)
        entries.reserve(std::min<std::size_t>(static_cast<std::size_t>(self.st_size) / 16, 1 << 20));
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat((prefix + std::string(name)).c_str(), &st) != 0)
                continue;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        if (type == DT_DIR)
            entries.push_back({HeadOf(name), std::string(name) + '/', entry->d_ino, type});
        else if (HasImageExtension(name))
            entries.push_back({HeadOf(name), std::string(name), entry->d_ino, type});
    }
    ::closedir(dir);
    std::vector<SortKey> order(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        order[k] = {entries[k].head, k};
    // By name: by head, then by the whole name where heads are equal.
    SortByKey(
        order, [](const SortKey& key) { return key.head; },
        [&](const SortKey& a, const SortKey& b) {
            return entries[a.index].name < entries[b.index].name;
        });
    // Room for every entry at once: growing by halves would fault in fresh
    // pages for each copy, which costs more than the paths themselves.
    files.Reserve(entries.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Entries are met in name order, far from their folder's order:
        // asked for a few ahead, they are in the cache when their turn comes.
        if (k + kFetchAhead < order.size()) {
            const Entry* ahead = &entries[order[k + kFetchAhead].index];
            __builtin_prefetch(ahead);
            __builtin_prefetch(&ahead->type);
        }
        Entry& entry = entries[order[k].index];
        if (entry.type == DT_DIR) {
            entry.name.pop_back();
            Walk(prefix + entry.name, files, errors, skipped);
            continue;
        }
        std::string path = prefix + entry.name;
        // A FIFO, socket or device (or a link to one) would block or never
        // end; it is passed over and the search goes on. A link that leads
        // nowhere is kept, so its read says why.
        struct stat st;
        if (entry.type == DT_REG) {
            if (onDevice)
                files.Add(std::move(path), true, self.st_dev, entry.inode);
            else
                files.Add(std::move(path), true);
        } else if (entry.type != DT_LNK) {
            skipped.push_back("skipped " + path + ": not a regular file");
        } else if (::stat(path.c_str(), &st) != 0) {
            files.Add(std::move(path), false);
        } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            files.Add(std::move(path), S_ISREG(st.st_mode), st.st_dev, st.st_ino);
        } else {
            skipped.push_back("skipped " + path + ": not a regular file");
        }
    }
}

} // namespace

CImageList ListImages(std::span<const std::string> paths) {
    CImageList list;
    Listing all;
    // Each operand is asked what it is; many of them on every core, as one
    // after another that took 20,000 files named outright 10 ms warm and a
    // read of the disk each cold, before any of them could be read.
    std::vector<struct stat> stats(paths.size());
    std::vector<char> found(paths.size());
    auto look = [&](std::size_t i, std::size_t) {
        found[i] = ::stat(paths[i].c_str(), &stats[i]) == 0;
    };
    constexpr std::size_t kLookAlone = 64;
    if (paths.size() < kLookAlone)
        for (std::size_t i = 0; i < paths.size(); ++i)
            look(i, 0);
    else
        CWorkPool::Run(paths.size(), CWorkPool::ThreadCount(paths.size() / kLookAlone), look);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const struct stat& st = stats[i];
        if (!found[i])
            all.Add(path, false); // its read says why
        else if (S_ISDIR(st.st_mode))
            Walk(path, all, list.errors, list.skipped);
        else // named outright: searched whatever its name
            all.Add(path, S_ISREG(st.st_mode), st.st_dev, st.st_ino);
    }
    // Each file under the first of its paths: the others are dropped.
    std::vector<bool> dropped(all.paths.size());
    SortByKey(
        all.identities, [](const Listing::Identity& id) { return id.inode; },
        [](const Listing::Identity& a, const Listing::Identity& b) {
            return std::tie(a.device, a.index) < std::tie(b.device, b.index);
        });
    for (std::size_t k = 1; k < all.identities.size(); ++k) {
        const auto &before = all.identities[k - 1], &file = all.identities[k];
        if (file.inode == before.inode && file.device == before.device)
            dropped[file.index] = true;
    }
    // One operand's files are in path order already, and its paths differ:
    // with none dropped they are the list as they are, without a copy of
    // every path's place into fresh pages.
    if (paths.size() == 1 && std::find(dropped.begin(), dropped.end(), true) == dropped.end()) {
        list.files = std::move(all.paths);
        list.regular = std::move(all.regular);
        return list;
    }
    // Several are merged.
    std::vector<std::uint32_t> order;
    order.reserve(all.paths.size());
    for (std::size_t i = 0; i < all.paths.size(); ++i)
        if (!dropped[i])
            order.push_back(static_cast<std::uint32_t>(i));
    // Named in order already, as a shell's list of names mostly is: a look at
    // each neighbour instead of a sort.
    const auto byPath = [&](std::uint32_t a, std::uint32_t b) { return all.paths[a] < all.paths[b]; };
    if (paths.size() > 1 && !std::is_sorted(order.begin(), order.end(), byPath))
        std::stable_sort(order.begin(), order.end(), byPath);
    list.files.reserve(order.size());
    list.regular.reserve(order.size());
    for (std::uint32_t i : order) {
        if (!list.files.empty() && all.paths[i] == list.files.back())
            continue; // one path named twice, neither of them found
        list.files.push_back(std::move(all.paths[i]));
        list.regular.push_back(all.regular[i]);
    }
    return list;
}

std::size_t WorkerCount(std::size_t count) {
    return CWorkPool::ThreadCount(count);
}

namespace {

// When a read has a thread for every CPU the process may run on, each
// thread keeps to one of them while it reads: left to the scheduler, two
// threads reading on two CPUs ran by turns on one of them for tens of
// milliseconds while the other idled (dupes over 2,000 images on two CPUs:
// 36-67 ms, each on its own CPU 35-38 ms). The thread that called keeps the
// CPUs it had once the read is done.
class CCpuPinning {
public:
    explicit CCpuPinning(std::size_t threads) {
#ifdef __linux__
        CPU_ZERO(&m_Allowed);
        if (threads < 2 || ::sched_getaffinity(0, sizeof m_Allowed, &m_Allowed) != 0 ||
            static_cast<std::size_t>(CPU_COUNT(&m_Allowed)) != threads)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_Allowed))
                m_Cpus.push_back(cpu);
#else
        (void)threads;
#endif
    }
    ~CCpuPinning() {
#ifdef __linux__
        if (m_CallerPinned)
            ::sched_setaffinity(0, sizeof m_Allowed, &m_Allowed);
#endif
    }
    CCpuPinning(const CCpuPinning&) = delete;
    CCpuPinning& operator=(const CCpuPinning&) = delete;

    // On the worker's own thread, before its first file.
    void Pin(std::size_t worker) {
#ifdef __linux__
        if (worker >= m_Cpus.size())
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_Cpus[worker], &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0 && worker == 0)
            m_CallerPinned = true;
#else
        (void)worker;
#endif
    }

private:
#ifdef __linux__
    cpu_set_t m_Allowed;
#endif
    std::vector<int> m_Cpus; // empty: no thread is pinned
    bool m_CallerPinned = false;
};

} // namespace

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
    // fastest between equally aligned pages. Each made by its own thread,
    // side by side with the others, rather than all of them here first.
    std::vector<CPageBuffer> images(threads);
    CCpuPinning pinning(threads);
    CWorkPool::Run(files.size(), threads, [&](std::size_t i, std::size_t worker) {
        if (!images[worker].Get()) {
            pinning.Pin(worker);
#ifdef __linux__
            // A thread of the pool's own opens and closes its files in a
            // table of descriptors of its own: in the one all threads share,
            // each open and close waits for the others' at its lock.
            if (worker != 0)
                ::unshare(CLONE_FILES);
#endif
            images[worker].Reserve(RamLayout::kImageFullSize);
        }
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
