// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

class QSocketNotifier;

// Watches the folders of open archives through inotify: any file made,
// written, moved or deleted under a folder asks for that folder to be synced,
// gathered over a short moment. When the kernel's watch limit is reached the
// watch says so (OverLimit), and the window rescans when activated instead.
class CFolderWatch : public QObject {
    Q_OBJECT
public:
    explicit CFolderWatch(QObject* parent = nullptr);
    ~CFolderWatch() override;

    // Watches root and every folder below it for the archive folder's index.
    // Safe on any thread.
    void WatchTree(const std::string& root, std::uint32_t folder);
    bool OverLimit() const;

signals:
    void Changed(std::uint32_t folder);

private:
    void Read();
    void AddOne(const std::string& path, std::uint32_t folder);

    int m_Fd = -1;
    QSocketNotifier* m_Notifier = nullptr;
    QTimer m_Gather;
    mutable std::mutex m_Mutex;
    std::unordered_map<int, std::uint32_t> m_Folders; // watch -> archive folder
    std::unordered_map<int, std::string> m_Paths;     // watch -> path
    std::set<std::uint32_t> m_Dirty;
    bool m_OverLimit = false;
};
