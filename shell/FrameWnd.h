// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>

// A main window whose bars carry the id of the command that shows and hides
// them: the command's action is checked while its bar shows, however it was
// shown or hidden (the command, the toolbar's own menu, a float).
class CFrameWnd : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

    // bar answers to command id from now on (0: to none).
    void SetControlBarId(QWidget* bar, int id);
    // The bar of command id, or null.
    QWidget* GetControlBar(int id) const;

signals:
    // The bar of command id was shown or hidden (or has changed).
    void controlBarChanged(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
