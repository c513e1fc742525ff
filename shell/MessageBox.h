// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Message-box styles and answers, with the values the framework has always used.
enum : unsigned {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONINFORMATION = 0x0040,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The application's title, the caption of every message box ("QOR").
QString AfxGetAppTitle();
void AfxSetAppTitle(const QString& title);
// Where every message box takes the program's icon from, asked when a box
// shows (at start-up no window has it yet); without one, the application's.
void AfxSetAppIcon(std::function<QIcon()> icon);

// Shows a modal QMessageBox over the active window with the application's
// caption, and returns the button pressed (IDOK, IDYES, ...). Escape or the
// close box give IDCANCEL where there is a Cancel button, else the only one.
// The text shows as plain text: a file name in it is never markup. Bytes of
// a name that is not UTF-8 (NativePath.h) show as U+FFFD.
int AfxMessageBox(const QString& text, unsigned type = MB_OK);

// One look for the buttons of every dialog: text alone. Some desktops give
// standard buttons (OK, Cancel, Open) icons, and the program's own have none.
void AfxPlainButtons(QWidget* dialog);

// While one lives, it keeps the text of every message box given (shown or
// answered by the hook), so that a start that fails can repeat it on stderr.
class CMessageBoxRecord {
public:
    CMessageBoxRecord();
    ~CMessageBoxRecord();
    CMessageBoxRecord(const CMessageBoxRecord&) = delete;
    CMessageBoxRecord& operator=(const CMessageBoxRecord&) = delete;
    const QStringList& Texts() const { return m_Texts; }

private:
    friend int AfxMessageBox(const QString& text, unsigned type);
    QStringList m_Texts;
    CMessageBoxRecord* m_pOuter;
};

// Tests may stand in for the box: the hook receives text and type and
// returns the answer. An empty hook restores the real box.
using MessageBoxHook = std::function<int(const QString& text, unsigned type)>;
void AfxSetMessageBoxHook(MessageBoxHook hook);
