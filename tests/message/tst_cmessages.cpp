/*
 * Checks CMessages as an ordered collection that is reached by position, counted from 1, or by an
 * optional key that ignores case. Small messages known by their subjects are added and removed,
 * and the order left behind is read back through iteration. Failed calls go through a helper that
 * expects a CErrorRecord with a given number, after which the tests check that the collection is
 * unchanged.
 */
#include "message/cerrorrecord.h"
#include "message/cmessages.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The subject serves as a label, so Subjects() can show the order as plain strings.
CMessagePtr Named(const QString &subject)
{
    auto message = std::make_shared<CMessage>();
    message->setSubject(subject);
    return message;
}

// A failed check returns from this helper only, so the calling test goes on. An exception of
// another type is not caught here.
template<typename Operation>
void ExpectError(Operation operation, std::int32_t number)
{
    try {
        operation();
        QFAIL("no error raised");
    } catch (const CErrorRecord &error) {
        QCOMPARE(error.Number(), number);
        QVERIFY(!error.Description().isEmpty());
    }
}

QStringList Subjects(const CMessages &messages)
{
    QStringList subjects;
    for (const CMessagePtr &message : messages)
        subjects << message->Subject();
    return subjects;
}

} // namespace

class TestCMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsOrderAndReachesByKeyAndPosition();
    void keysIgnoreCase();
    void duplicateKeyLeavesCollectionIntact();
    void missingKeysAndPositions();
    void removeKeepsTheRestReachable();
};

void TestCMessages::keepsOrderAndReachesByKeyAndPosition()
{
    CMessages messages;
    QCOMPARE(messages.Count(), 0);
    QVERIFY(messages.begin() == messages.end());

    const CMessagePtr a = Named(u"A"_s), b = Named(u"B"_s), c = Named(u"C"_s);
    messages.Add(a, u"<a@x>"_s);
    // Without a key, b can be reached by position only, but it still counts and keeps its place.
    messages.Add(b, QString());
    messages.Add(c, u"<c@x>"_s);

    QCOMPARE(messages.Count(), 3);
    QCOMPARE(Subjects(messages), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    QCOMPARE(messages.Item(1), a);
    QCOMPARE(messages[2], b);
    QCOMPARE(messages[3], c);
    QCOMPARE(messages[u"<c@x>"_s], c);
    // IndexKey gives the lookup form of a key, and Item finds the same message by it.
    QCOMPARE(messages.Item(CMessages::IndexKey(u"<a@x>"_s)), a);
    QCOMPARE(messages.KeyAt(2), QString());
    QCOMPARE(messages.KeyAt(3), u"<c@x>"_s);
    // Shared, not copied.
    QCOMPARE(a.use_count(), 2);
}

void TestCMessages::keysIgnoreCase()
{
    CMessages messages;
    const CMessagePtr a = Named(u"A"_s);
    messages.Add(a, u"<Abc@Example.ORG>"_s);
    QCOMPARE(messages[u"<abc@example.org>"_s], a);
    QCOMPARE(messages.Find(u"<ABC@EXAMPLE.ORG>"_s), a);
    QVERIFY(messages.Contains(u"<aBc@example.org>"_s));
    QVERIFY(!messages.Contains(QString()));
    // Find answers a missing key with null, where the index operator raises NoSuchItem.
    QCOMPARE(messages.Find(u"<other>"_s), nullptr);
}

void TestCMessages::duplicateKeyLeavesCollectionIntact()
{
    CMessages messages;
    const CMessagePtr a = Named(u"A"_s);
    messages.Add(a, u"<k>"_s);
    // "<K>" clashes with "<k>" because keys are compared without case. The refused message must
    // not stay behind in the order either.
    ExpectError([&] { messages.Add(Named(u"B"_s), u"<K>"_s); }, MessageErrors::DuplicateKey);
    QCOMPARE(messages.Count(), 1);
    QCOMPARE(messages[u"<k>"_s], a);
    QCOMPARE(Subjects(messages), QStringList{u"A"_s});
    // Keyless entries never clash.
    messages.Add(Named(u"C"_s), QString());
    messages.Add(Named(u"D"_s), QString());
    QCOMPARE(Subjects(messages), (QStringList{u"A"_s, u"C"_s, u"D"_s}));
}

void TestCMessages::missingKeysAndPositions()
{
    CMessages messages;
    messages.Add(Named(u"A"_s), u"<a>"_s);
    // With one message held, only position 1 exists; these lie just below, just above and under
    // zero.
    for (const std::int32_t position : {0, 2, -1})
        ExpectError([&] { (void)messages.Item(position); }, MessageErrors::NoSuchItem);
    ExpectError([&] { (void)messages[u"<b>"_s]; }, MessageErrors::NoSuchItem);
    ExpectError([&] { (void)messages[QString()]; }, MessageErrors::NoSuchItem);
    ExpectError([&] { messages.Remove(u"<b>"_s); }, MessageErrors::NoSuchItem);
    ExpectError([&] { messages.Remove(5); }, MessageErrors::NoSuchItem);
    QCOMPARE(messages.Count(), 1);
}

void TestCMessages::removeKeepsTheRestReachable()
{
    CMessages messages;
    messages.Add(Named(u"A"_s), u"<a>"_s);
    messages.Add(Named(u"B"_s), u"<b>"_s);
    messages.Add(Named(u"C"_s), QString());
    messages.Add(Named(u"D"_s), u"<d>"_s);

    messages.Remove(u"<B>"_s);
    QCOMPARE(Subjects(messages), (QStringList{u"A"_s, u"C"_s, u"D"_s}));
    // D moved from position 4 to 3, so the key lookup must follow the shift. Stale positions would
    // give the wrong message or none.
    QCOMPARE(messages[u"<d>"_s]->Subject(), u"D"_s);
    QVERIFY(!messages.Contains(u"<b>"_s));

    // Removing the first message shifts all the others, which the lookup of "<d>" must survive a
    // second time.
    messages.Remove(1);
    QCOMPARE(Subjects(messages), (QStringList{u"C"_s, u"D"_s}));
    QCOMPARE(messages[u"<d>"_s]->Subject(), u"D"_s);

    // The removed key may be used again.
    messages.Add(Named(u"B2"_s), u"<b>"_s);
    QCOMPARE(messages[u"<b>"_s]->Subject(), u"B2"_s);
    QCOMPARE(messages.Count(), 3);
}

QTEST_GUILESS_MAIN(TestCMessages)
#include "tst_cmessages.moc"
