// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

// Watches the folders of open archives through inotify: any file made,
// written, moved or deleted under a folder asks for that folder to be synced,
// gathered over a short moment. A file opened outright is watched through
// its folder, for changes to that one name only. When the kernel's watch limit is reached the
// watch says so (OverLimit), and the window rescans when activated instead.
class CFolderWatch : public QObject {
    Q_OBJECT
public:
    // Watches from now on; changes are told once Listen is called, on the
    // thread of the application's event loop (the watch may be made before
    // the application, so the folders are read while it starts).
    explicit CFolderWatch(QObject* parent = nullptr);
    ~CFolderWatch() override;
    void Listen();

    // Watches root for the archive folder's index; a root that is a file,
    // for that file. First for what happens to its entries (at once), then,
    // with files, for what is done to the files in it. Safe on any thread.
    void WatchRoot(const std::string& root, std::uint32_t folder, bool files);
    // Watches every folder below root; returns whether one of them was not
    // watched yet. Safe on any thread.
    bool WatchBelow(const std::string& root, std::uint32_t folder);
    bool OverLimit() const;

signals:
    void Changed(std::uint32_t folder);

private:
    void Read();
    // name: the one entry of path watched, or empty for all of them;
    // events: inotify's mask.
    // Returns whether path was not watched before.
    bool AddOne(const std::string& path, std::uint32_t folder, const std::string& name,
                std::uint32_t events);

    struct Target {
        std::uint32_t folder;
        std::string name;
    };

    int m_Fd = -1;
    QSocketNotifier* m_Notifier = nullptr;
    QTimer m_Gather;
    mutable std::mutex m_Mutex;
    // One folder may be watched for several archive folders (a file opened
    // outright inside an open folder).
    std::unordered_map<int, std::vector<Target>> m_Folders; // watch -> archive folders
    std::unordered_map<int, std::string> m_Paths;     // watch -> path
    std::set<std::uint32_t> m_Dirty;
    bool m_OverLimit = false;
};
