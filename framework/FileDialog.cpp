#include "framework/FileDialog.h"

#include "framework/SingleDocTemplate.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

FileDialogHook& Hook() {
    static FileDialogHook hook;
    return hook;
}

QString RunDialog(bool open, const QString& initialPath, const CSingleDocTemplate& tmpl) {
    QFileDialog dialog(QApplication::activeWindow(),
                       open ? QObject::tr("Open") : QObject::tr("Save As"));
    // The same widget everywhere, so filters and typing behave alike on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // File names match the filter's extension in any case ("*.kx" shows x.KX).
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(tmpl.GetFilters());
    if (!initialPath.isEmpty()) {
        QFileInfo info(initialPath);
        if (info.isDir()) {
            dialog.setDirectory(info.absoluteFilePath());
        } else {
            if (info.dir().exists())
                dialog.setDirectory(info.absolutePath());
            if (!open)
                dialog.selectFile(info.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

void AfxSetFileDialogHook(FileDialogHook hook) {
    Hook() = std::move(hook);
}

QString AfxPromptFileName(bool open, const QString& initialPath, const CSingleDocTemplate& tmpl) {
    QString name = Hook() ? Hook()(open, initialPath) : RunDialog(open, initialPath, tmpl);
    if (name.isEmpty() || open)
        return name;
    // A name typed without an extension gets the document's own.
    const QString suffix = tmpl.GetDefaultSuffix();
    const QString fileName = QFileInfo(name).fileName();
    if (!suffix.isEmpty() && !fileName.isEmpty() && !fileName.contains(QLatin1Char('.')))
        name += QLatin1Char('.') + suffix;
    else if (!suffix.isEmpty() && fileName.endsWith(QLatin1Char('.')))
        name += suffix;
    return name;
}
