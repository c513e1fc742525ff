// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The recent-file list: at most size paths, most recent first, one entry per
// file however it was named. Paths keep their bytes (NativePath.h) in memory
// and in the profile settings.
class CRecentFileList {
public:
    explicit CRecentFileList(int size = 0);

    int GetCount() const { return static_cast<int>(m_Paths.size()); }
    const QStringList& Paths() const { return m_Paths; }

    // Puts path in front, in place of any entry naming the same file.
    void Add(const QString& path);
    void Remove(int index);

    // The menu text of entry index: "&1 name", the whole path (shortened in
    // the middle) where another entry has the same name; '&' doubled.
    QString GetDisplayName(int index) const;

    // Replaces the list with the stored one.
    void ReadList();
    // Stores the list merged, under a lock, with what other copies stored
    // since ReadList (read afresh from the file): the files added here in
    // front, those removed here left out, so no copy's entries are lost.
    void WriteList();

private:
    // This copy's additions, newest first, then what is stored that it did not remove.
    QStringList Merged(const QStringList& stored) const;
    // paths as the list, nothing added or removed since.
    void Reset(const QStringList& paths);

    int m_nSize;
    QStringList m_Paths;
    QSet<QString> m_AddedKeys, m_RemovedKeys; // since ReadList, by FileKey
};
