// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/FileDialog.h"

#include "framework/MessageBox.h"
#include "framework/NativePath.h"
#include "framework/Profile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace {

FileDialogHook& Hook() {
    static FileDialogHook hook;
    return hook;
}

const char kDialogSizeKey[] = "Settings/FileDialogSize";

// The least size at which the dialog still serves: its folder list and a
// few lines of names with their details.
QSize UsefulMinimum(const QFileDialog& dialog) {
    const QFontMetrics metrics = dialog.fontMetrics();
    return QSize(80 * metrics.averageCharWidth(), 20 * metrics.lineSpacing())
        .expandedTo(dialog.minimumSizeHint());
}

// As large as the user left it last time; at first wide enough for the
// details view's name, size, type and date; never below its useful minimum
// nor beyond the screen.
QSize DialogSize(const QFileDialog& dialog) {
    const QFontMetrics metrics = dialog.fontMetrics();
    QSize size = AfxProfileSettings().value(kDialogSizeKey).toSize();
    if (!size.isValid())
        size = QSize(110 * metrics.averageCharWidth(), 30 * metrics.lineSpacing())
                   .expandedTo(dialog.sizeHint());
    size = size.expandedTo(UsefulMinimum(dialog));
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    return size;
}

// Tells whether the user resized the dialog: a size it takes once it is up
// and active, other than the one it was given and the one the window system
// first gave it, is the user's.
class ResizeWatch : public QObject {
public:
    explicit ResizeWatch(QWidget* dialog, const QSize& given)
        : QObject(dialog), m_pDialog(dialog), m_Given(given) {
        dialog->installEventFilter(this);
    }
    // The size it had when it was put away.
    QSize LastSize() const { return m_Last; }
    bool Resized() const {
        // A pixel or two is the window system settling its frame, not a user.
        const auto apart = [this](const QSize& other) {
            return std::abs(m_Last.width() - other.width()) > 2 ||
                   std::abs(m_Last.height() - other.height()) > 2;
        };
        return m_bActive && apart(m_Given) && apart(m_Shown);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_pDialog && event->type() == QEvent::WindowActivate && !m_bActive) {
            m_bActive = true;
            m_Shown = m_pDialog->size();
        }
        if (watched == m_pDialog && event->type() == QEvent::Hide)
            m_Last = m_pDialog->size();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_pDialog;
    QSize m_Given;
    QSize m_Shown;
    QSize m_Last;
    bool m_bActive = false;
};

// Size, type and date take the width their entries need; the name has the
// rest.
void FitColumns(QFileDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QHeaderView* header = details ? details->header() : nullptr;
    if (!header || header->count() < 2)
        return;
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

QString RunDialog(bool open, const QString& initialPath, const CFileFilter& filter) {
    QFileDialog dialog(QApplication::activeWindow(),
                       open ? QObject::tr("Open") : QObject::tr("Save As"));
    // The same widget everywhere, so filters and typing behave alike on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // File names match the filter's extension in any case ("*.kx" shows x.KX).
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(filter.NameFilters());
    if (!initialPath.isEmpty()) {
        QFileInfo info(initialPath);
        if (info.isDir()) {
            dialog.setDirectory(info.absoluteFilePath());
        } else {
            if (info.dir().exists())
                dialog.setDirectory(info.absolutePath());
            // Shown as the dialog lists names; NativeChoice takes it back.
            if (!open)
                dialog.selectFile(AfxForDisplay(info.fileName()));
        }
    }
    const QSize given = DialogSize(dialog);
    dialog.resize(given);
    FitColumns(dialog);
    AfxPlainButtons(&dialog);
    const ResizeWatch watch(&dialog, given);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Only a size the user chose is kept: one the program or the window
    // system fitted to this screen would stick on every other.
    if (watch.Resized())
        AfxProfileSettings().setValue(kDialogSizeKey,
                                      watch.LastSize().expandedTo(UsefulMinimum(dialog)));
    if (!accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// The dialog lists names as Qt decodes them: a name that is not UTF-8 comes
// back with U+FFFD in place of its bytes and names no file. Each such part of
// the path is taken for the one entry of its folder that decodes to it; where
// there is none, or more than one, the path stays as chosen.
QString NativeChoice(const QString& chosen) {
    if (!chosen.startsWith(QLatin1Char('/')) || !chosen.contains(QChar::ReplacementCharacter))
        return chosen;
    QString resolved;
    const QStringList parts = chosen.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString literal = resolved + QLatin1Char('/') + part;
        struct stat st;
        if (!part.contains(QChar::ReplacementCharacter) ||
            ::lstat(AfxToNative(literal).constData(), &st) == 0 || errno != ENOENT) {
            resolved = literal;
            continue;
        }
        QByteArray match;
        int matches = 0;
        const QByteArray folder = resolved.isEmpty() ? QByteArray("/") : AfxToNative(resolved);
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (QFile::decodeName(entry->d_name) == part) {
                    match = entry->d_name;
                    ++matches;
                }
            }
            ::closedir(dir);
        }
        resolved += QLatin1Char('/') + (matches == 1 ? AfxFromNative(match) : part);
    }
    return resolved;
}

} // namespace

QStringList CFileFilter::NameFilters() const {
    QStringList filters;
    if (!name.isEmpty())
        filters << name;
    filters << QObject::tr("All Files (*)");
    return filters;
}

void AfxSetFileDialogHook(FileDialogHook hook) {
    Hook() = std::move(hook);
}

QString AfxPromptFileName(bool open, const QString& initialPath, const CFileFilter& filter) {
    QString name =
        NativeChoice(Hook() ? Hook()(open, initialPath) : RunDialog(open, initialPath, filter));
    if (name.isEmpty() || open)
        return name;
    // A name typed without an extension gets the document's own.
    const QString& suffix = filter.suffix;
    const QString fileName = QFileInfo(name).fileName();
    if (!suffix.isEmpty() && !fileName.isEmpty() && !fileName.contains(QLatin1Char('.')))
        name += QLatin1Char('.') + suffix;
    else if (!suffix.isEmpty() && fileName.endsWith(QLatin1Char('.')))
        name += suffix;
    return name;
}
