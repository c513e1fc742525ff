// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on screens of every size: it opens inside the available
// area, status bar included, and keeps its usual size where that fits. Each
// screen is a fresh copy of this test (the screen and the scale are fixed
// when the application starts), started on an offscreen screen of that size.

#include "AppFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

using namespace apptest;

namespace {

const char kProbeVariable[] = "QOR_TEST_SCREEN_PROBE";

// In the copy: starts the application as the program does and prints the
// available area, the window and its status bar, in device-independent
// pixels.
int Probe(int argc, char** argv) {
    QApplication application(argc, argv);
    Sandbox sandbox;
    RunningApp app;
    if (!app.started || !app.Frame() || !app.Frame()->isVisible())
        return 3;
    CMainFrame* frame = app.Frame();
    if (!QTest::qWaitForWindowExposed(frame))
        return 4;
    const QRect available = frame->screen()->availableGeometry();
    const QRect window = frame->geometry();
    const QRect status(frame->statusBar()->mapToGlobal(QPoint(0, 0)), frame->statusBar()->size());
    const auto print = [](const char* name, const QRect& r) {
        std::printf("%s %d %d %d %d\n", name, r.x(), r.y(), r.width(), r.height());
    };
    print("available", available);
    print("window", window);
    print("status", status);
    std::fflush(stdout);
    return 0;
}

QRect ReadRect(const QString& output, const QString& name) {
    for (const QString& line : output.split('\n')) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 5 && parts[0] == name)
            return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    }
    return QRect();
}

} // namespace

class TestAppScreens : public QObject {
    Q_OBJECT
private slots:
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
};

void TestAppScreens::windowFitsTheScreen_data() {
    QTest::addColumn<QSize>("screen"); // in device pixels
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("usualSize"); // the usual 640 x 480 fits
    QTest::newRow("1280x900 at scale 2") << QSize(1280, 900) << "2" << false;
    QTest::newRow("800x600") << QSize(800, 600) << "1" << true;
    QTest::newRow("1920x1080 at scale 1.5") << QSize(1920, 1080) << "1.5" << true;
    QTest::newRow("1024x600 at scale 1.25") << QSize(1024, 600) << "1.25" << false;
    QTest::newRow("640x400") << QSize(640, 400) << "1" << false;
}

void TestAppScreens::windowFitsTheScreen() {
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    QFETCH(bool, usualSize);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath("screens.json");
    {
        QJsonObject one{{"name", "probe"}, {"x", 0}, {"y", 0}, {"width", screen.width()},
                        {"height", screen.height()}, {"logicalDpi", 96}, {"logicalBaseDpi", 96},
                        {"dpr", 1}};
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{one}}}).toJson());
    }

    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kProbeVariable, "1");
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("QT_SCALE_FACTOR", scale);
    env.remove("QT_SCREEN_SCALE_FACTORS");
    env.remove("QT_AUTO_SCREEN_SCALE_FACTOR");
    copy.setProcessEnvironment(env);
    copy.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(copy.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(copy.readAllStandardOutput());
    QVERIFY2(copy.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(copy.readAllStandardError()) + output));

    const QRect available = ReadRect(output, "available");
    const QRect window = ReadRect(output, "window");
    const QRect status = ReadRect(output, "status");
    QVERIFY2(!available.isEmpty() && !window.isEmpty() && !status.isEmpty(), qPrintable(output));
    // The screen in device-independent pixels is the screen over the scale.
    QCOMPARE(available.height(), qRound(screen.height() / scale.toDouble()));
    QVERIFY2(available.contains(window), qPrintable(output));
    QVERIFY2(available.contains(status), qPrintable(output));
    // Room above for the window manager's title bar.
    QVERIFY2(window.height() < available.height(), qPrintable(output));
    if (usualSize)
        QCOMPARE(window.size(), QSize(640, 480));
    else
        QVERIFY2(window.width() <= 640 && window.height() < 480, qPrintable(output));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kProbeVariable))
        return Probe(argc, argv);
    QCoreApplication application(argc, argv);
    TestAppScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appscreens.moc"
