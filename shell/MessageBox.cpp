// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/MessageBox.h"

#include "framework/NativePath.h"
#include "base/TerminalText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <cstdio>

namespace {

// Asks or tells the user something and returns the answer as an ID value. A call first copies its
// text to the live records, then goes to the hook if one is set, to stderr if there is no
// QApplication, and otherwise to a modal QMessageBox. Title, hook and icon source are
// function-local statics, built on first use, so they can be set before any window exists.
QString& AppTitle() {
    static QString title = QStringLiteral("QOR");
    return title;
}

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

std::function<QIcon()>& IconSource() {
    static std::function<QIcon()> source;
    return source;
}

CMessageBoxRecord* s_pRecord = nullptr;

QMessageBox::Icon IconFor(unsigned type) {
    // Only the icon digit counts: MB_YESNO | MB_ICONEXCLAMATION is 0x34, masked to 0x30, hence
    // Warning.
    switch (type & 0x00F0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// The program's own icon on every box, whatever window it stands over (at
// start-up there is none to take it from).
QIcon ProgramIcon() {
    // A source that is set but returns a null icon falls back to the application's icon as well.
    const QIcon icon = IconSource() ? IconSource()() : QIcon();
    return icon.isNull() ? QApplication::windowIcon() : icon;
}

} // namespace

QString AfxGetAppTitle() {
    return AppTitle();
}

void AfxSetAppTitle(const QString& title) {
    AppTitle() = title;
}

void AfxSetAppIcon(std::function<QIcon()> icon) {
    IconSource() = std::move(icon);
}

void AfxSetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

// Live records form a stack linked through m_pOuter, with the newest in s_pRecord.
CMessageBoxRecord::CMessageBoxRecord() : m_pOuter(s_pRecord) {
    s_pRecord = this;
}

// Puts the outer record back on top, which holds only if records die in the reverse order of their
// making, as locals in nested scopes do.
CMessageBoxRecord::~CMessageBoxRecord() {
    s_pRecord = m_pOuter;
}

void AfxPlainButtons(QWidget* dialog) {
    if (!dialog)
        return;
    for (QDialogButtonBox* buttons : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : buttons->buttons())
            button->setIcon(QIcon());
}

int AfxMessageBox(const QString& text, unsigned type) {
    // Runs ahead of the hook and the stderr path, so a text is recorded however it is answered, in
    // the outer records as well as the innermost.
    for (CMessageBoxRecord* record = s_pRecord; record; record = record->m_pOuter)
        record->m_Texts << text;
    if (Hook())
        return Hook()(text, type);

    const unsigned buttons = type & 0x000F;
    // The cast also fails for a plain QCoreApplication, under which no widget may be created.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No user interface to ask: tell stderr and take the safe answer.
        std::fprintf(stderr, "%s: %s\n", qPrintable(AfxGetAppTitle()),
                     TerminalText::EscapeText(AfxToNative(text).toStdString()).c_str());
        // Nobody has agreed to anything here, so OK/Cancel and Yes/No/Cancel both give IDCANCEL,
        // and Yes/No gives IDNO.
        return buttons == MB_OK ? IDOK : (buttons == MB_YESNO ? IDNO : IDCANCEL);
    }

    QMessageBox box(IconFor(type), AfxGetAppTitle(), AfxForDisplay(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    // A file name such as "<b>x</b>.kx" must read as it is, not as markup.
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* escape = nullptr;
    switch (buttons) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        escape = box.button(QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        escape = box.button(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        escape = box.button(QMessageBox::Ok);
        break;
    }
    if (escape)
        box.setEscapeButton(escape);
    AfxPlainButtons(&box);
    const QIcon icon = ProgramIcon();
    if (!icon.isNull())
        box.setWindowIcon(icon);
    box.exec();

    // With no clicked button, standardButton() gives NoButton, which lands in the default case.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        // Closed without a button (Yes/No has no escape): the cautious answer.
        return buttons == MB_OK ? IDOK : (buttons == MB_YESNO ? IDNO : IDCANCEL);
    }
}
