#pragma once

#include <QString>
#include <functional>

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

// Shows a modal QMessageBox over the active window with the application's
// caption, and returns the button pressed (IDOK, IDYES, ...). Escape or the
// close box give IDCANCEL where there is a Cancel button, else the only one.
int AfxMessageBox(const QString& text, unsigned type = MB_OK);

// Tests may stand in for the box: the hook receives text and type and
// returns the answer. An empty hook restores the real box.
using MessageBoxHook = std::function<int(const QString& text, unsigned type)>;
void AfxSetMessageBoxHook(MessageBoxHook hook);
