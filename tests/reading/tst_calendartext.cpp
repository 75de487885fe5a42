#include "reading/calendartext.h"

#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// A calendar of the given lines, each ended by CR LF.
QByteArray Calendar(const QStringList &lines)
{
    return (u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"_s + lines.join(u"\r\n"_s)
            + u"\r\nEND:VCALENDAR\r\n"_s)
        .toUtf8();
}

const QStringList kNewYork = {
    u"BEGIN:VTIMEZONE"_s, u"TZID:America/New_York"_s,
    u"BEGIN:STANDARD"_s, u"DTSTART:19701101T020000"_s, u"RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"_s,
    u"TZOFFSETFROM:-0400"_s, u"TZOFFSETTO:-0500"_s, u"TZNAME:EST"_s, u"END:STANDARD"_s,
    u"BEGIN:DAYLIGHT"_s, u"DTSTART:19700308T020000"_s, u"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"_s,
    u"TZOFFSETFROM:-0500"_s, u"TZOFFSETTO:-0400"_s, u"TZNAME:EDT"_s, u"END:DAYLIGHT"_s,
    u"END:VTIMEZONE"_s};

QStringList Event(const QStringList &properties)
{
    return QStringList{u"BEGIN:VEVENT"_s, u"UID:1@example.org"_s, u"DTSTAMP:20261201T120000Z"_s} + properties
           + QStringList{u"END:VEVENT"_s};
}

} // namespace

class TestCalendarText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sumsUpEvents_data();
    void sumsUpEvents();
    void readsSystemZones();
    void boundsWhatItReads();
    void refusesWhatLibicalReadsSlowly_data();
    void refusesWhatLibicalReadsSlowly();
};

// Local time is Central European time in every run, whatever the machine's
// zone: a POSIX rule, which needs no zone files.
void TestCalendarText::initTestCase()
{
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
}

void TestCalendarText::sumsUpEvents_data()
{
    QTest::addColumn<QByteArray>("calendar");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("request in its own VTIMEZONE: local time, the sender's after it, recurrence as written")
        << Calendar(QStringList{u"METHOD:REQUEST"_s} + kNewYork
                    + Event({u"SUMMARY:Team meeting"_s, u"DTSTART;TZID=America/New_York:20270104T100000"_s,
                             u"DTEND;TZID=America/New_York:20270104T110000"_s, u"LOCATION:Room 3\\, second floor"_s,
                             u"ORGANIZER;CN=Ann Example:mailto:ann@example.org"_s,
                             u"RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO"_s}))
        << QStringList{u"Invitation: Team meeting"_s,
                       u"When: Mon 4 Jan 2027 16:00 – 17:00 CET (10:00 – 11:00 America/New_York)"_s,
                       u"Where: Room 3, second floor"_s, u"Organizer: Ann Example <ann@example.org>"_s,
                       u"Repeats: FREQ=WEEKLY;COUNT=10;BYDAY=MO"_s};
    QTest::newRow("cancellation in UTC, summer time")
        << Calendar(QStringList{u"METHOD:CANCEL"_s}
                    + Event({u"SUMMARY:Picnic"_s, u"DTSTART:20270705T100000Z"_s, u"DTEND:20270705T120000Z"_s,
                             u"ORGANIZER:mailto:bob@example.org"_s}))
        << QStringList{u"Cancelled: Picnic"_s, u"When: Mon 5 Jul 2027 12:00 – 14:00 CEST"_s,
                       u"Organizer: bob@example.org"_s};
    QTest::newRow("reply: whose answer")
        << Calendar(QStringList{u"METHOD:REPLY"_s}
                    + Event({u"SUMMARY:Team meeting"_s, u"DTSTART:20270104T090000Z"_s,
                             u"ATTENDEE;PARTSTAT=ACCEPTED;CN=Carl:mailto:carl@example.org"_s}))
        << QStringList{u"Reply: Team meeting"_s, u"Answer: Carl <carl@example.org> accepted"_s,
                       u"When: Mon 4 Jan 2027 10:00 CET"_s};
    QTest::newRow("reply: declined, tentative")
        << Calendar(QStringList{u"METHOD:REPLY"_s}
                    + Event({u"SUMMARY:Lunch"_s, u"ATTENDEE;PARTSTAT=DECLINED:mailto:dan@example.org"_s,
                             u"ATTENDEE;PARTSTAT=TENTATIVE;CN=\"Eve, Q.\":mailto:eve@example.org"_s}))
        << QStringList{u"Reply: Lunch"_s, u"Answer: dan@example.org declined"_s,
                       u"Answer: Eve, Q. <eve@example.org> accepted tentatively"_s};
    QTest::newRow("all-day event: DTEND is the day after")
        << Calendar(Event({u"SUMMARY:Holiday"_s, u"DTSTART;VALUE=DATE:20270104"_s, u"DTEND;VALUE=DATE:20270105"_s}))
        << QStringList{u"Event: Holiday"_s, u"When: Mon 4 Jan 2027 (all day)"_s};
    QTest::newRow("days-long event")
        << Calendar(Event({u"SUMMARY:Trip"_s, u"DTSTART;VALUE=DATE:20270104"_s, u"DTEND;VALUE=DATE:20270107"_s}))
        << QStringList{u"Event: Trip"_s, u"When: Mon 4 Jan 2027 – Wed 6 Jan 2027 (all day)"_s};
    QTest::newRow("floating time as written, over midnight")
        << Calendar(Event({u"SUMMARY:Party"_s, u"DTSTART:20270104T220000"_s, u"DTEND:20270105T010000"_s}))
        << QStringList{u"Event: Party"_s, u"When: Mon 4 Jan 2027 22:00 – Tue 5 Jan 2027 01:00"_s};
    QTest::newRow("a zone not known: as written, named")
        << Calendar(Event({u"SUMMARY:Far"_s, u"DTSTART;TZID=Mars/Olympus:20270104T100000"_s,
                           u"DURATION:PT30M"_s}))
        << QStringList{u"Event: Far"_s, u"When: Mon 4 Jan 2027 10:00 – 10:30 Mars/Olympus"_s};
    QTest::newRow("a zone costly to expand is set aside")
        << Calendar(QStringList{u"BEGIN:VTIMEZONE"_s, u"TZID:Hostile/Zone"_s, u"BEGIN:STANDARD"_s,
                                u"DTSTART:19000101T000000"_s, u"RRULE:FREQ=SECONDLY"_s, u"TZOFFSETFROM:+0000"_s,
                                u"TZOFFSETTO:+0100"_s, u"END:STANDARD"_s, u"END:VTIMEZONE"_s}
                    + Event({u"SUMMARY:Slow"_s, u"DTSTART;TZID=Hostile/Zone:20270104T100000"_s}))
        << QStringList{u"Event: Slow"_s, u"When: Mon 4 Jan 2027 10:00 Hostile/Zone"_s};
    QTest::newRow("a zone whose rule recurs many times a year is set aside")
        << Calendar(QStringList{u"BEGIN:VTIMEZONE"_s, u"TZID:Hostile/Zone"_s, u"BEGIN:STANDARD"_s,
                                u"DTSTART:19000101T000000"_s, u"RRULE:FREQ=YEARLY;BYYEARDAY=1,2,3,4,5,6,7,8,9,10"_s,
                                u"TZOFFSETFROM:+0000"_s, u"TZOFFSETTO:+0100"_s, u"END:STANDARD"_s, u"END:VTIMEZONE"_s}
                    + Event({u"SUMMARY:Slow"_s, u"DTSTART;TZID=Hostile/Zone:20270104T100000"_s}))
        << QStringList{u"Event: Slow"_s, u"When: Mon 4 Jan 2027 10:00 Hostile/Zone"_s};
    QTest::newRow("reply with five answers: three and a count")
        << Calendar(QStringList{u"METHOD:REPLY"_s}
                    + Event({u"SUMMARY:All"_s, u"ATTENDEE;PARTSTAT=ACCEPTED:mailto:a@x"_s,
                             u"ATTENDEE;PARTSTAT=ACCEPTED:mailto:b@x"_s, u"ATTENDEE;PARTSTAT=ACCEPTED:mailto:c@x"_s,
                             u"ATTENDEE;PARTSTAT=ACCEPTED:mailto:d@x"_s, u"ATTENDEE:mailto:e@x"_s}))
        << QStringList{u"Reply: All"_s, u"Answer: a@x accepted"_s, u"Answer: b@x accepted"_s,
                       u"Answer: c@x accepted"_s, u"and 2 more answers"_s};
    QTest::newRow("no summary, a folded summary with a line break")
        << Calendar(Event({u"DTSTART;VALUE=DATE:20270104"_s}) + Event({u"SUMMARY:Two\\nlines, fol"_s, u" ded"_s}))
        << QStringList{u"Event: (no title)"_s, u"When: Mon 4 Jan 2027 (all day)"_s, u"Event: Two lines, folded"_s};
    QTest::newRow("more events than are summed up")
        << Calendar(Event({u"SUMMARY:A"_s}) + Event({u"SUMMARY:B"_s}) + Event({u"SUMMARY:C"_s})
                    + Event({u"SUMMARY:D"_s}) + Event({u"SUMMARY:E"_s}))
        << QStringList{u"Event: A"_s, u"Event: B"_s, u"Event: C"_s, u"and 2 more events"_s};
    QTest::newRow("refused: not iCalendar") << QByteArray("Hello, this is not a calendar.\r\n") << QStringList();
    QTest::newRow("refused: no event") << Calendar({u"BEGIN:VTODO"_s, u"SUMMARY:Chore"_s, u"END:VTODO"_s})
                                       << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestCalendarText::sumsUpEvents()
{
    QFETCH(QByteArray, calendar);
    QFETCH(QStringList, lines);

    QCOMPARE(CalendarText::Summary(calendar), lines);
}

// A TZID with no VTIMEZONE is looked up among the system's zones, which
// this machine may or may not have: either way the time is shown (the
// local one where the zone is known, else as written with its name).
void TestCalendarText::readsSystemZones()
{
    const QStringList lines = CalendarText::Summary(
        Calendar(Event({u"SUMMARY:Berlin"_s, u"DTSTART;TZID=Europe/Berlin:20270104T100000"_s})));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], u"Event: Berlin"_s);
    QVERIFY2(lines[1] == u"When: Mon 4 Jan 2027 10:00 CET"_s
                 || lines[1] == u"When: Mon 4 Jan 2027 10:00 Europe/Berlin"_s,
             qPrintable(lines[1]));
}

// 100,000 events are read and counted, only the first summed up; text
// over the bound is not read at all.
void TestCalendarText::boundsWhatItReads()
{
    QStringList many;
    for (int i = 0; i < 100000; ++i)
        many << u"BEGIN:VEVENT"_s << u"SUMMARY:E"_s << u"END:VEVENT"_s;
    const QByteArray calendar = Calendar(many);
    QVERIFY(calendar.size() <= CalendarText::kMaxCalendarBytes);
    QCOMPARE(CalendarText::Summary(calendar),
             (QStringList{u"Event: E"_s, u"Event: E"_s, u"Event: E"_s, u"and 99997 more events"_s}));

    QByteArray huge = Calendar(Event({u"SUMMARY:Big"_s, u"DESCRIPTION:"_s}));
    huge.insert(huge.indexOf("DESCRIPTION:") + 12, QByteArray(CalendarText::kMaxCalendarBytes, 'x'));
    QCOMPARE(CalendarText::Summary(huge), QStringList());
}

// What libical would read in more than linear time is not given to it;
// what comes near the bounds is read.
void TestCalendarText::refusesWhatLibicalReadsSlowly_data()
{
    QTest::addColumn<QByteArray>("calendar");
    QTest::addColumn<bool>("read");

    const auto summary = [](const QByteArray &parameters) {
        return Calendar(Event({u"SUMMARY"_s + QString::fromLatin1(parameters) + u":Slow"_s}));
    };
    QTest::newRow("100,000 parameters on one line") << summary(QByteArray(";A=b").repeated(100000)) << false;
    QTest::newRow("the most parameters")
        << summary(QByteArray(";A=b").repeated(CalendarText::kMaxParameters)) << true;
    QTest::newRow("parameters on folded lines")
        << summary(QByteArray("\r\n ;A=b").repeated(CalendarText::kMaxParameters + 1)) << false;
    QTest::newRow("semicolons in a quoted parameter and in the value")
        << Calendar(Event({u"SUMMARY;X-A=\"%1\":Slow%1"_s.arg(QString(1000, u';'))})) << true;
    QTest::newRow("a line of 1 MB")
        << Calendar(Event({u"SUMMARY:Slow"_s, u"DESCRIPTION:"_s + QString(1 << 20, u'x')})) << false;
    QTest::newRow("1 MB on folded lines")
        << Calendar(Event({u"SUMMARY:Slow"_s, u"DESCRIPTION:"_s
                                                  + QString(70, u'x').repeated(15000).replace(
                                                      u"x"_s.repeated(70), u"\r\n "_s + u"x"_s.repeated(69))}))
        << true;
    QTest::newRow("more VTIMEZONEs than a calendar needs")
        << Calendar(QString(u"BEGIN:VTIMEZONE\r\nTZID:A\r\nEND:VTIMEZONE"_s + u"\r\n"_s)
                        .repeated(CalendarText::kMaxZones + 1)
                        .split(u"\r\n"_s, Qt::SkipEmptyParts)
                    + Event({u"SUMMARY:Slow"_s}))
        << false;
    QTest::newRow("components nested too deep")
        << Calendar(QStringList(CalendarText::kMaxNesting, u"BEGIN:X"_s) + Event({u"SUMMARY:Slow"_s})
                    + QStringList(CalendarText::kMaxNesting, u"END:X"_s))
        << false;
}

void TestCalendarText::refusesWhatLibicalReadsSlowly()
{
    QFETCH(QByteArray, calendar);
    QFETCH(bool, read);

    QCOMPARE(CalendarText::Summary(calendar).value(0).startsWith(u"Event: Slow"_s), read);
}

QTEST_GUILESS_MAIN(TestCalendarText)
#include "tst_calendartext.moc"
