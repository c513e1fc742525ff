// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the desktop files that an installation puts under share/: the same
// MIME package, desktop entry and icons that the program registers for the
// user at start-up, from the same code, for the installed program's path.
// Icons are image files (XPM, PNG); "-" stands for one there is none of. The
// app: and doc: ones are further sizes of the application and document
// icons, each installed at its own size. PROGRAM is what the desktop entry
// starts: a bare name is found on the PATH, whatever the installation prefix.
#include "shell/ShellRegistration.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

namespace {

// The document type as the program registers it (its document string).
const char kDocString[] = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";
const char kMagic[] = "QOR SOUND RAM S0";

// Says message on stderr; returns the exit code it calls for.
int Report(const QString& message, int code = 1) {
    std::fprintf(stderr, "qor-desktop-files: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // Runs during the build, where there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: qor-desktop-files OUTDIR PROGRAM [APP32 APP16 DOC32 DOC16 "
                             "[app:FILE|doc:FILE]...]\n");
        return 2;
    }
    CShellRegistration::Info info =
        CShellRegistration::FromDocString(QString::fromLatin1(kDocString));
    info.magic = QString::fromLatin1(kMagic);
    info.executable = arguments[2];
    info.refreshDatabases = false;
    for (int i = 3; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i < 7) {
            QPixmap pixmap;
            if (!argument.isEmpty() && argument != "-" && !pixmap.load(argument))
                Report("cannot read " + argument);
            if (!pixmap.isNull())
                (i < 5 ? info.appIcons : info.docIcons) << pixmap;
            continue;
        }
        const bool appIcon = argument.startsWith(QLatin1String("app:"));
        if (!appIcon && !argument.startsWith(QLatin1String("doc:")))
            return Report("not app:FILE or doc:FILE: " + argument, 2);
        const QPixmap pixmap(argument.mid(4));
        if (pixmap.isNull() || pixmap.width() != pixmap.height())
            return Report("no square icon in " + argument);
        (appIcon ? info.appIcons : info.docIcons) << pixmap;
    }
    const QString out = QDir(arguments[1]).absolutePath();
    CShellRegistration::Register(info, out);
    // Register leaves equal files alone; check that everything is there.
    for (const QString& relative :
         {CShellRegistration::MimePackagePath(info), CShellRegistration::DesktopEntryPath(info)})
        if (!QFile::exists(out + u'/' + relative))
            return Report(relative + " was not written");
    return 0;
}
