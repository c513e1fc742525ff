// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/FloatingBar.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// Lays its items out left to right, in as many rows as the width needs.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(2, 2, 2, 2); }
    ~WrapLayout() override { qDeleteAll(m_Items); }

    void addItem(QLayoutItem* item) override { m_Items.append(item); }
    int count() const override { return static_cast<int>(m_Items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_Items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_Items.size() ? m_Items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        Arrange(rect, true);
    }
    // One row of everything.
    QSize sizeHint() const override {
        QSize size;
        for (const QLayoutItem* item : m_Items)
            size = QSize(size.width() + item->sizeHint().width() + kGap,
                         std::max(size.height(), item->sizeHint().height()));
        return size.grownBy(contentsMargins());
    }
    // The widest button alone.
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_Items)
            size = size.expandedTo(item->minimumSize());
        return size.grownBy(contentsMargins());
    }

private:
    static constexpr int kGap = 2;
    // The height the rows take in rect's width; places the items when apply.
    int Arrange(const QRect& rect, bool apply) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x(), y = area.y(), rowHeight = 0;
        for (QLayoutItem* item : m_Items) {
            const QSize hint = item->sizeHint();
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += rowHeight + kGap;
                rowHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + kGap;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> m_Items;
};

// The floating bar's buttons: the toolbar's actions, wrapped into rows. It
// never gets shorter than its rows need at its width.
class WrapPanel : public QWidget {
public:
    WrapPanel(const QToolBar& bar, QWidget* parent) : QWidget(parent) {
        auto* layout = new WrapLayout(this);
        for (QAction* action : bar.actions()) {
            if (action->isSeparator()) {
                auto* line = new QFrame(this);
                line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
                line->setFixedSize(6, bar.iconSize().height() + 6);
                layout->addWidget(line);
                continue;
            }
            auto* button = new QToolButton(this);
            button->setDefaultAction(action);
            button->setAutoRaise(true);
            button->setIconSize(bar.iconSize());
            button->setToolButtonStyle(bar.toolButtonStyle());
            layout->addWidget(button);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        setMinimumHeight(layout()->heightForWidth(width()));
    }
};

} // namespace

CFloatingBar::CFloatingBar(QMainWindow* frame, QToolBar* bar)
    : QObject(frame), m_pFrame(frame), m_pBar(bar) {
    // The toolbar's own float ends with the drag that made it (the release
    // the filter sees): then it becomes the window that can be reshaped.
    connect(bar, &QToolBar::topLevelChanged, this, [this](bool floating) {
        if (!floating || m_pFloating)
            return;
        m_bFloatPending = true;
        if (!(QApplication::mouseButtons() & Qt::LeftButton))
            FloatIfStillFloating();
    });
    bar->installEventFilter(this);
}

bool CFloatingBar::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_pBar && type == QEvent::MouseButtonRelease && m_bFloatPending)
        FloatIfStillFloating();
    // However it was shown or hidden: the command, the window's own menu, a float.
    if (type == QEvent::ShowToParent || type == QEvent::HideToParent)
        emit changed();
    return QObject::eventFilter(watched, event);
}

void CFloatingBar::FloatIfStillFloating() {
    QTimer::singleShot(0, this, [this] {
        if (m_bFloatPending && m_pBar->isFloating())
            Float();
        else
            m_bFloatPending = false;
    });
}

void CFloatingBar::Float() {
    m_bFloatPending = false;
    if (m_pFloating)
        return;
    const QRect place = m_pBar->isWindow() ? m_pBar->geometry()
                                           : QRect(m_pBar->mapToGlobal(QPoint()), m_pBar->size());
    auto* window = new QDockWidget(m_pBar->windowTitle(), m_pFrame);
    window->setObjectName(m_pBar->objectName() + QStringLiteral("Floating"));
    window->setWidget(new WrapPanel(*m_pBar, window));
    m_pFrame->addDockWidget(Qt::TopDockWidgetArea, window);
    window->setFloating(true);
    window->move(place.topLeft());
    window->resize(window->sizeHint().expandedTo(place.size()));
    m_pFloating = window;

    // It stands in for the toolbar: its toggle, its place.
    m_pBar->hide();
    window->installEventFilter(this);
    window->show();
    // Docked by a drag over a side: the toolbar again, on that side (the
    // areas of docks and toolbars have the same values).
    static_assert(int(Qt::LeftDockWidgetArea) == int(Qt::LeftToolBarArea) &&
                  int(Qt::RightDockWidgetArea) == int(Qt::RightToolBarArea) &&
                  int(Qt::TopDockWidgetArea) == int(Qt::TopToolBarArea) &&
                  int(Qt::BottomDockWidgetArea) == int(Qt::BottomToolBarArea));
    const auto dockWhenDocked = [this] {
        QTimer::singleShot(0, this, [this] {
            if (!m_pFloating || m_pFloating->isFloating())
                return;
            const Qt::DockWidgetArea area = m_pFrame->dockWidgetArea(m_pFloating);
            Dock(area == Qt::NoDockWidgetArea ? Qt::TopToolBarArea : Qt::ToolBarArea(int(area)));
        });
    };
    connect(window, &QDockWidget::dockLocationChanged, this, dockWhenDocked);
    connect(window, &QDockWidget::topLevelChanged, this, dockWhenDocked);
}

void CFloatingBar::Dock(Qt::ToolBarArea area) {
    const bool shown = !m_pFloating || !m_pFloating->isHidden();
    if (m_pFloating) {
        m_pFrame->removeDockWidget(m_pFloating);
        m_pFloating->deleteLater();
        m_pFloating = nullptr;
    }
    m_pFrame->addToolBar(area, m_pBar);
    m_pBar->setVisible(shown);
    emit changed();
}
