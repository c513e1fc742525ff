// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// The files a kind of document is kept in, as the dialogs offer them.
struct CFileFilter {
    QString name;   // "QOR Files (*.kx)"; empty: all files only
    QString suffix; // the default extension without its dot ("KX"); may be empty

    // name, then all files.
    QStringList NameFilters() const;
    bool Matches(const QString& path) const {
        return !suffix.isEmpty() && path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
    }
};

// What the program asks and tells the user: the real dialogs by default;
// tests install their own.
class CUserPrompts {
public:
    virtual ~CUserPrompts() = default;
    // A file name for Open (open) or Save As; empty when cancelled.
    virtual QString ChooseFile(bool open, const QString& initialPath, const CFileFilter& filter);
    // A modal QMessageBox over the active window with the program's caption
    // and icon, its text plain: a file name in it is never markup, its bytes
    // that are not UTF-8 show as U+FFFD. Escape or the close box give Cancel
    // where there is one, else Ok or No.
    virtual QMessageBox::StandardButton Ask(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::Icon icon);

    // The prompts in use; Install(nullptr) restores the real dialogs.
    static CUserPrompts& Current();
    static void Install(CUserPrompts* prompts);
};

// The caption of every message box and the name of the settings.
inline QString AppTitle() {
    return QStringLiteral("QOR");
}

// A file name from the current prompts, with the bytes of a name that is not
// UTF-8 (NativePath.h); Save As adds filter's suffix to a name typed without
// an extension. Empty when cancelled.
QString PromptFileName(bool open, const QString& initialPath, const CFileFilter& filter);
// A message with OK only.
void TellUser(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);
QMessageBox::StandardButton AskUser(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon = QMessageBox::Warning);

// Buttons of text alone, as the program's own are: some desktops give
// standard buttons (OK, Cancel, Open) icons.
void PlainButtons(QWidget* dialog);
