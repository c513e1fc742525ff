// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/RecentFileList.h"

#include "shell/NativePath.h"
#include "shell/Profile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <filesystem>

namespace {

const char kSection[] = "Recent File List";
// Longer paths are shortened in the middle in the menu.
constexpr int kMaxDisplayChars = 60;
// Another copy writes its list in a moment; one that hangs with the lock
// must not keep this one from ending.
constexpr int kLockWaitMs = 30000;
// Polled often: QLockFile's own wait doubles its pauses, and copies that
// take the lock in turn under load can leave a waiter asleep past its end.
constexpr int kLockPollMs = 20;
// A profile larger than this is not a list of recent files to merge.
constexpr qint64 kMaxProfileBytes = 16 * 1024 * 1024;

QString EntryKey(int index) {
    return QStringLiteral("%1/File%2").arg(QLatin1String(kSection)).arg(index + 1);
}

// The same file, however it was named.
QString FileKey(const QString& path) {
    std::error_code error;
    const auto real = std::filesystem::canonical(AfxToNative(path).toStdString(), error);
    return error ? AfxAbsolutePath(path) : AfxFromNative(QByteArray::fromStdString(real.native()));
}

// The first size distinct files of the stored list, in order. Valid UTF-8
// is stored as text, readable in the file; any other name as its bytes.
QStringList StoredList(QSettings& settings, int size) {
    QStringList paths, keys;
    for (int i = 0; i < size; ++i) {
        const QVariant value = settings.value(EntryKey(i));
        const QString path = value.typeId() == QMetaType::QByteArray
                                 ? AfxFromNative(value.toByteArray())
                                 : value.toString();
        if (const QString key = FileKey(path); !path.isEmpty() && !keys.contains(key)) {
            keys << key;
            paths << path;
        }
    }
    return paths;
}

// The list as the file holds it now. QSettings keeps one parse of a file per
// process, parsed again only when its size or millisecond time changed, so a
// list another copy wrote in the same tick at the same size would read as the
// old one; a copy of the bytes under a name of its own is parsed afresh.
QStringList StoredListNow(const QString& fileName, int size) {
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(kMaxProfileBytes);
        QTemporaryFile copy;
        if (copy.open() && copy.write(bytes) == bytes.size() && copy.flush()) {
            QSettings settings(copy.fileName(), QSettings::IniFormat);
            return StoredList(settings, size);
        }
    } else if (!file.exists()) {
        return {};
    }
    // No copy to parse: QSettings' own, read again where it sees a change.
    QSettings settings = AfxProfileSettings();
    settings.sync();
    return StoredList(settings, size);
}

} // namespace

CRecentFileList::CRecentFileList(int size) : m_nSize(std::max(size, 0)) {}

void CRecentFileList::Add(const QString& path) {
    if (m_nSize <= 0 || path.isEmpty())
        return;
    const QString key = FileKey(path);
    m_Paths.removeIf([&key](const QString& entry) { return FileKey(entry) == key; });
    m_Paths.prepend(AfxAbsolutePath(path));
    m_Paths = m_Paths.mid(0, m_nSize);
    m_AddedKeys.insert(key);
    m_RemovedKeys.remove(key);
}

void CRecentFileList::Remove(int index) {
    if (index < 0 || index >= m_Paths.size())
        return;
    const QString key = FileKey(m_Paths.takeAt(index));
    m_AddedKeys.remove(key);
    m_RemovedKeys.insert(key);
}

QString CRecentFileList::GetDisplayName(int index) const {
    const QString path = m_Paths.value(index);
    QString shown = QFileInfo(path).fileName();
    if (shown.isEmpty() || std::count_if(m_Paths.begin(), m_Paths.end(), [&](const QString& other) {
                               return QFileInfo(other).fileName() == shown;
                           }) > 1) {
        shown = QDir::toNativeSeparators(path);
        if (shown.size() > kMaxDisplayChars) {
            const qsizetype keep = (kMaxDisplayChars - 3) / 2;
            shown = shown.left(keep) + QStringLiteral("...") + shown.right(keep);
        }
    }
    return QStringLiteral("&%1 %2").arg(index + 1).arg(
        AfxForDisplay(shown).replace(u'&', QStringLiteral("&&")));
}

void CRecentFileList::ReadList() {
    QSettings settings = AfxProfileSettings();
    Reset(StoredList(settings, m_nSize));
}

void CRecentFileList::WriteList() {
    // Nothing added or removed: the stored list, whoever wrote it, stands.
    if (m_nSize <= 0 || (m_AddedKeys.isEmpty() && m_RemovedKeys.isEmpty()))
        return;
    // A list the merge leaves as it is (a file opened again that heads it)
    // needs no write, so no lock either: creating one flushes a file to disk.
    const QString fileName = AfxProfileSettings().fileName();
    if (const QStringList stored = StoredListNow(fileName, m_nSize); Merged(stored) == stored) {
        Reset(stored);
        return;
    }
    const QFileInfo file(fileName);
    QDir().mkpath(file.absolutePath());
    // Not QSettings' own lock file: QSettings takes that one while it writes.
    QLockFile lock(file.absoluteFilePath() + QStringLiteral(".recent-lock"));
    const QDeadlineTimer deadline(kLockWaitMs);
    bool locked = lock.tryLock(0);
    while (!locked && lock.error() == QLockFile::LockFailedError && !deadline.hasExpired()) {
        QThread::msleep(kLockPollMs);
        locked = lock.tryLock(0);
    }
    // Without the lock (a folder that takes no files, a copy that hangs) the
    // list is written anyway, as dropping this copy's files is a sure loss.
    if (!locked)
        qWarning("Recent file list: cannot lock %s; writing it unguarded",
                 qPrintable(AfxForDisplay(QDir::toNativeSeparators(lock.fileName()))));

    const QStringList stored = StoredListNow(fileName, m_nSize);
    const QStringList merged = Merged(stored);
    // Written whole, so a stale parse QSettings may hold of the section
    // leaves nothing of its own behind.
    if (merged != stored) {
        QSettings settings = AfxProfileSettings();
        settings.sync(); // the rest of the profile as other copies left it
        settings.remove(kSection);
        for (int i = 0; i < merged.size(); ++i) {
            const QByteArray native = AfxToNative(merged.at(i));
            const bool text =
                AfxFromNative(native) == merged.at(i) && QString::fromUtf8(native) == merged.at(i);
            settings.setValue(EntryKey(i), text ? QVariant(merged.at(i)) : QVariant(native));
        }
        settings.sync();
    }
    Reset(merged);
}

QStringList CRecentFileList::Merged(const QStringList& stored) const {
    QStringList merged, keys;
    const auto take = [&](const QString& path, const QString& key) {
        if (!keys.contains(key) && !m_RemovedKeys.contains(key)) {
            merged << path;
            keys << key;
        }
    };
    for (const QString& path : m_Paths)
        if (const QString key = FileKey(path); m_AddedKeys.contains(key))
            take(path, key);
    for (const QString& path : stored)
        take(path, FileKey(path));
    return merged.mid(0, m_nSize);
}

void CRecentFileList::Reset(const QStringList& paths) {
    m_Paths = paths;
    m_AddedKeys.clear();
    m_RemovedKeys.clear();
}
