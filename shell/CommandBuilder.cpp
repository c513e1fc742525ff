// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/CommandBuilder.h"

#include "framework/RecentFileList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmapCache>
#include <QPointer>
#include <QProxyStyle>
#include <QStatusBar>
#include <QStyleOption>
#include <QToolBar>

#include <cstdio>
#include <optional>

namespace {

const char kIdProperty[] = "qorCommandId";

// Disabled menu items can be highlighted too, so the status bar tells what
// they would do.
class MenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* MenusStyle() {
    // Lives for the whole run: menus may outlive any owner given to it.
    static QStyle* style = new MenuStyle;
    return style;
}

// An icon the style gives, asked of it only when it is first drawn or
// measured. Until then it counts as an icon (the style's own are never null).
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which,
                       const QStyleOption* option, const QWidget* widget)
        : m_pStyle(style), m_Which(which), m_pWidget(widget) {
        if (option) {
            m_Option = *option;
            m_Option->styleObject = nullptr; // may be gone by then
        }
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(scale > 0 ? size / scale : size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
        Icon().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode,
                 QIcon::State state) override {
        Icon().addFile(fileName, size, mode, state);
    }
    QString iconName() override { return Icon().name(); }
    bool isNull() override { return m_Icon && m_Icon->isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    DeferredIconEngine(const DeferredIconEngine&) = default;

    QIcon& Icon() {
        if (!m_Icon)
            m_Icon = m_pStyle ? m_pStyle->standardIcon(m_Which, m_Option ? &*m_Option : nullptr,
                                                       m_pWidget)
                              : QIcon();
        return *m_Icon;
    }

    QPointer<const QStyle> m_pStyle;
    QStyle::StandardPixmap m_Which;
    QPointer<const QWidget> m_pWidget;
    std::optional<QStyleOption> m_Option;
    std::optional<QIcon> m_Icon;
};

// Every menu bar and toolbar makes the button that shows what does not fit,
// and asks the style for its icon at once; a style that reads it from a file
// has Qt load every image format plugin there is to recognise it. The bars
// of this program rarely overflow: the icon is asked for when it is shown.
class DeferredBarIconsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        // Only a plain option can be kept for later as it is.
        if ((!option || option->type == QStyleOption::SO_Default) &&
            (which == SP_ToolBarHorizontalExtensionButton ||
             which == SP_ToolBarVerticalExtensionButton))
            return QIcon(new DeferredIconEngine(baseStyle(), which, option, widget));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

// The application's style, whatever it is, under the one above; once, and
// not under a style sheet, whose own style must stay outermost.
void DeferBarIcons() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QStyle* current = QApplication::style();
    if (!app || !current || !app->styleSheet().isEmpty() ||
        dynamic_cast<DeferredBarIconsStyle*>(current))
        return;
    QApplication::setStyle(new DeferredBarIconsStyle(current));
}

const CResources* s_pResources = nullptr;

// An image of the resources, decoded once for the run: the window, the
// message boxes and the desktop registration all ask for the same icons.
QPixmap Decoded(const char* const* xpm) {
    const QString key = QStringLiteral("qor-xpm-%1").arg(quintptr(xpm), 0, 16);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(xpm);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// Whether an image may be size x size, from its header line ("W H colours
// chars") alone, so that looking for one size decodes no other.
bool HasSize(const char* const* xpm, int size) {
    int width = 0, height = 0;
    return !xpm || !xpm[0] || std::sscanf(xpm[0], "%d %d", &width, &height) != 2 ||
           (width == size && height == size);
}

} // namespace

const CResources* AfxGetResources() {
    return s_pResources;
}

void AfxSetResources(const CResources* resources) {
    s_pResources = resources;
}

QString CResources::LoadString(int id) const {
    for (const CStringEntry& entry : strings)
        if (entry.id == id)
            return QString::fromUtf8(entry.text);
    return QString();
}

QPixmap CResources::LoadBitmap(int id) const {
    for (const CImageEntry& entry : bitmaps)
        if (entry.id == id)
            return Decoded(entry.xpm);
    return QPixmap();
}

QIcon CResources::LoadIcon(int id) const {
    QIcon icon;
    for (const CImageEntry& entry : icons)
        if (entry.id == id)
            icon.addPixmap(Decoded(entry.xpm));
    return icon;
}

QPixmap CResources::LoadIcon(int id, int size) const {
    for (const CImageEntry& entry : icons) {
        if (entry.id != id || !HasSize(entry.xpm, size))
            continue;
        QPixmap pixmap = Decoded(entry.xpm);
        if (pixmap.width() == size && pixmap.height() == size)
            return pixmap;
    }
    return QPixmap();
}

CCommandBuilder::CCommandBuilder(const CResources& resources, QMainWindow* window)
    : QObject(window), m_Resources(resources), m_pWindow(window) {}

CCommandBuilder::~CCommandBuilder() = default;

QString CCommandBuilder::Prompt(int id) const {
    const QString text = m_Resources.LoadString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline < 0 ? text : text.left(newline);
}

QString CCommandBuilder::ShortText(int id) const {
    const QString text = m_Resources.LoadString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline < 0 ? QString() : text.mid(newline + 1);
}

QString CCommandBuilder::MenuText(int id) const {
    for (const CPopupMenu& popup : m_Resources.menu)
        for (const CMenuItem& item : popup.items)
            if (item.text && item.id == id)
                return QString::fromUtf8(item.text);
    return QString();
}

QAction* CCommandBuilder::Action(int id) {
    if (auto found = m_Actions.find(id); found != m_Actions.end())
        return found->second;

    auto* action = new QAction(m_pWindow);
    action->setObjectName(QStringLiteral("command%1").arg(id));
    action->setProperty(kIdProperty, id);
    const QString shortText = ShortText(id);
    QString text = MenuText(id);
    if (text.isEmpty())
        text = shortText;
    // The menu shows the part after the tab as the accelerator text.
    action->setText(text);
    const QString plain = QString(text).section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    action->setIconText(shortText.isEmpty() ? plain : shortText);
    action->setToolTip(shortText.isEmpty() ? plain : shortText);
    action->setStatusTip(Prompt(id));

    QList<QKeySequence> keys;
    for (const CAccelEntry& accel : m_Resources.accelerators)
        if (accel.id == id)
            keys << QKeySequence(accel.key);
    if (!keys.isEmpty()) {
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    if (id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR)
        action->setCheckable(true);

    connect(action, &QAction::triggered, this, [this, id] { emit command(id); });
    m_pWindow->addAction(action);
    m_Actions.emplace(id, action);
    return action;
}

QList<int> CCommandBuilder::CommandIds() const {
    QList<int> ids;
    for (const auto& [id, action] : m_Actions)
        ids << id;
    return ids;
}

QMenuBar* CCommandBuilder::CreateMenuBar() {
    // Every accelerator works without a menu item (Ctrl+N has none).
    for (const CAccelEntry& accel : m_Resources.accelerators)
        Action(accel.id);

    DeferBarIcons();
    auto* bar = new QMenuBar(m_pWindow);
    for (const CPopupMenu& popup : m_Resources.menu) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(popup.title));
        menu->setStyle(MenusStyle());
        for (const CMenuItem& item : popup.items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = Action(item.id);
            if (item.flags & MF_GRAYED)
                action->setEnabled(false);
            menu->addAction(action);
            if (item.id == ID_FILE_MRU_FILE1)
                InsertRecentFileActions(menu, action);
        }
    }
    m_pWindow->setMenuBar(bar);
    return bar;
}

void CCommandBuilder::InsertRecentFileActions(QMenu* menu, QAction* placeholder) {
    // The further entries follow the first, made as the list grows.
    placeholder->setData(QStringLiteral("Recent File"));
    placeholder->setProperty("qorPlaceholderText", placeholder->text());
    m_pRecentFileMenu = menu;
}

bool CCommandBuilder::LoadToolBar(QToolBar* bar, int resourceId) {
    const QPixmap strip = m_Resources.LoadBitmap(resourceId);
    const QSize button = m_Resources.toolbarButton;
    int images = 0;
    for (int id : m_Resources.toolbar)
        images += id != ID_SEPARATOR;
    if (strip.isNull() || button.isEmpty() || strip.height() < button.height() ||
        strip.width() < images * button.width())
        return false;

    bar->setIconSize(button);
    int image = 0;
    for (int id : m_Resources.toolbar) {
        if (id == ID_SEPARATOR) {
            bar->addSeparator();
            continue;
        }
        QAction* action = Action(id);
        action->setIcon(
            QIcon(strip.copy(image * button.width(), 0, button.width(), button.height())));
        // The images belong to the buttons; menus show text only.
        action->setIconVisibleInMenu(false);
        ++image;
        bar->addAction(action);
    }
    return true;
}

bool CCommandBuilder::SetIndicators(QStatusBar* bar, std::span<const int> indicators) {
    if (!bar)
        return false;
    for (int id : indicators) {
        auto* pane = new QLabel(bar);
        pane->setProperty(kIdProperty, id);
        if (id == ID_SEPARATOR) {
            // The stretching message pane: prompts cover it while shown.
            pane->setObjectName(QStringLiteral("messagePane"));
            pane->setText(m_Resources.LoadString(AFX_IDS_IDLEMESSAGE));
            bar->addWidget(pane, 1);
            m_pIdlePane = pane;
            continue;
        }
        const QString text = m_Resources.LoadString(id);
        pane->setObjectName(QStringLiteral("indicator%1").arg(id));
        pane->setProperty("qorIndicatorText", text);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // As wide as its text, whether shown or not.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) +
                              2 * pane->fontMetrics().averageCharWidth());
        bar->addPermanentWidget(pane);
        m_Indicators.emplace(id, pane);
    }
    return true;
}

void CCommandBuilder::SetIndicator(int id, bool on) {
    if (QLabel* pane = IndicatorPane(id))
        pane->setText(on ? pane->property("qorIndicatorText").toString() : QString());
}

QLabel* CCommandBuilder::IndicatorPane(int id) const {
    const auto found = m_Indicators.find(id);
    return found == m_Indicators.end() ? nullptr : found->second;
}

void CCommandBuilder::SetRecentFiles(const CRecentFileList& list) {
    const int count = std::min(list.GetCount(), kRecentFileIds);
    QAction* previous = nullptr;
    for (int i = 0; i < kRecentFileIds; ++i) {
        const int id = ID_FILE_MRU_FILE1 + i;
        auto found = m_Actions.find(id);
        if (found == m_Actions.end()) {
            // One entry for each the list keeps, hidden while unused; entry
            // i + 1 goes right after entry i, in the menu of the first.
            if (i >= list.GetSize() || !previous || !m_pRecentFileMenu)
                continue;
            QAction* action = Action(id);
            const QList<QAction*> actions = m_pRecentFileMenu->actions();
            const qsizetype at = actions.indexOf(previous);
            m_pRecentFileMenu->insertAction(actions.value(at + 1), action);
            found = m_Actions.find(id);
        }
        QAction* action = found->second;
        previous = action;
        if (i < count) {
            action->setText(list.GetDisplayName(i));
            action->setData(list.Paths().at(i));
            action->setVisible(true);
            action->setEnabled(true);
        } else if (i == 0) {
            action->setText(action->property("qorPlaceholderText").toString());
            action->setData(QVariant());
            action->setEnabled(false);
        } else {
            action->setData(QVariant());
            action->setVisible(false);
        }
    }
}

void CCommandBuilder::UpdateCommandUI(std::span<const int> ids,
                                      const std::function<bool(int)>& enabled,
                                      const std::function<bool(int)>& checked) {
    for (const int id : ids) {
        const auto found = m_Actions.find(id);
        if (found == m_Actions.end())
            continue;
        QAction* action = found->second;
        action->setEnabled(enabled(id));
        if (action->isCheckable())
            action->setChecked(checked(id));
    }
}

bool CCommandBuilder::IsDisabledAccelerator(const QKeyEvent* event) const {
    const QKeySequence pressed(event->keyCombination());
    for (const CAccelEntry& accel : m_Resources.accelerators) {
        if (QKeySequence(accel.key) != pressed)
            continue;
        const auto found = m_Actions.find(accel.id);
        if (found != m_Actions.end() && !found->second->isEnabled())
            return true;
    }
    return false;
}
