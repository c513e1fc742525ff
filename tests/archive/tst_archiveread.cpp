// SPDX-License-Identifier: GPL-3.0-or-later
// The reading of many images on every CPU: each file visited once with its
// bytes, and the caller's CPUs as they were once the read is done, also
// when a visit throws. (With a thread for every CPU, each thread keeps to
// one of them while it reads; a caller left on one would leave every thread
// it starts later there too.)

#include "archive/engine/ArchiveWalk.h"
#include "model/RamLayout.h"

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <vector>

class TestArchiveRead : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachFileOnceAndTheCallersCpusKept_data();
    void eachFileOnceAndTheCallersCpusKept();

private:
    cpu_set_t m_Two; // the two CPUs the process runs on here
};

void TestArchiveRead::initTestCase() {
    // Before anything asks how many CPUs there are: that is read once.
    cpu_set_t mine;
    QCOMPARE(::sched_getaffinity(0, sizeof mine, &mine), 0);
    CPU_ZERO(&m_Two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &m_Two);
            ++taken;
        }
    if (CPU_COUNT(&m_Two) < 2)
        QSKIP("needs two CPUs");
    QCOMPARE(::sched_setaffinity(0, sizeof m_Two, &m_Two), 0);
}

void TestArchiveRead::eachFileOnceAndTheCallersCpusKept_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("throwAt"); // -1: none
    QTest::addColumn<bool>("pinned");  // each visit on one CPU
    QTest::newRow("a thread for each CPU") << 40 << -1 << true;
    QTest::newRow("fewer files than CPUs") << 1 << -1 << false;
    QTest::newRow("a visit that throws") << 40 << 7 << true;
}

void TestArchiveRead::eachFileOnceAndTheCallersCpusKept() {
    QFETCH(int, files);
    QFETCH(int, throwAt);
    QFETCH(bool, pinned);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<std::string> paths;
    for (int f = 0; f < files; ++f) {
        paths.push_back(dir.filePath(QString("%1.kx").arg(f, 3, 10, QChar('0'))).toStdString());
        std::vector<char> bytes(RamLayout::kImageFullSize, char(f));
        std::ofstream(paths.back(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(files));
    std::atomic<int> unpinned{0}, wrong{0};
    const ArchiveWalk::Ranges ranges = {{0, 4096}, {65536, 100}};
    auto read = [&] {
        return ArchiveWalk::ReadAll(paths, ranges, [&](std::size_t i, std::size_t, const CImageView& image) {
            visits[i].fetch_add(1);
            cpu_set_t now;
            if (::sched_getaffinity(0, sizeof now, &now) != 0 || CPU_COUNT(&now) != 1)
                unpinned.fetch_add(1);
            auto at = [&](std::uint64_t offset) { return std::uint8_t(image.Bytes(offset, 1)[0]); };
            if (at(0) != std::uint8_t(i) || at(65536 + 99) != std::uint8_t(i) || at(8192) != 0)
                wrong.fetch_add(1);
            if (int(i) == throwAt)
                throw std::runtime_error("visit");
        });
    };
    if (throwAt >= 0) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, read());
    } else {
        const std::vector<std::string> errors = read();
        QCOMPARE(errors, std::vector<std::string>(paths.size()));
        for (int f = 0; f < files; ++f)
            QCOMPARE(visits[std::size_t(f)].load(), 1);
        QCOMPARE(unpinned.load(), pinned ? 0 : files);
    }
    QCOMPARE(wrong.load(), 0);
    cpu_set_t after;
    QCOMPARE(::sched_getaffinity(0, sizeof after, &after), 0);
    QVERIFY(CPU_EQUAL(&after, &m_Two));
}

QTEST_MAIN(TestArchiveRead)
#include "tst_archiveread.moc"
