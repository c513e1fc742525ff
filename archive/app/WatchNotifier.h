// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

class CFolderWatch;
class QSocketNotifier;

// Tells the changes a folder watch marks, on the thread of the event loop,
// gathered over a short moment so that a save's temporary file and rename
// cost one sync. What changed before it was made is waiting in the watch's
// descriptor and told at once.
class CWatchNotifier : public QObject {
    Q_OBJECT
public:
    explicit CWatchNotifier(CFolderWatch& watch, QObject* parent = nullptr);

signals:
    void Changed(std::uint32_t folder);

private:
    CFolderWatch& m_Watch;
    QSocketNotifier* m_Notifier = nullptr;
    QTimer m_Gather;
};
