// What a check fetches, from what the server listed and what the window
// holds: the listings read (STAT's octets, UIDL, LIST), the ids of the
// messages held by mailbox, and the plan made of them.

#include "retrieval/cfetchplan.h"
#include "retrieval/cmailboxlistings.h"
#include "retrieval/cuidlbook.h"

#include <QTest>

#include <algorithm>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Numbers = QList<std::int32_t>;

// The numbers a plan fetches, in the order it gives them.
Numbers Fetched(const CFetchPlan &plan)
{
    // Zero is no message number, so it serves both ends of the walk: After(0) gives the first
    // number fetched, and After of the last one gives 0. A plan with nothing to fetch answers 0 at
    // once and leaves the list empty.
    Numbers numbers;
    for (std::int32_t number = plan.After(0); number != 0; number = plan.After(number))
        numbers << number;
    return numbers;
}

} // namespace

// QTest keeps the columns of a table by meta-type, so the optional has to be known there before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestFetchPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest runs each private slot as a test, and takes a slot ending in _data as the table for
    // the test of the same name. The two names must stay in step, or the test runs without its
    // rows.
    void statOctets_data();
    void statOctets();
    void uidlListing_data();
    void uidlListing();
    void sizeListing_data();
    void sizeListing();
    void idsAnswerForTheirMailboxOnly();
    void aListingKeepsOnlyTheIdsItGives();
    void plan_data();
    void plan();
    void planOfAHugeCountHoldsNothing();
};

void TestFetchPlan::statOctets_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<qint64>>("octets");
    QTest::newRow("count and octets") << QByteArray("+OK 2 320\r\n") << std::optional<qint64>(320);
    QTest::newRow("words after them") << QByteArray("+OK 2 320 octets\r\n") << std::optional<qint64>(320);
    // Eight thousand million doesn't fit in 32 bits, so this row fails if the octets are read or
    // held as an int on the way.
    QTest::newRow("beyond 32 bits") << QByteArray("+OK 9 8000000000\r\n") << std::optional<qint64>(8'000'000'000);
    QTest::newRow("line feed only") << QByteArray("+OK 2 7\n") << std::optional<qint64>(7);
    // A line without usable octets gives an empty optional, which is not the same as 0: an empty
    // mailbox has a known size of nothing.
    QTest::newRow("no octets") << QByteArray("+OK 2\r\n") << std::optional<qint64>();
    QTest::newRow("not a number") << QByteArray("+OK 2 many\r\n") << std::optional<qint64>();
    QTest::newRow("negative") << QByteArray("+OK 2 -5\r\n") << std::optional<qint64>();
    // Twenty digits are past the largest qint64, about 9.2 times 10 to the 18th. The answer must
    // be "not known", not a wrapped or clipped number.
    QTest::newRow("too large to add up") << QByteArray("+OK 2 99999999999999999999\r\n") << std::optional<qint64>();
}

void TestFetchPlan::statOctets()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<qint64>, octets);
    QCOMPARE(StatOctets(line), octets);
}

void TestFetchPlan::uidlListing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("ids"); // by number, "" for none

    QTest::newRow("every message") << QByteArray("1 a1\r\n2 b-2\r\n3 ~c3~\r\n") << 3
                                   << QStringList{u"a1"_s, u"b-2"_s, u"~c3~"_s};
    QTest::newRow("out of order, one missing") << QByteArray("3 c\r\n1 a\r\n") << 3
                                               << QStringList{u"a"_s, QString(), u"c"_s};
    // With a count of 3 only the numbers 1 to 3 are messages, so the ids given for 0 and 4 are
    // dropped and only that of 1 is kept.
    QTest::newRow("beyond the count, or none") << QByteArray("0 z\r\n4 d\r\n1 a\r\n") << 3
                                               << QStringList{u"a"_s, QString(), QString()};
    // Message 2 is given both b and c. Neither is believed: the first doesn't win, nor does the
    // last.
    QTest::newRow("a message listed twice") << QByteArray("1 a\r\n2 b\r\n2 c\r\n") << 2
                                            << QStringList{u"a"_s, QString()};
    // An id that two messages share can't tell them apart, so both lose it, while message 3 keeps
    // its own.
    QTest::newRow("an id given twice") << QByteArray("1 same\r\n2 same\r\n3 c\r\n") << 3
                                       << QStringList{QString(), QString(), u"c"_s};
    // These two ids stand on either side of the limit: 70 characters are taken, 71 are refused
    // whole and not cut short.
    QTest::newRow("an id of 71 characters") << "1 " + QByteArray(71, 'x') + "\r\n2 " + QByteArray(70, 'y') + "\r\n"
                                            << 2 << QStringList{QString(), QString(70, u'y')};
    // An id is made of printable ASCII without spaces. One bad line costs only its own message the
    // id: 4 is still read after three refused lines.
    QTest::newRow("a space or a control character in it")
        << QByteArray("1 a b\r\n2 c\x01\r\n3 \xc3\xa9\r\n4 ok\r\n") << 4
        << QStringList{QString(), QString(), QString(), u"ok"_s};
    // The four lines lack a number, have a word for one, have no id, and have a space with nothing
    // after it.
    QTest::newRow("no number") << QByteArray(" a\r\nx b\r\n1\r\n2 \r\n") << 2 << QStringList{QString(), QString()};
}

void TestFetchPlan::uidlListing()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QFETCH(QStringList, ids);
    const QHash<std::int32_t, QByteArray> read = ReadUidlListing(text, count);
    QStringList got;
    // Walking the numbers and not the hash gives a fixed order. A message without an id yields an
    // empty string, which compares equal to the null QString() in the tables.
    for (std::int32_t number = 1; number <= count; ++number)
        got << QString::fromLatin1(read.value(number));
    QCOMPARE(got, ids);
}

void TestFetchPlan::sizeListing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("sizes"); // empty: not known

    QTest::newRow("every message") << QByteArray("1 120\r\n2 4096\r\n") << 2 << QList<qint64>{120, 4096};
    QTest::newRow("out of order, words after") << QByteArray("2 7 x\r\n1 9\r\n") << 2 << QList<qint64>{9, 7};
    // Unlike the ids, sizes are all or nothing: one gap among the three messages and the whole
    // list comes back empty, since a total can't be weighed with a size unknown.
    QTest::newRow("one missing") << QByteArray("1 120\r\n3 5\r\n") << 3 << QList<qint64>{};
    QTest::newRow("one listed twice") << QByteArray("1 120\r\n1 5\r\n") << 2 << QList<qint64>{};
    QTest::newRow("a size that is no number") << QByteArray("1 12a\r\n2 5\r\n") << 2 << QList<qint64>{};
    // Five characters of sizes can't cover two thousand million messages. Making room for the
    // count before reading would ask for some 16 GB, at 8 bytes a size.
    QTest::newRow("a count the text does not bear out") << QByteArray("1 5\r\n") << 2'000'000'000
                                                        << QList<qint64>{};
}

void TestFetchPlan::sizeListing()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QFETCH(QList<qint64>, sizes);
    QCOMPARE(ReadSizeListing(text, count), sizes);
}

// An id is another message on another server, or for another user.
void TestFetchPlan::idsAnswerForTheirMailboxOnly()
{
    CUidlBook book;
    const QString mailbox = CUidlBook::Mailbox(u"Mail.Example.org"_s, 110, u"ann"_s);
    book.Remember(mailbox, "abc", 3);
    book.Remember(mailbox, "", 4); // no id: nothing to remember
    // The host was remembered with capitals and is asked for without them: host names compare
    // regardless of case. The ids and the user names below do not.
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"mail.example.org"_s, 110, u"ann"_s), "abc"), 3);
    // A position of 0 means the id is not held, so real positions have to start at 1.
    QCOMPARE(book.PositionOf(mailbox, "ABC"), 0);
    QCOMPARE(book.PositionOf(mailbox, ""), 0);
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"mail.example.org"_s, 110, u"Ann"_s), "abc"), 0);
    // The port is part of the key too: the same host and user at 995 is another mailbox than at
    // 110.
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"mail.example.org"_s, 995, u"ann"_s), "abc"), 0);
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"pop.example.org"_s, 110, u"ann"_s), "abc"), 0);
    // Names are compared as the socket looks them up: a final sigma and a
    // sigma are two servers, though their letters fold to one.
    book.Remember(CUidlBook::Mailbox(u"\u03c3.example"_s, 110, u"ann"_s), "abc", 5);
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"\u03a3.EXAMPLE"_s, 110, u"ann"_s), "abc"), 5);
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"\u03c2.example"_s, 110, u"ann"_s), "abc"), 0);
    book.Remember(CUidlBook::Mailbox(u"::1"_s, 110, u"ann"_s), "abc", 6);
    // An IPv6 address is not a host name, yet it must give a key that finds again what was
    // remembered under it.
    QCOMPARE(book.PositionOf(CUidlBook::Mailbox(u"::1"_s, 110, u"ann"_s), "abc"), 6);
    QVERIFY(book.Knows(mailbox));
    QVERIFY(!book.Knows(CUidlBook::Mailbox(u"mail.example.org"_s, 110, u"bob"_s)));
}

// A listing tells which held messages are on the server still (their
// numbers there and where they are held), and the ids it does not give
// are forgotten.
void TestFetchPlan::aListingKeepsOnlyTheIdsItGives()
{
    using Held = QList<std::pair<std::int32_t, std::int32_t>>;
    // The order of the pairs Retain gives is not part of what is tested, so they are sorted before
    // they are compared.
    const auto sorted = [](Held held) {
        std::sort(held.begin(), held.end());
        return held;
    };
    CUidlBook book;
    const QString mailbox = CUidlBook::Mailbox(u"mail.example.org"_s, 110, u"ann"_s);
    const QString other = CUidlBook::Mailbox(u"mail.example.org"_s, 110, u"bob"_s);
    book.Remember(mailbox, "a", 1);
    book.Remember(mailbox, "b", 2);
    book.Remember(mailbox, "c", 3);
    book.Remember(other, "a", 4);

    // Each pair is the number on the server, then the position held. Here b is listed as 1 and
    // held at 2, c is listed as 2 and held at 3. The new d is not held and gives no pair.
    QCOMPARE(sorted(book.Retain(mailbox, {{1, "b"}, {2, "c"}, {3, "d"}})), (Held{{1, 2}, {2, 3}}));
    QCOMPARE(book.PositionOf(mailbox, "a"), 0);
    QCOMPARE(book.PositionOf(mailbox, "b"), 2);
    // The other mailbox holds the same id "a". Forgetting it in one must not touch the other.
    QCOMPARE(book.PositionOf(other, "a"), 4);
    // Every held id listed again, in other places: the book stays.
    QCOMPARE(sorted(book.Retain(mailbox, {{1, "c"}, {2, "e"}, {3, "b"}})), (Held{{1, 3}, {3, 2}}));
    QCOMPARE(book.PositionOf(mailbox, "c"), 3);
    QCOMPARE(book.PositionOf(mailbox, "b"), 2);
    QVERIFY(book.Retain(mailbox, {{1, "f"}}).isEmpty());
    // Once its last id is forgotten the mailbox itself is unknown again, as if nothing had ever
    // been remembered for it.
    QVERIFY(!book.Knows(mailbox));
    QVERIFY(book.Retain(CUidlBook::Mailbox(u"pop.example.org"_s, 110, u"ann"_s), {{1, "a"}}).isEmpty());
    QCOMPARE(book.PositionOf(other, "a"), 4);
}

void TestFetchPlan::plan_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<Numbers>("heldById");
    QTest::addColumn<QList<qint64>>("sizes");       // empty: no LIST
    // Goes by the same index as the sizes: the entry at 0 is for message 1.
    QTest::addColumn<QList<bool>>("likelyHeld");    // with the sizes
    QTest::addColumn<std::optional<qint64>>("room"); // what the session may take
    QTest::addColumn<Numbers>("fetched");
    QTest::addColumn<int>("leftOldest");

    const std::optional<qint64> none;
    // Each message below costs its size and 10.
    QTest::newRow("every message") << 4 << Numbers{} << QList<qint64>{} << QList<bool>{} << none
                                   << Numbers{1, 2, 3, 4} << 0;
    QTest::newRow("none") << 0 << Numbers{} << QList<qint64>{} << QList<bool>{} << none << Numbers{} << 0;
    QTest::newRow("those held by their ids are not fetched")
        << 6 << Numbers{1, 2, 4, 5} << QList<qint64>{} << QList<bool>{} << none << Numbers{3, 6} << 0;
    QTest::newRow("all held") << 3 << Numbers{1, 2, 3} << QList<qint64>{} << QList<bool>{} << none << Numbers{} << 0;
    // The costs are 20, 30 and 40, which make 90 in all: a plan that uses up the room exactly
    // still fits.
    QTest::newRow("all fit") << 3 << Numbers{} << QList<qint64>{10, 20, 30} << QList<bool>{false, false, false}
                             << std::optional<qint64>(90) << Numbers{1, 2, 3} << 0;
    // Counted from the newest, 4 costs 50 and 3 costs 40, which fills the 90. Message 2 would need
    // 30 more, so 1 and 2 are left.
    QTest::newRow("the newest that fit") << 4 << Numbers{} << QList<qint64>{10, 20, 30, 40}
                                         << QList<bool>{false, false, false, false} << std::optional<qint64>(90)
                                         << Numbers{3, 4} << 2;
    // The newest that fit, in a row: an older smaller one is not taken
    // past one that does not fit.
    QTest::newRow("no message past one that does not fit")
        << 3 << Numbers{} << QList<qint64>{1, 500, 10} << QList<bool>{false, false, false} << std::optional<qint64>(40)
        << Numbers{3} << 2;
    // Message 2 costs 510 against a room of 40 and ends the count at once. Message 1, at 20, would
    // fit but is older, so it is left as well.
    QTest::newRow("not even the newest") << 2 << Numbers{} << QList<qint64>{10, 500}
                                         << QList<bool>{false, false} << std::optional<qint64>(40) << Numbers{} << 2;
    // What is held takes no room: by its id (and not fetched), or likely
    // (fetched again, found held).
    QTest::newRow("held ones take no room")
        << 5 << Numbers{1, 4} << QList<qint64>{100, 100, 100, 100, 30} << QList<bool>{false, false, true, false, false}
        << std::optional<qint64>(40) << Numbers{3, 5} << 1;
    // Message 4 costs 30 and fills the room, and 3 at 110 stops the count. Of the three older
    // ones, 1 is held by its id and 2 is likely held, so only 3 counts as left.
    QTest::newRow("held ones among the oldest left are not counted left")
        << 4 << Numbers{1} << QList<qint64>{100, 100, 100, 20} << QList<bool>{false, true, false, false}
        << std::optional<qint64>(30) << Numbers{4} << 1;
    QTest::newRow("sizes not weighed without room") << 2 << Numbers{} << QList<qint64>{10, 500}
                                                    << QList<bool>{false, false} << none << Numbers{1, 2} << 0;
    // A session may already be over its limit, so the room can be negative. It must then mean no
    // fetching, and not be taken for a missing limit.
    QTest::newRow("a room beneath nothing") << 2 << Numbers{} << QList<qint64>{10, 5} << QList<bool>{false, false}
                                            << std::optional<qint64>(-100) << Numbers{} << 2;
}

void TestFetchPlan::plan()
{
    QFETCH(int, count);
    QFETCH(Numbers, heldById);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QList<bool>, likelyHeld);
    QFETCH(std::optional<qint64>, room);
    QFETCH(Numbers, fetched);
    QFETCH(int, leftOldest);
    CMailboxFacts mailbox;
    mailbox.count = count;
    mailbox.heldById = heldById;
    mailbox.sizes = sizes;
    mailbox.likelyHeld = likelyHeld;
    // The last argument is what each message costs beyond its size, the 10 that the sums in the
    // table reckon with.
    const CFetchPlan plan = MakeFetchPlan(mailbox, room, 10);
    QCOMPARE(Fetched(plan), fetched);
    QCOMPARE(plan.Count(), fetched.size());
    QCOMPARE(plan.IsEmpty(), fetched.isEmpty());
    QCOMPARE(plan.LeftOldest(), leftOldest);
    QCOMPARE(plan.HeldById(), heldById.size());
    // Every message is fetched, held or left.
    const auto likely = static_cast<int>(likelyHeld.count(true));
    // The sum can fall short of the count, because a likely held message older than the stop is
    // neither fetched nor counted as left. In the row with held ones among the oldest, 1 fetched,
    // 1 held and 1 left make 3 of 4.
    QVERIFY(plan.Count() + plan.HeldById() + plan.LeftOldest() <= count);
    // Adding the likely held ones closes that gap, but may overshoot, since those newer than the
    // stop are fetched and so counted twice. Hence two bounds and not one equality.
    QVERIFY(plan.Count() + plan.HeldById() + plan.LeftOldest() + likely >= count);
}

// A count of two thousand million with nothing listed is a range, not a
// list: the plan takes no memory for it.
void TestFetchPlan::planOfAHugeCountHoldsNothing()
{
    CMailboxFacts mailbox;
    mailbox.count = 2'000'000'000;
    const CFetchPlan plan = MakeFetchPlan(mailbox, std::nullopt, 10);
    // The plan is asked directly and not through Fetched, which would walk and store all two
    // thousand million numbers.
    QCOMPARE(plan.Count(), 2'000'000'000);
    QCOMPARE(plan.After(0), 1);
    // The end of the range: the number before the last still leads to the last, and the last leads
    // to 0.
    QCOMPARE(plan.After(1'999'999'999), 2'000'000'000);
    QCOMPARE(plan.After(2'000'000'000), 0);
}

// The guiless main sets up a QCoreApplication, so the test needs no display. The class is declared
// in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestFetchPlan)
#include "tst_fetchplan.moc"
