// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDockWidget>
#include <QPointer>

class CFrameWnd;
class QToolBar;

// A toolbar that, dragged off its window, floats as a window of its own that
// the user can reshape: its buttons wrap into as many rows as its width
// leaves room for. Dragged back over any side of the window it docks there
// as the toolbar again. The floating window stands in for the toolbar for
// the run of its float: it carries the toolbar's bar id (its toggle shows
// and hides it) and the same actions.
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
