// The progress lines a status line shows, on a clock the test drives: at
// most one each interval, the newest held meanwhile shown when its time
// comes; a line shown at once drops the held one.

#include "window/cstatusthrottle.h"

#include <QTest>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

class TestStatusThrottle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data();
    void lines();
};

void TestStatusThrottle::lines_data()
{
    // Each step: at this time, a progress line ("p:..."), a line shown at
    // once ("shown"), or a look at the held line ("due"); and what the
    // status line shows then ("" for nothing new).
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("the first at once, the next held")
        << QList<int>{0, 10, 20} << QStringList{u"p:1"_s, u"p:2"_s, u"due"_s}
        << QStringList{u"1"_s, QString(), QString()};
    QTest::newRow("the newest held is shown when due")
        << QList<int>{0, 10, 20, 39, 40} << QStringList{u"p:1"_s, u"p:2"_s, u"p:3"_s, u"due"_s, u"due"_s}
        << QStringList{u"1"_s, QString(), QString(), QString(), u"3"_s};
    QTest::newRow("a held line counts as shown when it is")
        << QList<int>{0, 10, 45, 60, 84, 85} << QStringList{u"p:1"_s, u"p:2"_s, u"due"_s, u"p:3"_s, u"due"_s, u"due"_s}
        << QStringList{u"1"_s, QString(), u"2"_s, QString(), QString(), u"3"_s};
    QTest::newRow("one each interval when they come slowly")
        << QList<int>{0, 40, 80} << QStringList{u"p:1"_s, u"p:2"_s, u"p:3"_s} << QStringList{u"1"_s, u"2"_s, u"3"_s};
    QTest::newRow("a line shown at once drops the held one")
        << QList<int>{0, 10, 20, 60} << QStringList{u"p:1"_s, u"p:2"_s, u"shown"_s, u"due"_s}
        << QStringList{u"1"_s, QString(), QString(), QString()};
    QTest::newRow("a line shown at once does not hold the next progress")
        << QList<int>{100, 110} << QStringList{u"shown"_s, u"p:1"_s} << QStringList{QString(), u"1"_s};
}

void TestStatusThrottle::lines()
{
    QFETCH(QList<int>, times);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    milliseconds now{0};
    CStatusThrottle throttle([&now] { return now; });
    for (qsizetype i = 0; i < steps.size(); ++i) {
        now = milliseconds(times[i]);
        QString got;
        if (steps[i].startsWith(u"p:"_s)) {
            if (throttle.Progress(steps[i].sliced(2)))
                got = steps[i].sliced(2);
            else
                QVERIFY(throttle.Due().has_value() && *throttle.Due() > milliseconds(0));
        } else if (steps[i] == u"shown"_s) {
            throttle.Shown();
            QVERIFY(!throttle.Due());
        } else {
            got = throttle.TakeDue().value_or(QString());
        }
        QVERIFY2(got == shown[i], qPrintable(u"step %1: %2"_s.arg(i).arg(got)));
    }
}

QTEST_GUILESS_MAIN(TestStatusThrottle)
#include "tst_statusthrottle.moc"
