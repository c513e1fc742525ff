// SPDX-License-Identifier: GPL-3.0-or-later
// The recent-file list against a profile another copy rewrote between this
// copy's read and its write, on real files.

#include "tests/common/TestPrompts.h"
#include "shell/Profile.h"
#include "shell/RecentFileList.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray ListText(const QStringList& paths) {
    QByteArray text = "[Recent%20File%20List]\n";
    for (qsizetype i = 0; i < paths.size(); ++i)
        text += "File" + QByteArray::number(i + 1) + '=' + QFile::encodeName(paths.at(i)) + '\n';
    return text;
}

bool WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class TestRecentFileList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void anotherCopysListIsKept_data();
    void anotherCopysListIsKept();
    void storedBytesAndMenuTexts();

private:
    QTemporaryDir m_Config;
};

void TestRecentFileList::initTestCase() {
    QVERIFY(m_Config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_Config.path());
    QCOMPARE(AppTitle(), QString("QOR"));
}

void TestRecentFileList::anotherCopysListIsKept_data() {
    QTest::addColumn<bool>("sameSizeAndTime");
    // QSettings parses a file again only when its size or time changed.
    QTest::newRow("the same size and time") << true;
    QTest::newRow("another size") << false;
}

// This copy read the list; another then stored its file in front of it;
// this copy's store keeps that file, whatever QSettings made of the change.
void TestRecentFileList::anotherCopysListIsKept() {
    QFETCH(bool, sameSizeAndTime);
    const QString profile = AfxProfileSettings().fileName();
    QFile::remove(profile);
    QVERIFY(QDir().mkpath(QFileInfo(profile).absolutePath()));
    const QString dir = m_Config.path();
    const QStringList before{dir + "/aaaa.kx", dir + "/bbbb.kx"};
    QVERIFY(WriteText(profile, ListText(before)));

    CRecentFileList list(4);
    list.ReadList();
    QCOMPARE(list.Paths(), before);

    struct stat read {};
    QVERIFY(::stat(QFile::encodeName(profile).constData(), &read) == 0);
    const QString other = dir + (sameSizeAndTime ? "/cccc.kx" : "/other-copy.kx");
    const QStringList otherList{other, before.at(0)};
    QVERIFY(WriteText(profile, ListText(otherList)));
    if (sameSizeAndTime) {
        const struct timespec times[2] = {read.st_atim, read.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(profile).constData(), times, 0) == 0);
        struct stat now {};
        QVERIFY(::stat(QFile::encodeName(profile).constData(), &now) == 0);
        QCOMPARE(now.st_size, read.st_size);
    }

    const QString mine = dir + "/mine.kx";
    list.Add(mine);
    list.WriteList();
    const QStringList stored{mine, other, before.at(0)};
    QCOMPARE(list.Paths(), stored);

    // Read as a fresh process would: the bytes, not this one's parse.
    QFile file(profile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ListText(stored));
}

// What the profile holds and the menu shows, for names of every kind: one
// entry per file however named, valid UTF-8 as text, other names as their
// bytes, the whole path (shortened) where two files share a name.
void TestRecentFileList::storedBytesAndMenuTexts() {
    const QString profile = AfxProfileSettings().fileName();
    QFile::remove(profile);
    const QString longFolder = "/nonexistent/" + QString(50, u'x');
    CRecentFileList list(5);
    list.ReadList();
    list.Add(longFolder + "/a&b.kx");
    list.Add("/nonexistent/a&b.kx");
    // A Latin-1 name, its byte carried as NativePath.h carries it.
    const QString latin1 = QString("/nonexistent/caf") + QChar(0xDC00 + 0xE9) + ".kx";
    list.Add(latin1);
    list.Add(QString::fromUtf8("/nonexistent/./q/../caf\xc3\xa9.kx"));
    list.Add("/nonexistent/gone.kx");
    list.Add("/nonexistent/x/../a&b.kx"); // the same file again, named otherwise
    list.Remove(list.Paths().indexOf("/nonexistent/gone.kx"));
    QCOMPARE(list.GetCount(), 4);
    QCOMPARE(list.GetDisplayName(0), "&1 /nonexistent/a&&b.kx");
    QCOMPARE(list.GetDisplayName(1), QString::fromUtf8("&2 caf\xc3\xa9.kx"));
    QCOMPARE(list.GetDisplayName(2), QString::fromUtf8("&3 caf\xef\xbf\xbd.kx"));
    QCOMPARE(list.GetDisplayName(3),
             "&4 /nonexistent/xxxxxxxxxxxxxxx...xxxxxxxxxxxxxxxxxxxxx/a&&b.kx");
    list.WriteList();

    QFile file(profile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "[Recent%20File%20List]\n"
                             "File1=/nonexistent/a&b.kx\n"
                             "File2=/nonexistent/caf\xc3\xa9.kx\n"
                             "File3=@ByteArray(/nonexistent/caf\\xe9.kx)\n"
                             "File4=" +
                                 QFile::encodeName(longFolder) + "/a&b.kx\n");
    CRecentFileList again(3);
    again.ReadList();
    QCOMPARE(again.Paths(), list.Paths().mid(0, 3));
    QCOMPARE(again.Paths().at(2), latin1);
}

QTEST_MAIN(TestRecentFileList)
#include "tst_recentfilelist.moc"
