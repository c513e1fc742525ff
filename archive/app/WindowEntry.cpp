// SPDX-License-Identifier: GPL-3.0-or-later
// The window's module of qor-archive: the application and its window over
// the reading the program started.
#include "QorVersion.h"
#include "archive/app/ArchiveIcon.h"
#include "archive/app/ArchiveWindow.h"
#include "archive/engine/NameCache.h"
#include "archive/engine/WindowModule.h"

#include <QApplication>
#include <cstring>
#include <memory>

#ifdef QOR_TEST_HOOKS
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#endif

namespace {

#ifdef QOR_TEST_HOOKS
// QOR_BENCH_QUIT_AFTER_READ=1: the archive window benchmark's end point. The
// first paint of the window once every folder named is read and its search
// settled shows the complete result: after it, prints the steady clock's
// nanoseconds at the reading's end and at that paint's end, and the images
// read, then ends the process at once. What ending costs (the kernel taking
// back a large catalog) is no part of a read, as the window stays open.
class QuitAfterRead : public QObject {
public:
    QuitAfterRead(CArchiveWindow& window, const CArchiveReading& reading)
        : QObject(&window), m_Window(window), m_Reading(reading) {
        window.installEventFilter(this);
        // Settled with nothing left to paint: one more paint, as when the
        // count changes.
        m_Timer.setTimerType(Qt::PreciseTimer);
        m_Timer.setInterval(1);
        connect(&m_Timer, &QTimer::timeout, this, [this] {
            if (Settled())
                m_Window.update();
        });
        m_Timer.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_Window || event->type() != QEvent::UpdateRequest || !Settled())
            return false;
        static_cast<QObject&>(m_Window).event(event); // the paint, flushed to the screen
        const auto shown = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("%lld %lld %zu\n", static_cast<long long>(m_Reading.SyncedNs()),
                    static_cast<long long>(std::chrono::nanoseconds(shown).count()),
                    m_Window.Catalog().LiveInPathOrder().size());
        std::fflush(stdout);
        std::_Exit(0);
    }

private:
    bool Settled() const { return !m_Window.IsReading() && m_Window.IsSettled(); }

    CArchiveWindow& m_Window;
    const CArchiveReading& m_Reading;
    QTimer m_Timer;
};

// QOR_TEST_QUIT_WHEN_SHOWN=1: after the window's first paint, prints whether
// the folders were still being read and the progress bar shown, then ends
// the process: a read that does not end must not keep the window away.
class QuitWhenShown : public QObject {
public:
    explicit QuitWhenShown(CArchiveWindow& window) : QObject(&window), m_Window(window) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_Window || event->type() != QEvent::UpdateRequest)
            return false;
        static_cast<QObject&>(m_Window).event(event);
        const auto* progress = m_Window.findChild<QProgressBar*>(QStringLiteral("progress"));
        std::printf("reading %d progress %d\n", int(m_Window.IsReading()),
                    int(progress && progress->isVisible()));
        std::fflush(stdout);
        std::_Exit(0);
    }

private:
    CArchiveWindow& m_Window;
};
#endif

int Run(int& argc, char** argv, CArchiveReading* started) {
    std::unique_ptr<CArchiveReading> reading(started);
    QApplication app(argc, argv);
    if (!reading)
        reading = std::make_unique<CArchiveReading>(CNameCache::Folder(),
                                                    ArchiveArguments::Folders(argc, argv));
    QApplication::setOrganizationName(QStringLiteral("QOR"));
    QApplication::setApplicationName(QStringLiteral("QOR Archive"));
    QApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qor-archive"));
    QApplication::setWindowIcon(ArchiveIcon());
#ifdef QOR_TEST_HOOKS
    const CArchiveReading& watched = *reading;
#endif
    CArchiveWindow window(std::move(reading));
#ifdef QOR_TEST_HOOKS
    if (qEnvironmentVariableIntValue("QOR_BENCH_QUIT_AFTER_READ") == 1)
        new QuitAfterRead(window, watched);
    if (qEnvironmentVariableIntValue("QOR_TEST_QUIT_WHEN_SHOWN") == 1)
        new QuitWhenShown(window);
#endif
    window.show();
    return app.exec();
}

const ArchiveWindowModule kModule = {&Run};

} // namespace

extern "C" __attribute__((visibility("default"))) const ArchiveWindowModule*
qor_archive_window(const char* version) {
    return version && std::strcmp(version, QOR_VERSION) == 0 ? &kModule : nullptr;
}
