/*
 * Feeds raw reply texts to CPop3Capabilities::Parse and checks both whether a result comes back
 * and which tags it then reports. Qt Test runs parse() once for each row that parse_data() adds,
 * handing values over by column name. The texts hold neither the "+OK" line nor the closing "."
 * line.
 */
#include "retrieval/cpop3capabilities.h"

#include <QTest>

using namespace Qt::StringLiterals;

// What a CAPA response's text is read as: the tags it lists, or no list.
class TestPop3Capabilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestPop3Capabilities::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    // Looked at only where readable is true, so rows that expect no list leave this and the next
    // column empty.
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArrayList>("absent");

    // PLAIN must be absent because it is a parameter of SASL, not a tag on a line of its own.
    QTest::newRow("Dovecot's list") << QByteArray(
        "CAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\nAUTH-RESP-CODE\r\nSTLS\r\nUSER\r\nSASL PLAIN\r\n")
                                    << true << QByteArrayList{"PIPELINING", "STLS", "USER", "SASL"}
                                    << QByteArrayList{"UTF8", "PLAIN"};
    // USER follows Utf8 on the same line, so it counts as a parameter; the lower-case
    // "implementation" checks that Has() ignores case too.
    QTest::newRow("tags in any case, parameters after them")
        << QByteArray("pipelining\r\nUtf8 USER\r\nIMPLEMENTATION Shlemazle-Plotz-v302\r\n") << true
        << QByteArrayList{"PIPELINING", "UTF8", "implementation"} << QByteArrayList{"USER", "STLS"};
    QTest::newRow("line feeds alone") << QByteArray("STLS\nPIPELINING\n") << true
                                      << QByteArrayList{"STLS", "PIPELINING"} << QByteArrayList{};
    // Empty text is a readable list without tags, which differs from no list at all.
    QTest::newRow("no capabilities") << QByteArray() << true << QByteArrayList{} << QByteArrayList{"STLS"};
    QTest::newRow("8-bit free text in a parameter")
        << QByteArray("IMPLEMENTATION Serv\xc3\xa9r\r\nSTLS\r\n") << true << QByteArrayList{"STLS"}
        << QByteArrayList{};
    // No list: the check goes on as with a server that has no extensions.
    QTest::newRow("empty line") << QByteArray("STLS\r\n\r\nPIPELINING\r\n") << false << QByteArrayList{}
                                << QByteArrayList{};
    QTest::newRow("line beginning with a space") << QByteArray("STLS\r\n PIPELINING\r\n") << false
                                                 << QByteArrayList{} << QByteArrayList{};
    // The hex escape ends at L, which is no hex digit, so the tag holds the single byte 0x01.
    QTest::newRow("control character in a tag") << QByteArray("ST\x01LS\r\n") << false << QByteArrayList{}
                                                << QByteArrayList{};
    QTest::newRow("8-bit tag") << QByteArray("PIPELIN\xc3\x8fNG\r\n") << false << QByteArrayList{}
                               << QByteArrayList{};
    QTest::newRow("a message, not a list") << QByteArray("Subject: hi\r\n\r\nbody\r\n") << false
                                           << QByteArrayList{} << QByteArrayList{};
}

void TestPop3Capabilities::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    const std::optional<CPop3Capabilities> capabilities = CPop3Capabilities::Parse(text);
    // Compared before the early return, so a list wrongly refused fails here instead of passing
    // unchecked.
    QCOMPARE(capabilities.has_value(), readable);
    if (!capabilities)
        return;
    for (const QByteArray &tag : present)
        QVERIFY2(capabilities->Has(tag), tag.constData());
    for (const QByteArray &tag : absent)
        QVERIFY2(!capabilities->Has(tag), tag.constData());
}

QTEST_GUILESS_MAIN(TestPop3Capabilities)
#include "tst_pop3capabilities.moc"
