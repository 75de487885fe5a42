// The bound a reply is held to, on a clock the test gives: a line must be
// whole in time however it trickles, a message must keep coming, and
// silence is told apart from a trickle.

#include "retrieval/cprogressbound.h"

#include <QList>
#include <QTest>

#include <utility>

using Arrivals = QList<std::pair<qint64, qint64>>; // (when, bytes)
Q_DECLARE_METATYPE(CProgressBound::Kind)
Q_DECLARE_METATYPE(CProgressBound::Verdict)

class TestProgressBound : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void judges_data();
    void judges();
};

void TestProgressBound::judges_data()
{
    QTest::addColumn<CProgressBound::Kind>("kind");
    QTest::addColumn<Arrivals>("arrivals"); // after the reply is awaited at 0
    QTest::addColumn<qint64>("now");
    QTest::addColumn<CProgressBound::Verdict>("verdict");
    QTest::addColumn<qint64>("deadline");

    using K = CProgressBound::Kind;
    using V = CProgressBound::Verdict;
    // The number of bytes that moves a bulk deadline; the rows use it by name, so they hold if it
    // changes.
    constexpr qint64 kB = CProgressBound::kMinBytes;
    // Runs on to 1200, past the moment of judging at 1000. judges() leaves out the later bytes,
    // but the one at exactly 1000 counts, so the verdict is TooSlow and not Silent.
    Arrivals trickle; // a byte every 100 ms
    for (qint64 at = 100; at <= 1200; at += 100)
        trickle.append({at, 1});

    QTest::newRow("line, in time") << K::Line << Arrivals{{10, 5}} << qint64(999) << V::InTime << qint64(1000);
    QTest::newRow("line, silent from the start") << K::Line << Arrivals{} << qint64(1000) << V::Silent << qint64(1000);
    QTest::newRow("line, a trickle is too slow however it goes on")
        << K::Line << trickle << qint64(1000) << V::TooSlow << qint64(1000);
    // The last byte came at 5, and at 1005 a full bound has passed since, which makes it Silent.
    // The deadline stays 1000, counted from the wait and not from that byte.
    QTest::newRow("line, some came, then silence") << K::Line << Arrivals{{5, 3}} << qint64(1005) << V::Silent
                                                   << qint64(1000);
    QTest::newRow("line, even a kilobyte does not move the bound")
        << K::Line << Arrivals{{500, 4 * kB}} << qint64(1000) << V::TooSlow << qint64(1000);
    QTest::newRow("bulk, a trickle is too slow") << K::Bulk << trickle << qint64(1000) << V::TooSlow << qint64(1000);
    // The first kilobyte at 900 moves the deadline to 1900. The next is made whole by the single
    // byte at 1850, which moves it to 2850.
    QTest::newRow("bulk, each kilobyte moves the bound")
        << K::Bulk << Arrivals{{900, kB}, {1800, kB - 1}, {1850, 1}} << qint64(2700) << V::InTime << qint64(2850);
    // One byte short, the deadline stays 1900; bytes came 100 ms before, so it is too slow and not
    // silent.
    QTest::newRow("bulk, short of a kilobyte in a bound")
        << K::Bulk << Arrivals{{900, kB}, {1800, kB - 1}} << qint64(1900) << V::TooSlow << qint64(1900);
    // Two kilobytes at once move the deadline to one bound after their arrival, not two.
    QTest::newRow("bulk, silence after a kilobyte") << K::Bulk << Arrivals{{100, 2 * kB}} << qint64(1100) << V::Silent
                                                    << qint64(1100);
}

void TestProgressBound::judges()
{
    QFETCH(CProgressBound::Kind, kind);
    QFETCH(Arrivals, arrivals);
    QFETCH(qint64, now);
    QFETCH(CProgressBound::Verdict, verdict);
    QFETCH(qint64, deadline);
    CProgressBound bound;
    bound.SetBound(1000);
    bound.Await(kind, 0);
    for (const auto &[at, bytes] : std::as_const(arrivals)) {
        // Arrivals later than now have not happened yet for this verdict.
        if (at <= now)
            bound.Arrived(bytes, at);
    }
    QCOMPARE(bound.Judge(now), verdict);
    QCOMPARE(bound.Deadline(), deadline);
    // A reply awaited anew is in time again.
    bound.Await(kind, now);
    // Holds after a Silent or TooSlow verdict too: Await() starts a full new bound at now.
    QCOMPARE(bound.Judge(now), CProgressBound::Verdict::InTime);
}

QTEST_GUILESS_MAIN(TestProgressBound)
#include "tst_progressbound.moc"
