// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// The files a kind of document is kept in, as the dialogs offer them.
struct CFileFilter {
    QString name;   // "QOR Files (*.kx)"; empty: all files only
    QString suffix; // the default extension without its dot ("KX"); may be empty

    // The name filters for a dialog: name, then all files.
    QStringList NameFilters() const;
    // True when path ends in the suffix, in any case.
    bool Matches(const QString& path) const {
        return !suffix.isEmpty() && path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
    }
};

// What the program asks and tells the user: a file name for Open or Save As,
// and a message box. The real dialogs by default; tests install their own.
class CUserPrompts {
public:
    virtual ~CUserPrompts() = default;
    // A file name for Open (open) or Save As, starting at initialPath;
    // empty when cancelled.
    virtual QString ChooseFile(bool open, const QString& initialPath, const CFileFilter& filter);
    // A modal QMessageBox over the active window with the program's caption
    // and icon; the button pressed. Escape or the close box give Cancel where
    // there is one, else the cautious answer (Ok, or No). The text shows as
    // plain text: a file name in it is never markup; bytes of a name that is
    // not UTF-8 (NativePath.h) show as U+FFFD.
    virtual QMessageBox::StandardButton Ask(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::Icon icon);

    // The prompts in use; Install(nullptr) restores the real dialogs.
    static CUserPrompts& Current();
    static void Install(CUserPrompts* prompts);
};

// The caption of every message box and the name of the settings ("QOR").
QString AppTitle();
// Where every message box takes the program's icon from, asked when a box
// shows; without one, the application's.
void SetAppIcon(QIcon (*icon)());

// Asks the current prompts for a file name. A chosen file whose name is not
// UTF-8 comes back with its bytes (NativePath.h); Save As adds filter's
// suffix to a name typed without an extension. Empty when cancelled.
QString PromptFileName(bool open, const QString& initialPath, const CFileFilter& filter);
// A message with OK only.
void TellUser(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);
// A question; the answer.
QMessageBox::StandardButton AskUser(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon = QMessageBox::Warning);

// One look for the buttons of every dialog: text alone. Some desktops give
// standard buttons (OK, Cancel, Open) icons, and the program's own have none.
void PlainButtons(QWidget* dialog);

// While one lives, it keeps the text of every message given (shown or
// answered by installed prompts), so that a start that fails can repeat it
// on stderr.
class CPromptRecord {
public:
    CPromptRecord();
    ~CPromptRecord();
    CPromptRecord(const CPromptRecord&) = delete;
    CPromptRecord& operator=(const CPromptRecord&) = delete;
    const QStringList& Texts() const { return m_Texts; }

private:
    friend QMessageBox::StandardButton AskUser(const QString&, QMessageBox::StandardButtons,
                                               QMessageBox::Icon);
    QStringList m_Texts;
    CPromptRecord* m_pOuter;
};
