// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDockWidget>
#include <QPointer>

class QMainWindow;
class QToolBar;

// A toolbar that, dragged off its window, floats as a reshapable window whose
// buttons wrap into rows; dragged over any side of the window, it docks there
// as the toolbar again. While it floats, that window stands in for the
// toolbar, with the same actions.
class CFloatingBar : public QObject {
    Q_OBJECT
public:
    // Watches bar, a toolbar of frame.
    CFloatingBar(QMainWindow* frame, QToolBar* bar);

    // The floating window while the bar floats, else null.
    QDockWidget* FloatingWindow() const { return m_pFloating; }

    // Floats the bar at its place on the screen, as a drag off its window
    // ends; then docks it again at area (one side of the window).
    void Float();
    void Dock(Qt::ToolBarArea area);

signals:
    // The toolbar or its floating window was shown or hidden, or one took
    // the other's place.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Once the drag is over: Float() if the bar still floats on its own.
    void FloatIfStillFloating();

    QMainWindow* m_pFrame;
    QToolBar* m_pBar;
    QPointer<QDockWidget> m_pFloating;
    bool m_bFloatPending = false;
};
