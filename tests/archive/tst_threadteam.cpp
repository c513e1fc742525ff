// SPDX-License-Identifier: GPL-3.0-or-later
// The reading's team of threads, kept from one run to the next: each run
// calls its work once per index, on no more workers than it asks for, and a
// failing run leaves the team ready for the next.

#include "archive/engine/WorkPool.h"

#include <QtTest>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

class TestThreadTeam : public QObject {
    Q_OBJECT
private slots:
    void runsEachIndexOnceOnTheWorkersAsked_data();
    void runsEachIndexOnceOnTheWorkersAsked();
    void aFailingRunRethrowsAndTheTeamGoesOn();
};

void TestThreadTeam::runsEachIndexOnceOnTheWorkersAsked_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threads");
    QTest::newRow("more indexes than threads") << 5000 << 4;
    QTest::newRow("fewer indexes than threads") << 2 << 4;
    QTest::newRow("more threads than the team has") << 300 << 9;
    QTest::newRow("the caller alone") << 50 << 1;
    QTest::newRow("nothing to do") << 0 << 4;
}

void TestThreadTeam::runsEachIndexOnceOnTheWorkersAsked() {
    QFETCH(int, count);
    QFETCH(int, threads);
    constexpr std::size_t kTeam = 4;
    CThreadTeam team(kTeam);
    // Runs one after another on the same threads, wider and narrower.
    for (int run = 0; run < 3; ++run) {
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
        std::mutex mutex;
        std::set<std::size_t> workers;
        std::set<std::thread::id> ids;
        team.Run(std::size_t(count), std::size_t(threads), [&](std::size_t i, std::size_t worker) {
            calls[i].fetch_add(1);
            std::lock_guard lock(mutex);
            workers.insert(worker);
            ids.insert(std::this_thread::get_id());
        });
        for (int i = 0; i < count; ++i)
            QCOMPARE(calls[std::size_t(i)].load(), 1);
        QVERIFY(workers.empty() || *workers.rbegin() < std::min<std::size_t>(threads, kTeam));
        QVERIFY(ids.size() <= workers.size());
    }
}

void TestThreadTeam::aFailingRunRethrowsAndTheTeamGoesOn() {
    CThreadTeam team(4);
    std::atomic<int> after{0};
    bool thrown = false;
    try {
        team.Run(1000, 4, [&](std::size_t i, std::size_t) {
            if (i == 10)
                throw std::runtime_error("index 10");
        });
    } catch (const std::runtime_error& e) {
        thrown = QByteArray(e.what()) == "index 10";
    }
    QVERIFY(thrown);
    team.Run(1000, 4, [&](std::size_t, std::size_t) { after.fetch_add(1); });
    QCOMPARE(after.load(), 1000);
}

QTEST_GUILESS_MAIN(TestThreadTeam)
#include "tst_threadteam.moc"
