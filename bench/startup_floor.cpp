// The floor of the start-up benchmark: the least a Qt program with the same
// kind of window does. It shows an empty main window holding a tree and
// quits as soon as the window has painted itself once, as QOR does under
// QOR_BENCH_QUIT_AFTER_SHOW=1.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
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
    window.setCentralWidget(new QTreeWidget(&window));
    window.resize(640, 480);
    window.installEventFilter(new QuitAfterFirstPaint(&window));
    window.show();
    return application.exec();
}
