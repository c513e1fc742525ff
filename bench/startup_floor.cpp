// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the start-up benchmark: the least a Qt program showing the
// same window does. A main window holding a tree of the same 294 items (two
// banks, each with 16 groups of 8 sounds and 2 kits), quit as soon as the
// window has painted itself once, as QOR does under QOR_BENCH_QUIT_AFTER_SHOW=1.
// With --bars the window also has what any editor's window has: a menu bar
// of five menus, a toolbar of ten buttons and a status bar, so the two floors
// tell the cost of the bars themselves from that of the program's own work.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

namespace {

class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_bDone) {
            m_bDone = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_bDone = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    auto* tree = new QTreeWidget(&window);
    tree->setHeaderHidden(true);
    for (int b = 1; b <= 2; ++b) {
        auto* bank = new QTreeWidgetItem(tree, {QStringLiteral("User %1").arg(b)});
        for (int g = 1; g <= 16; ++g) {
            auto* group = new QTreeWidgetItem(bank, {QStringLiteral("Group %1").arg(g)});
            for (int s = 1; s <= 8; ++s)
                new QTreeWidgetItem(group, {QStringLiteral("Sound %1.%2").arg(g).arg(s)});
        }
        for (int k = 1; k <= 2; ++k)
            new QTreeWidgetItem(bank, {QStringLiteral("Kit %1").arg(k)});
    }
    window.setCentralWidget(tree);
    if (application.arguments().contains(QStringLiteral("--bars"))) {
        for (const char* title : {"&File", "&Edit", "&View", "&Window", "&Help"}) {
            QMenu* menu = window.menuBar()->addMenu(QString::fromLatin1(title));
            for (int i = 1; i <= 6; ++i)
                menu->addAction(QStringLiteral("Command %1").arg(i));
        }
        QToolBar* bar = window.addToolBar(QStringLiteral("Toolbar"));
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::darkCyan);
        for (int i = 1; i <= 10; ++i)
            bar->addAction(QIcon(pixmap), QStringLiteral("Button %1").arg(i));
        window.statusBar()->showMessage(QStringLiteral("Ready"));
    }
    window.resize(640, 480);
    window.installEventFilter(new QuitAfterFirstPaint(&window));
    window.show();
    return application.exec();
}
