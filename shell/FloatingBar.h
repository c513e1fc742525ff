// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDockWidget>
#include <QPointer>

class CFrameWnd;
class QToolBar;

// A toolbar that, dragged off its window, floats as a reshapable window whose
// buttons wrap into rows; dragged over any side of the window, it docks there
// as the toolbar again. While it floats, that window carries the toolbar's
// bar id (its toggle shows and hides it) and the same actions.
class CFloatingBar : public QObject {
    Q_OBJECT
public:
    // Watches bar, a toolbar of frame that carries the bar id barId.
    CFloatingBar(CFrameWnd* frame, QToolBar* bar, int barId);

    // The floating window while the bar floats, else null.
    QDockWidget* FloatingWindow() const { return m_pFloating; }

    // Floats the bar at its place on the screen, as a drag off its window
    // ends; then docks it again at area (one side of the window).
    void Float();
    void Dock(Qt::ToolBarArea area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Once the drag is over: Float() if the bar still floats on its own.
    void FloatIfStillFloating();

    CFrameWnd* m_pFrame;
    QToolBar* m_pBar;
    int m_nBarId;
    QPointer<QDockWidget> m_pFloating;
    bool m_bFloatPending = false;
};
