// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Prompts a test answers itself: a file-name hook standing in for the file
// dialogs, a message hook standing in for the message boxes. Either left
// empty shows the real dialog (which the test may answer as a user would).

#include "shell/Prompts.h"

#include <functional>

namespace qortest {

using FileDialogHook = std::function<QString(bool open, const QString& initialPath)>;
using MessageBoxHook = std::function<QMessageBox::StandardButton(
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)>;

class HookedPrompts : public CUserPrompts {
public:
    FileDialogHook file;
    MessageBoxHook message;

    QString ChooseFile(bool open, const QString& initialPath, const CFileFilter& filter) override {
        return file ? file(open, initialPath) : CUserPrompts::ChooseFile(open, initialPath, filter);
    }
    QMessageBox::StandardButton Ask(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::Icon icon) override {
        return message ? message(text, buttons, icon) : CUserPrompts::Ask(text, buttons, icon);
    }
    static HookedPrompts& Instance() {
        static HookedPrompts prompts;
        return prompts;
    }
    void Update() { CUserPrompts::Install(file || message ? this : nullptr); }
};

// An empty hook restores the real dialog.
inline void SetFileDialogHook(FileDialogHook hook) {
    HookedPrompts::Instance().file = std::move(hook);
    HookedPrompts::Instance().Update();
}
inline void SetMessageBoxHook(MessageBoxHook hook) {
    HookedPrompts::Instance().message = std::move(hook);
    HookedPrompts::Instance().Update();
}

} // namespace qortest
