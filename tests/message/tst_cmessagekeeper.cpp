// Keeping a message once: each row is a session of checks, each check a
// list of message texts as a mailbox returns them.

#include "message/cmessagekeeper.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Checks = QList<QByteArrayList>;
Q_DECLARE_METATYPE(Checks)

namespace {

// Message number of a check, made from text: as given, or as the retrieval
// makes it, from the held message's own bytes when the text that came
// equals the one LikelyText named (the reader gives that block back).
CMessagePtr Fetched(CMessageKeeper &keeper, const CMessages &messages, std::int32_t number, const QByteArray &text,
                    bool likely)
{
    const QByteArray expected = likely ? keeper.LikelyText(messages, number) : QByteArray();
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(!expected.isEmpty() && expected == text ? expected : text);
    return message;
}

} // namespace

class TestMessageKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsOnce_data();
    void keepsOnce();
    void presence_data();
    void presence();
    void keyCost_data();
    void keyCost();
};

void TestMessageKeeper::keepsOnce_data()
{
    QTest::addColumn<Checks>("checks");
    QTest::addColumn<QByteArrayList>("held");  // texts, in order
    QTest::addColumn<QStringList>("keys");     // their keys
    QTest::addColumn<QList<int>>("added");     // per check
    QTest::addColumn<qint64>("limit");         // 0: none

    const QByteArray one = "Message-ID: <one@example.org>\r\nSubject: First\r\n\r\nHello.\r\n";
    const QByteArray two = "Message-ID: <two@example.org>\r\n\r\nBye.\r\n";
    const QByteArray sameIdOther = "Message-ID: <ONE@example.org>\r\nSubject: Other\r\n\r\nx\r\n";
    const QByteArray noId = "Subject: no id\r\n\r\nx\r\n";
    const QByteArray noIdSameSize = "Subject: no id\r\n\r\ny\r\n";
    const QString k1 = u"<one@example.org>"_s;
    const QString k2 = u"<two@example.org>"_s;

    QTest::newRow("new messages under their keys")
        << Checks{{one, two}} << QByteArrayList{one, two} << QStringList{k1, k2} << QList<int>{2} << qint64(0);
    QTest::newRow("the same message twice in a check")
        << Checks{{one, one}} << QByteArrayList{one} << QStringList{k1} << QList<int>{1} << qint64(0);
    QTest::newRow("a Message-ID taken by another text, any case")
        << Checks{{one, sameIdOther}} << QByteArrayList{one, sameIdOther} << QStringList{k1, QString()}
        << QList<int>{2} << qint64(0);
    QTest::newRow("two equal messages without a key in one mailbox")
        << Checks{{noId, noId}} << QByteArrayList{noId, noId} << QStringList{QString(), QString()} << QList<int>{2}
        << qint64(0);
    QTest::newRow("a second check of the same mailbox")
        << Checks{{one, noId, sameIdOther}, {one, noId, sameIdOther}} << QByteArrayList{one, noId, sameIdOther}
        << QStringList{k1, QString(), QString()} << QList<int>{3, 0} << qint64(0);
    QTest::newRow("a second check of a grown mailbox")
        << Checks{{one, noId, sameIdOther}, {one, noId, sameIdOther, two, noId}}
        << QByteArrayList{one, noId, sameIdOther, two, noId} << QStringList{k1, QString(), QString(), k2, QString()}
        << QList<int>{3, 2} << qint64(0);
    QTest::newRow("each held keyless message answers once per check")
        << Checks{{noId}, {noId, noId}, {noId, noId}} << QByteArrayList{noId, noId}
        << QStringList{QString(), QString()} << QList<int>{1, 1, 0} << qint64(0);
    QTest::newRow("keyless texts of one size that differ")
        << Checks{{noId}, {noIdSameSize, noId}} << QByteArrayList{noId, noIdSameSize}
        << QStringList{QString(), QString()} << QList<int>{1, 1} << qint64(0);
    const QByteArray latin1 = "Subject: Gr\xfc\xdf" "e\r\n\r\n\xa4\r\n";
    QTest::newRow("a Latin-1 text without a key, fetched again")
        << Checks{{latin1}, {noId, latin1}} << QByteArrayList{latin1, noId} << QStringList{QString(), QString()}
        << QList<int>{1, 1} << qint64(0);

    // What the collection may take counts texts, keys and a cost per message.
    auto cost = [](const QByteArray &text) {
        CMessage message;
        message.CreateFromBytes(text);
        return CMessageKeeper::Cost(message, message.MessageID());
    };
    QTest::newRow("a limit keeps what fits")
        << Checks{{one, two, noId}} << QByteArrayList{one, two} << QStringList{k1, k2} << QList<int>{2}
        << cost(one) + cost(two);
    QTest::newRow("a limit counts the earlier checks")
        << Checks{{one}, {one, two}} << QByteArrayList{one} << QStringList{k1} << QList<int>{1, 0}
        << cost(one) + cost(two) - 1;
    QTest::newRow("what is held already is found at the limit")
        << Checks{{noId}, {noId}} << QByteArrayList{noId} << QStringList{QString()} << QList<int>{1, 0} << cost(noId);

    // What a message really takes can be several times its text: a long key
    // held twice (as given and case-folded), folded fields held as strings
    // of their own. A limit of the text and the cost per message alone
    // does not hold them.
    auto textOnly = [](const QByteArray &text) { return qint64(text.size()) + CMessageKeeper::kOverheadPerMessage; };
    const QByteArray longId = "Message-ID: <" + QByteArray(4096, 'A') + "@EXAMPLE.ORG>\r\n\r\nx\r\n";
    QTest::newRow("a long upper-case Message-ID")
        << Checks{{longId}} << QByteArrayList{} << QStringList{} << QList<int>{0} << textOnly(longId);
    QTest::newRow("a long upper-case Message-ID, with room for it")
        << Checks{{longId}} << QByteArrayList{longId} << QStringList{QString::fromLatin1(longId.sliced(12, 4110))}
        << QList<int>{1} << cost(longId);
    QByteArray folded;
    for (const CMessage::FieldInfo &info : CMessage::Fields()) {
        if (!info.headerName.empty() && info.field != CMessage::Field::MessageID)
            folded += QByteArray(info.headerName.data(), qsizetype(info.headerName.size())) + ": a\r\n b\r\n";
    }
    folded += "\r\nx\r\n";
    QTest::newRow("fifteen folded fields")
        << Checks{{folded}} << QByteArrayList{} << QStringList{} << QList<int>{0} << textOnly(folded);
    QTest::newRow("fifteen folded fields, with room for them")
        << Checks{{folded}} << QByteArrayList{folded} << QStringList{QString()} << QList<int>{1} << cost(folded);
}

void TestMessageKeeper::keepsOnce()
{
    QFETCH(Checks, checks);
    QFETCH(QByteArrayList, held);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, added);
    QFETCH(qint64, limit);

    for (const bool likely : {false, true}) {
        CMessages messages;
        CMessageKeeper keeper;
        if (limit > 0)
            keeper.SetLimit(limit);
        QList<int> addedPerCheck;
        for (const QByteArrayList &check : std::as_const(checks)) {
            keeper.BeginCheck();
            int count = 0;
            std::int32_t number = 0;
            for (const QByteArray &text : check) {
                const CMessagePtr message = Fetched(keeper, messages, ++number, text, likely);
                count += keeper.Keep(messages, message) == CMessageKeeper::Kept::Added;
            }
            QCOMPARE(keeper.AddedThisCheck(), count);
            addedPerCheck << count;
        }
        QCOMPARE(addedPerCheck, added);
        QByteArrayList texts;
        QStringList heldKeys;
        for (std::int32_t position = 1; position <= messages.Count(); ++position) {
            texts << messages[position]->MessageText().toLatin1();
            heldKeys << messages.KeyAt(position);
        }
        QCOMPARE(texts, held);
        QCOMPARE(heldKeys, keys);
    }
}

// After a check that fetched the whole mailbox, the held messages it did not
// find again are marked as no longer on the server.
void TestMessageKeeper::presence_data()
{
    QTest::addColumn<Checks>("checks");
    QTest::addColumn<QList<int>>("gone"); // positions no longer on the server

    const QByteArray one = "Message-ID: <one@example.org>\r\n\r\nHello.\r\n";
    const QByteArray two = "Message-ID: <two@example.org>\r\n\r\nBye.\r\n";
    const QByteArray sameIdOther = "Message-ID: <ONE@example.org>\r\n\r\nOther.\r\n";
    const QByteArray noId = "Subject: no id\r\n\r\nx\r\n";
    QTest::newRow("all found again") << Checks{{one, noId}, {noId, one}} << QList<int>{};
    QTest::newRow("deleted elsewhere") << Checks{{one, two, noId}, {two}} << QList<int>{1, 3};
    QTest::newRow("an empty mailbox") << Checks{{one, noId}, {}} << QList<int>{1, 2};
    QTest::newRow("back again") << Checks{{one, two}, {two}, {one, two}} << QList<int>{};
    QTest::newRow("the same Message-ID, another text") << Checks{{one}, {sameIdOther}} << QList<int>{1};
    // The second check's second message is made of the held one's bytes;
    // its third, equal, must find the first held one, not that one again.
    QTest::newRow("equal keyless texts, one found by its bytes")
        << Checks{{noId, noId}, {"Subject: other\r\n\r\nz\r\n", noId, noId}} << QList<int>{};
}

void TestMessageKeeper::presence()
{
    QFETCH(Checks, checks);
    QFETCH(QList<int>, gone);
    for (const bool likely : {false, true}) {
        CMessages messages;
        CMessageKeeper keeper;
        for (const QByteArrayList &check : std::as_const(checks)) {
            keeper.BeginCheck();
            std::int32_t number = 0;
            for (const QByteArray &text : check) {
                const CMessagePtr message = Fetched(keeper, messages, ++number, text, likely);
                QVERIFY(keeper.Keep(messages, message) != CMessageKeeper::Kept::Full);
            }
            keeper.CompleteCheck(messages);
        }
        QList<int> noLonger;
        for (std::int32_t position = 1; position <= messages.Count(); ++position) {
            if (messages.PresenceAt(position) == CMessages::Presence::NoLongerOnServer)
                noLonger << position;
        }
        QCOMPARE(noLonger, gone);
    }
}

// A key costs its string, and the case-folded copy the collection indexes
// it by when folding changes it.
void TestMessageKeeper::keyCost_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("copies");

    QTest::newRow("lower-case ASCII") << u"<one.1@example.org>"_s << 1;
    QTest::newRow("an ASCII capital") << u"<one.1@Example.org>"_s << 2;
    QTest::newRow("non-ASCII, folded already") << u"<caf\u00e9@example.org>"_s << 1;
    QTest::newRow("only a non-ASCII capital") << u"<caf\u00c9@example.org>"_s << 2;
    QTest::newRow("a capital beyond the BMP") << u"<\U00010400@example.org>"_s << 2;
}

void TestMessageKeeper::keyCost()
{
    QFETCH(QString, key);
    QFETCH(int, copies);

    CMessage message;
    message.CreateFromBytes("Subject: x\r\n\r\nx\r\n");
    const qint64 keyBytes = std::max(CMessage::HeldBytesOf(key), qint64(2) * key.size());
    QCOMPARE(CMessageKeeper::Cost(message, key) - CMessageKeeper::Cost(message, QString()), copies * keyBytes);
}

QTEST_GUILESS_MAIN(TestMessageKeeper)
#include "tst_cmessagekeeper.moc"
