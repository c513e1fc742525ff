// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QOR.h"

#include "shell/NativePath.h"

#include <QApplication>
#include <csignal>

namespace {

// Where XDG_RUNTIME_DIR is unset (root, ssh sessions) Qt picks a folder of
// its own and says so on stderr at every start: no news for our user.
QtMessageHandler s_previousHandler = nullptr;

void QuietStartupNotices(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit is a write error the save cleans up
    s_previousHandler = qInstallMessageHandler(QuietStartupNotices);
    // The command line is parsed once, here: help, version and a command
    // line that is refused only print, and end before anything needs a display.
    CCommandLineInfo info;
    int status = 0;
    if (!CQORApp::ParseArguments(AfxArguments(argc, argv), info, &status))
        return status;
    if (info.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        // Files only, no window: the platform that needs no display.
        qputenv("QT_QPA_PLATFORM", "minimal");
        QGuiApplication application(argc, argv);
        return CQORApp::UnregisterShellFileTypes();
    }
    QApplication application(argc, argv);
    CQORApp theApp;
    // From argv, not QCoreApplication::arguments(): those have lost the
    // bytes of a file name that is not UTF-8.
    theApp.SetArguments(AfxArguments(argc, argv));
    theApp.SetCommandLine(info);
    return theApp.Run();
}
