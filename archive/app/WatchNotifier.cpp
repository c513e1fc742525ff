// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/app/WatchNotifier.h"

#include "archive/engine/FolderWatch.h"

#include <QSocketNotifier>

namespace {

// Well within a second from a change to its sync.
constexpr int kGatherMs = 150;

} // namespace

CWatchNotifier::CWatchNotifier(CFolderWatch& watch, QObject* parent)
    : QObject(parent), m_Watch(watch) {
    m_Gather.setSingleShot(true);
    m_Gather.setInterval(kGatherMs);
    connect(&m_Gather, &QTimer::timeout, this, [this] {
        for (std::uint32_t folder : m_Watch.TakeChanged())
            emit Changed(folder);
    });
    // Without a descriptor there is nothing to listen to: the timer is never started and Changed
    // never emitted.
    if (m_Watch.Fd() < 0)
        return;
    m_Notifier = new QSocketNotifier(m_Watch.Fd(), QSocketNotifier::Read, this);
    connect(m_Notifier, &QSocketNotifier::activated, this, [this] {
        // A running timer is not restarted, so a steady stream of changes cannot put off the
        // signal: it comes 150 ms after the first.
        if (m_Watch.Read() && !m_Gather.isActive())
            m_Gather.start();
    });
}
