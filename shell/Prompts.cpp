// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Prompts.h"

#include "base/TerminalText.h"
#include "shell/NativePath.h"
#include "shell/Profile.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace {

CUserPrompts* s_pInstalled = nullptr;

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

// Size, type and date as wide as their entries; the name has the rest.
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


// Qt's file system model leaves out every name that is not UTF-8: such a
// file (an old Latin-1 archive's "caf\xE9.kx") could not be reached from the
// dialog. This proxy over it adds them, after the folder's own entries, shown
// with U+FFFD where their bytes cannot be read; NativeChoice takes the name
// back to its bytes.
class NotUtf8Names : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // The folder the views show and the dialog's name filter: its files
    // that are not UTF-8 and match, in their bytes' order.
    void Show(const QString& folder, const QString& nameFilter) {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return;
        QStringList names;
        const auto open = nameFilter.lastIndexOf(QLatin1Char('('));
        const QString list = open >= 0 ? nameFilter.mid(open + 1).chopped(1) : nameFilter;
        const QStringList patterns = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (DIR* dir = ::opendir(AfxToNative(folder).constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const QString name = AfxFromNative(QByteArray(entry->d_name));
                const QString shown = AfxForDisplay(name);
                if (shown == name)
                    continue; // UTF-8: the model lists it
                struct stat st;
                if (::stat(AfxToNative(folder + QLatin1Char('/') + name).constData(), &st) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                if (!patterns.isEmpty() && !QDir::match(patterns, shown))
                    continue;
                names << shown;
                m_Sizes.insert(shown, st.st_size);
                m_Dates.insert(shown, QDateTime::fromSecsSinceEpoch(st.st_mtime));
            }
            ::closedir(dir);
        }
        names.sort();
        const QModelIndex oldRoot = mapFromSource(m_Root);
        if (!m_Names.isEmpty()) {
            const int base = QIdentityProxyModel::rowCount(oldRoot);
            beginRemoveRows(oldRoot, base, base + static_cast<int>(m_Names.size()) - 1);
            m_Names.clear();
            endRemoveRows();
        }
        m_Root = files->index(folder);
        m_Folder = folder;
        if (names.isEmpty() || !m_Root.isValid())
            return;
        const QModelIndex root = mapFromSource(m_Root);
        const int base = QIdentityProxyModel::rowCount(root);
        beginInsertRows(root, base, base + static_cast<int>(names.size()) - 1);
        m_Names = names;
        endInsertRows();
    }

    bool IsAdded(const QModelIndex& index) const {
        return index.isValid() && index.model() == this && index.internalPointer() == &s_Tag;
    }
    bool Lists(const QString& name) const { return m_Names.contains(name); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        if (IsAdded(parent))
            return 0;
        const int own = QIdentityProxyModel::rowCount(parent);
        return IsRoot(parent) ? own + static_cast<int>(m_Names.size()) : own;
    }
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override {
        if (IsRoot(parent) && row >= QIdentityProxyModel::rowCount(parent)) {
            if (row >= rowCount(parent) || column < 0 || column >= columnCount(parent))
                return QModelIndex();
            return createIndex(row, column, &s_Tag);
        }
        return QIdentityProxyModel::index(row, column, parent);
    }
    QModelIndex parent(const QModelIndex& child) const override {
        return IsAdded(child) ? mapFromSource(m_Root) : QIdentityProxyModel::parent(child);
    }
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override {
        return index(row, column, parent(idx));
    }
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override {
        return IsAdded(proxyIndex) ? QModelIndex() : QIdentityProxyModel::mapToSource(proxyIndex);
    }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override {
        return IsAdded(parent) ? false : rowCount(parent) > 0 || QIdentityProxyModel::hasChildren(parent);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !IsAdded(parent) && QIdentityProxyModel::canFetchMore(parent);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (IsAdded(index))
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        return QIdentityProxyModel::flags(index);
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!IsAdded(index))
            return QIdentityProxyModel::data(index, role);
        const QString name = m_Names.value(index.row() - QIdentityProxyModel::rowCount(index.parent()));
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (index.column()) {
            case 0:
                return name;
            case 1:
                return QLocale().formattedDataSize(m_Sizes.value(name));
            case 2:
                return QObject::tr("%1 File").arg(QFileInfo(name).suffix());
            case 3:
                return QLocale().toString(m_Dates.value(name), QLocale::ShortFormat);
            }
            return QVariant();
        case Qt::DecorationRole:
            return index.column() == 0 ? QVariant(m_Icons.icon(QFileIconProvider::File)) : QVariant();
        case QFileSystemModel::FilePathRole:
            return m_Folder + QLatin1Char('/') + name;
        case QFileSystemModel::FileNameRole:
            return name;
        case Qt::TextAlignmentRole:
            return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        }
        return QVariant();
    }

private:
    // Marks the added rows' indexes.
    static inline char s_Tag = 0;

    bool IsRoot(const QModelIndex& parent) const {
        return m_Root.isValid() && !IsAdded(parent) && mapToSource(parent) == m_Root;
    }

    QPersistentModelIndex m_Root;
    QString m_Folder;
    QStringList m_Names;
    QHash<QString, qint64> m_Sizes;
    QHash<QString, QDateTime> m_Dates;
    QFileIconProvider m_Icons;
};

// The file dialog; for Open, with the names Qt leaves out: listed,
// selectable with the mouse and the keys, and opened with their bytes.
class FileChooser : public QFileDialog {
public:
    FileChooser(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {}

    // After the dialog's own set-up (options, filters, folder).
    void AddNamesThatAreNotUtf8() {
        auto* files = findChild<QFileSystemModel*>();
        if (!files)
            return;
        m_pNames = new NotUtf8Names(this);
        setProxyModel(m_pNames);
        const auto refresh = [this] { m_pNames->Show(directory().absolutePath(), selectedNameFilter()); };
        connect(this, &QFileDialog::directoryEntered, this, refresh);
        connect(this, &QFileDialog::filterSelected, this, refresh);
        if (auto* types = findChild<QComboBox*>("fileTypeCombo"))
            connect(types, &QComboBox::currentIndexChanged, this, refresh);
        refresh();
        for (const char* name : {"listView", "treeView"}) {
            if (auto* view = findChild<QAbstractItemView*>(QLatin1String(name))) {
                view->installEventFilter(this);
                view->viewport()->installEventFilter(this);
            }
        }
        auto* edit = findChild<QLineEdit*>("fileNameEdit");
        // The dialog takes a name it does not know for a folder and leaves
        // the file name as it was: the selected name goes there.
        auto* list = findChild<QListView*>("listView");
        if (edit && list && list->selectionModel())
            connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this, edit, list] {
                        const QModelIndexList rows = list->selectionModel()->selectedRows();
                        if (rows.size() == 1 && m_pNames->IsAdded(rows.first()))
                            edit->setText(rows.first().data().toString());
                    });
        // The dialog finds no such file in its model and disables Open:
        // enabled again for a name it lists (connected after its own check).
        if (edit)
            connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
                if (m_pNames->Lists(text))
                    if (auto* box = findChild<QDialogButtonBox*>("buttonBox"))
                        if (QPushButton* open = box->button(QDialogButtonBox::Open))
                            open->setEnabled(true);
            });
    }

    void accept() override {
        // The dialog refuses a name that is not UTF-8: it finds no such file.
        const QString chosen = selectedFiles().value(0);
        const QString native = m_pNames && !QFileInfo::exists(chosen) ? NativeChoice(chosen) : chosen;
        struct stat st;
        if (native != chosen && ::stat(AfxToNative(native).constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            QDialog::accept();
        else
            QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A double click or Enter on an added name opens it; the dialog
        // would take it for a folder it cannot find.
        auto* view = qobject_cast<QAbstractItemView*>(watched);
        if (!view && watched->parent())
            view = qobject_cast<QAbstractItemView*>(watched->parent());
        if (view && m_pNames) {
            QModelIndex index;
            if (event->type() == QEvent::MouseButtonDblClick && watched == view->viewport())
                index = view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            else if (event->type() == QEvent::KeyPress && watched == view) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter)
                    index = view->currentIndex();
            }
            if (m_pNames->IsAdded(index)) {
                if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
                    edit->setText(index.sibling(index.row(), 0).data().toString());
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    NotUtf8Names* m_pNames = nullptr;
};

} // namespace

QString CUserPrompts::ChooseFile(bool open, const QString& initialPath, const CFileFilter& filter) {
    FileChooser dialog(QApplication::activeWindow(),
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
    if (open)
        dialog.AddNamesThatAreNotUtf8();
    const QSize given = DialogSize(dialog);
    dialog.resize(given);
    FitColumns(dialog);
    PlainButtons(&dialog);
    // The size the window system first gave it, once it is up and active.
    QSize shown;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &dialog, [&](QWindow* window) {
        if (!shown.isValid() && window && window == dialog.windowHandle())
            shown = dialog.size();
    });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Only a size the user chose is kept: one the program or the window
    // system fitted to this screen would stick on every other. A pixel or
    // two is the window system settling its frame.
    const auto apart = [last = dialog.size()](const QSize& other) {
        return std::abs(last.width() - other.width()) > 2 ||
               std::abs(last.height() - other.height()) > 2;
    };
    if (shown.isValid() && apart(given) && apart(shown))
        AfxProfileSettings().setValue(kDialogSizeKey,
                                      dialog.size().expandedTo(UsefulMinimum(dialog)));
    return accepted ? dialog.selectedFiles().value(0) : QString();
}

QStringList CFileFilter::NameFilters() const {
    const QString all = QObject::tr("All Files (*)");
    return name.isEmpty() ? QStringList{all} : QStringList{name, all};
}

CUserPrompts& CUserPrompts::Current() {
    static CUserPrompts real;
    return s_pInstalled ? *s_pInstalled : real;
}

void CUserPrompts::Install(CUserPrompts* prompts) {
    s_pInstalled = prompts;
}

QString PromptFileName(bool open, const QString& initialPath, const CFileFilter& filter) {
    QString name = NativeChoice(CUserPrompts::Current().ChooseFile(open, initialPath, filter));
    // A Save As name typed without an extension, or ending in its dot, gets the document's own.
    const QString fileName = QFileInfo(name).fileName();
    if (open || filter.suffix.isEmpty() || fileName.isEmpty())
        return name;
    if (!fileName.contains(QLatin1Char('.')))
        name += QLatin1Char('.');
    return name.endsWith(QLatin1Char('.')) ? name + filter.suffix : name;
}

void PlainButtons(QWidget* dialog) {
    if (!dialog)
        return;
    for (QDialogButtonBox* buttons : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : buttons->buttons())
            button->setIcon(QIcon());
}

QMessageBox::StandardButton AskUser(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon) {
    return CUserPrompts::Current().Ask(text, buttons, icon);
}

void TellUser(const QString& text, QMessageBox::Icon icon) {
    AskUser(text, QMessageBox::Ok, icon);
}

QMessageBox::StandardButton CUserPrompts::Ask(const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::Icon icon) {
    // Closed without a button: the cautious answer.
    const QMessageBox::StandardButton cautious =
        buttons.testFlag(QMessageBox::Cancel)
            ? QMessageBox::Cancel
            : (buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No user interface to ask: tell stderr and take the safe answer.
        std::fprintf(stderr, "%s: %s\n", qPrintable(AppTitle()),
                     TerminalText::EscapeText(AfxToNative(text).toStdString()).c_str());
        return cautious;
    }
    QMessageBox box(icon, AppTitle(), AfxForDisplay(text), buttons, QApplication::activeWindow());
    // A file name such as "<b>x</b>.kx" must read as it is, not as markup.
    box.setTextFormat(Qt::PlainText);
    // Escape: Cancel, or the one button, as QMessageBox finds it by itself.
    box.setDefaultButton(buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    PlainButtons(&box);
    box.exec();
    const QMessageBox::StandardButton answer = box.standardButton(box.clickedButton());
    return answer == QMessageBox::NoButton ? cautious : answer;
}
