// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/FolderWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <vector>

namespace {

// What happens to a folder's entries and to the folder itself: told as soon
// as the watch is added.
constexpr std::uint32_t kEntryEvents = IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// What is done to the files in it: the kernel marks each of the folder's
// entries for these, which takes milliseconds in a folder of 20,000 images.
constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kEvents = kEntryEvents | kFileEvents;

} // namespace

CFolderWatch::CFolderWatch() {
    m_Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Fd < 0)
        m_OverLimit = true;
}

CFolderWatch::~CFolderWatch() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool CFolderWatch::OverLimit() const {
    std::lock_guard lock(m_Mutex);
    return m_OverLimit;
}

bool CFolderWatch::AddOne(const std::string& path, std::uint32_t folder, const std::string& name,
                          std::uint32_t events) {
    int wd = ::inotify_add_watch(m_Fd, path.c_str(), events);
#ifdef QOR_TEST_HOOKS
    // Tests stand in for a kernel whose watch limit is reached.
    if (std::getenv("QOR_ARCHIVE_NO_WATCHES")) {
        if (wd >= 0)
            ::inotify_rm_watch(m_Fd, wd);
        wd = -1;
        errno = ENOSPC;
    }
#endif
    std::lock_guard lock(m_Mutex);
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM)
            m_OverLimit = true;
        return false;
    }
    const bool fresh = m_Paths.count(wd) == 0;
    std::vector<Target>& targets = m_Folders[wd];
    if (std::none_of(targets.begin(), targets.end(),
                     [&](const Target& t) { return t.folder == folder && t.name == name; }))
        targets.push_back({folder, name});
    m_Paths[wd] = path;
    return fresh;
}

void CFolderWatch::WatchRoot(const std::string& root, std::uint32_t folder, bool files) {
    if (m_Fd < 0)
        return;
    const std::uint32_t events = files ? kEvents | IN_MASK_ADD : kEntryEvents;
    struct stat rootStat {};
    if (::stat(root.c_str(), &rootStat) == 0 && !S_ISDIR(rootStat.st_mode)) {
        // Saves replace the file by a rename, so its folder is what is watched.
        const std::size_t slash = root.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : root.substr(0, slash);
        AddOne(parent, folder, root.substr(slash == std::string::npos ? 0 : slash + 1), events);
        return;
    }
    AddOne(root, folder, {}, events);
}

bool CFolderWatch::WatchBelow(const std::string& root, std::uint32_t folder) {
    if (m_Fd < 0)
        return false;
    bool fresh = false;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        if (path != root)
            fresh = AddOne(path, folder, {}, kEvents) || fresh;
        DIR* dir = ::opendir(path.c_str()); // a file named outright lists nothing
        if (!dir)
            continue;
        const std::string prefix = path.back() == '/' ? path : path + "/";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Only folders are watched: a folder of 20,000 images makes no
            // path for each of them.
            unsigned char type = entry->d_type;
            if (type != DT_DIR && type != DT_UNKNOWN)
                continue;
            std::string sub = prefix + std::string(name);
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::lstat(sub.c_str(), &st) != 0)
                    continue;
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
            }
            if (type == DT_DIR)
                pending.push_back(std::move(sub));
        }
        ::closedir(dir);
    }
    return fresh;
}

bool CFolderWatch::Read() {
    if (m_Fd < 0)
        return false;
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::lock_guard lock(m_Mutex);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder is synced.
                for (const auto& [wd, targets] : m_Folders)
                    for (const Target& target : targets)
                        m_Dirty.insert(target.folder);
                any = true;
                continue;
            }
            const auto found = m_Folders.find(event->wd);
            if (found == m_Folders.end())
                continue;
            // An event about the watched folder itself has no name.
            const std::string_view name =
                event->len ? std::string_view(event->name) : std::string_view();
            for (const Target& target : found->second)
                if (target.name.empty() || name.empty() || name == target.name) {
                    m_Dirty.insert(target.folder);
                    any = true;
                }
            if (event->mask & IN_IGNORED) {
                m_Folders.erase(event->wd);
                m_Paths.erase(event->wd);
            }
        }
    }
    return any;
}

std::set<std::uint32_t> CFolderWatch::TakeChanged() {
    std::set<std::uint32_t> changed;
    std::lock_guard lock(m_Mutex);
    changed.swap(m_Dirty);
    return changed;
}
