// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/FrameWnd.h"

#include <QEvent>

// Ties a bar to its command through an id kept as a dynamic property on the widget, and turns the
// bar's show and hide events into controlBarChanged.
constexpr char kBarIdProperty[] = "qorWindowId";

void CFrameWnd::SetControlBarId(QWidget* bar, int id) {
    bar->setProperty(kBarIdProperty, id);
    bar->installEventFilter(this); // once, however often it is given an id
    if (id != 0)
        emit controlBarChanged(id);
}

QWidget* CFrameWnd::GetControlBar(int id) const {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property(kBarIdProperty).toInt() == id)
            return child;
    return nullptr;
}

bool CFrameWnd::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const int id = watched->property(kBarIdProperty).toInt();
    // These two events follow the bar's own visibility, so hiding the whole window reports
    // nothing. An unset property reads as 0 and stays silent too.
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && id != 0 &&
        watched->parent() == this)
        emit controlBarChanged(id);
    return QMainWindow::eventFilter(watched, event);
}
