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
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#endif

namespace {

#ifdef QOR_TEST_HOOKS
// QOR_BENCH_QUIT_AFTER_READ=1: the archive window benchmark's end point. Once
// every folder named is read and its search shown, prints the steady clock's
// nanoseconds at the reading's end and at the window's paint of the result,
// and the images read, then ends the process at once: what ending costs (the
// kernel taking back a large catalog) is no part of a read, as the window
// stays open for its user.
void QuitAfterRead(CArchiveWindow& window, const CArchiveReading& reading) {
    auto* timer = new QTimer(&window);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, &reading] {
        if (window.IsReading() || !window.IsSettled())
            return;
        window.repaint();
        const auto shown = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("%lld %lld %zu\n", static_cast<long long>(reading.SyncedNs()),
                    static_cast<long long>(std::chrono::nanoseconds(shown).count()),
                    window.Catalog().LiveInPathOrder().size());
        std::fflush(stdout);
        std::_Exit(0);
    });
    timer->start();
}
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
        QuitAfterRead(window, watched);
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
