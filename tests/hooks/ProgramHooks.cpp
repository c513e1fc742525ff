// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into qor in test builds only (QOR_TEST_HOOKS): the environment
// switches that let a test or a benchmark run the real program where nobody
// can click. The shipped program has none of them.
#include "shell/Prompts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>

namespace {

// QOR_MESSAGE_LOG=FILE: message boxes written to FILE and answered with
// their default button.
class LoggedPrompts : public CUserPrompts {
public:
    explicit LoggedPrompts(const QString& logPath) : m_LogPath(logPath) {}
    QMessageBox::StandardButton Ask(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon) override {
        QFile log(m_LogPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write((text + QLatin1Char('\n')).toUtf8());
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }

private:
    QString m_LogPath;
};

// QOR_BENCH_QUIT_AFTER_SHOW=1: the start-up benchmark's end point. The event
// loop ends as soon as the main window has painted itself once.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<QMainWindow*>(watched)) {
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// As the application object is made, before the program runs.
void InstallHooks() {
    const QString log = qEnvironmentVariable("QOR_MESSAGE_LOG");
    if (!log.isEmpty()) {
        static LoggedPrompts logged(log);
        CUserPrompts::Install(&logged);
    }
    if (qEnvironmentVariableIntValue("QOR_BENCH_QUIT_AFTER_SHOW") == 1)
        qApp->installEventFilter(new QuitAfterFirstPaint(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallHooks)
