#include "reading/charsettext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCharsetText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesLines_data();
    void decodesLines();
    void decodesInCharset_data();
    void decodesInCharset();
};

void TestCharsetText::decodesLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << QByteArray() << QString();
    QTest::newRow("all UTF-8, a byte order mark kept") << QByteArray("\xef\xbb\xbfGr\xc3\xbc\xc3\x9f" "e\r\n")
                                                       << u"\ufeffGrüße\r\n"_s;
    QTest::newRow("a Latin-1 line among UTF-8 lines")
        << QByteArray("Gr\xc3\xbc\xc3\x9f" "e\r\ncaf\xe9\r\n\xc3\xa4") << u"Grüße\r\ncafé\r\nä"_s;
    QTest::newRow("bare LF ends a line too") << QByteArray("caf\xe9\n\xc3\xa4\n") << u"café\nä\n"_s;
    QTest::newRow("a UTF-8 sequence cut by a line end is Latin-1")
        << QByteArray("a\xc3\n\xa4 b\n") << u"a\u00c3\n\u00a4 b\n"_s;
}

void TestCharsetText::decodesLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DecodeLines(bytes), text);
}

void TestCharsetText::decodesInCharset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("text");

    QTest::newRow("no charset: line by line") << QByteArray("caf\xe9\r\n\xc3\xa4") << QByteArray()
                                              << u"café\r\nä"_s;
    QTest::newRow("us-ascii holding UTF-8") << QByteArray("\xc3\xa4") << QByteArray("us-ascii") << u"ä"_s;
    QTest::newRow("utf-8 with bytes invalid in it")
        << QByteArray("ok \xff\xfe end") << QByteArray("utf-8") << u"ok \u00ff\u00fe end"_s;
    QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << QByteArray("koi8-r") << u"Привет"_s;
    QTest::newRow("windows-1251") << QByteArray("\xcc\xe8\xf0") << QByteArray("WINDOWS-1251") << u"Мир"_s;
    QTest::newRow("iso-2022-jp, shift state ended, a refused byte as Latin-1")
        << QByteArray("\x1b$B$3$s\x1b(B \x80") << QByteArray("iso-2022-jp") << u"こん \u0080"_s;
    QTest::newRow("a sequence the text ends inside")
        << QByteArray("\x82\xa0\x82") << QByteArray("shift_jis") << u"\u3042\u0082"_s;
    QTest::newRow("iso-8859-1 read as windows-1252")
        << QByteArray("\x93quoted\x94 5 \x80 \x81 \xe4") << QByteArray("ISO-8859-1")
        << u"\u201cquoted\u201d 5 \u20ac \u0081 ä"_s;
    QTest::newRow("an alias of iso-8859-1") << QByteArray("it\x92s") << QByteArray("latin1") << u"it\u2019s"_s;
    QTest::newRow("unknown charset: line by line")
        << QByteArray("caf\xe9") << QByteArray("x-no-such-charset") << u"café"_s;
    QTest::newRow("refused bytes up to the bound, each as Latin-1")
        << QByteArray(kMaxRefusedBytes, '\x80') + "\x1b$B$3\x1b(B" << QByteArray("iso-2022-jp")
        << QString(kMaxRefusedBytes, u'\u0080') + u"こ"_s;
    QTest::newRow("past the bound, the rest line by line")
        << QByteArray(kMaxRefusedBytes + 1, '\x80') + "\x1b$B$3\x1b(B caf\xe9" << QByteArray("iso-2022-jp")
        << QString(kMaxRefusedBytes + 1, u'\u0080') + u"\u001b$B$3\u001b(B café"_s;
}

void TestCharsetText::decodesInCharset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, text);
    const char *declared = charset.isNull() ? nullptr : charset.constData();
    QCOMPARE(DecodeInCharset(bytes, declared), text);
    // A decoder kept across the rows reads each the same: its converters
    // start every text from their initial state.
    static CCharsetDecoder kept;
    QCOMPARE(kept.Decode(bytes, declared), text);
}

QTEST_GUILESS_MAIN(TestCharsetText)
#include "tst_charsettext.moc"
