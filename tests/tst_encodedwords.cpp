/*
 * Checks DecodeEncodedWords against a table of header values, each row giving a value as it stands
 * in a message and the text it must become. The rows cover both encodings, the white space around
 * encoded words, and malformed words, which must come back unchanged.
 */
#include "message/encodedwords.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestEncodedWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodes_data();
    void decodes();
};

void TestEncodedWords::decodes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("B") << u"=?UTF-8?B?R3LDvMOfZQ==?= aus K\u00f6ln"_s << u"Grüße aus Köln"_s;
    QTest::newRow("Q, underscores as spaces") << u"=?ISO-8859-1?Q?Caf=E9_cr=E8me?="_s << u"Café crème"_s;
    QTest::newRow("charset name in any case") << u"=?utf-8?q?=C3=A4?="_s << u"ä"_s;
    QTest::newRow("adjacent words: the white space between them goes")
        << u"=?UTF-8?Q?a?= \t =?ISO-8859-1?Q?b?= c"_s << u"ab c"_s;
    QTest::newRow("text between words stays") << u"=?UTF-8?Q?a?= x =?UTF-8?Q?b?="_s << u"a x b"_s;
    // C3 and A4 are the two UTF-8 bytes of one "ä", so the words' bytes must be joined before they
    // are turned into characters.
    QTest::newRow("a Q character split over two words") << u"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A4?="_s << u"ä"_s;
    QTest::newRow("malformed: unknown encoding stays") << u"=?UTF-8?X?abc?= x"_s << u"=?UTF-8?X?abc?= x"_s;
    QTest::newRow("malformed: never closed stays") << u"Hi =?UTF-8?Q?abc"_s << u"Hi =?UTF-8?Q?abc"_s;
    QTest::newRow("no encoded word") << u"Plain = text ?"_s << u"Plain = text ?"_s;
}

void TestEncodedWords::decodes()
{
    QFETCH(QString, value);
    QFETCH(QString, decoded);
    QCOMPARE(DecodeEncodedWords(value), decoded);
}

QTEST_GUILESS_MAIN(TestEncodedWords)
#include "tst_encodedwords.moc"
