// SPDX-License-Identifier: GPL-3.0-or-later
// The archive window's figures, for bench/archive_window.sh:
//
//   archive_probe read DIR CACHE   opens DIR in the window (CACHE: the cache
//                                  folder, "none" for none), prints the
//                                  steady clock's ns when every image is
//                                  read and searched (rounds.py's "done")
//   archive_probe content DIR CACHE WORD   opens DIR with its cache, then
//                                  times Same as This on WORD's first row and
//                                  Duplicates of drums and of sounds, each
//                                  until shown, in microseconds, with the
//                                  images each one read
//   archive_probe keys DIR WORD    then types WORD key by key and erases it,
//                                  twice, and prints each key's latency (from
//                                  the key press to the table showing its
//                                  results, painted) and the longest time the
//                                  GUI thread was busy, in microseconds
#include "archive/app/ArchiveWindow.h"
#include "archive/app/ResultModel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long Us(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// The longest time the GUI thread kept a 1 ms timer waiting: how long it
// was busy at a stretch, to within the timer's period.
class BusyMeter : public QObject {
public:
    BusyMeter() {
        m_Timer.setTimerType(Qt::PreciseTimer);
        m_Timer.setInterval(1);
        connect(&m_Timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            m_Max = std::max(m_Max, now - m_Last);
            m_Last = now;
        });
        m_Timer.start();
    }
    void Reset() { m_Max = {}; m_Last = Clock::now(); }
    long long MaxUs() const { return Us(m_Max); }

private:
    QTimer m_Timer;
    Clock::time_point m_Last = Clock::now();
    Clock::duration m_Max{};
};

bool ReadAndSettled(const CArchiveWindow& w) { return !w.IsReading() && w.IsSettled(); }

} // namespace

int main(int argc, char** argv) {
    const bool content = argc >= 5 && std::strcmp(argv[1], "content") == 0;
    if (argc < 4 ||
        (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "keys") != 0 && !content)) {
        std::fprintf(stderr,
                     "usage: archive_probe read DIR CACHE | content DIR CACHE WORD | keys DIR WORD\n");
        return 2;
    }
    const bool keys = std::strcmp(argv[1], "keys") == 0;
    const std::string cache = keys || std::strcmp(argv[3], "none") == 0 ? std::string() : argv[3];
    // As qor-archive starts: the folder read while Qt starts and the window
    // is made.
    auto reading = std::make_unique<CArchiveReading>(cache, std::vector<std::string>{argv[2]});
    QApplication app(argc, argv);
    CArchiveWindow window(std::move(reading));
    window.show();
    BusyMeter busy;
    while (!ReadAndSettled(window))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const auto read = Clock::now();
    if (content) {
        auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
        auto* table = window.findChild<QTableView*>(QStringLiteral("results"));
        auto* sameAs = window.findChild<QTreeWidget*>(QStringLiteral("sameAs"));
        auto* kinds = window.findChild<QComboBox*>(QStringLiteral("dupesKind"));
        auto* status = window.findChild<QLabel*>(QStringLiteral("dupesStatus"));
        search->setText(QString::fromLatin1(argv[4]));
        while (!window.IsSettled())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        if (window.Results()->rowCount() < 1)
            return 1;
        table->setCurrentIndex(window.Results()->index(0, 0));
        auto t0 = Clock::now();
        window.SameAsThis();
        while (sameAs->topLevelItemCount() == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        std::printf("content sameas_us %lld read %zu", Us(Clock::now() - t0),
                    window.ContentImagesRead());
        for (const char* kind : {"drum", "sound"}) {
            const QString label = QString::fromLatin1(kind);
            t0 = Clock::now();
            kinds->setCurrentIndex(kinds->findText(label));
            while (!status->text().endsWith(label + QLatin1Char('s')))
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            std::printf(" dupes_%s_us %lld read %zu", kind, Us(Clock::now() - t0),
                        window.ContentImagesRead());
        }
        std::printf("\n");
        return 0;
    }
    if (!keys) {
        std::printf("%lld\n", static_cast<long long>(
                                   std::chrono::nanoseconds(read.time_since_epoch()).count()));
        std::fprintf(stderr, "read: %zu images, GUI busy at most %lld us\n",
                     window.Catalog().LiveInPathOrder().size(), busy.MaxUs());
        // Read and shown: what the process does to end (and a cache it may
        // still be writing) is no part of the read.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("results"));
    const QString word = QString::fromLatin1(argv[3]);
    std::vector<long long> latencies;
    busy.Reset();
    auto press = [&](int key, const QString& text) {
        const auto t0 = Clock::now();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(search, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(search, &up);
        while (!window.IsSettled())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        table->viewport()->repaint(); // the new rows on screen
        latencies.push_back(Us(Clock::now() - t0));
        // A person types a key every 100 ms or so; the loop idles between.
        const auto until = Clock::now() + std::chrono::milliseconds(60);
        while (Clock::now() < until)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    for (int round = 0; round < 2; ++round) {
        for (QChar c : word)
            press(Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c));
        for (int i = 0; i < word.size(); ++i)
            press(Qt::Key_Backspace, QString());
    }
    std::sort(latencies.begin(), latencies.end());
    const long long median = latencies[latencies.size() / 2];
    const long long p95 = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    std::printf("keys %zu median_us %lld p95_us %lld max_us %lld gui_busy_max_us %lld rows_now %d\n",
                latencies.size(), median, p95, latencies.back(), busy.MaxUs(),
                window.Results()->rowCount());
    return 0;
}
