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
    QTest::newRow("a windows-1252 line among UTF-8 lines")
        << QByteArray("Gr\xc3\xbc\xc3\x9f" "e\r\ncaf\xe9\r\n\xc3\xa4") << u"Grüße\r\ncafé\r\nä"_s;
    QTest::newRow("bare LF ends a line too") << QByteArray("caf\xe9\n\xc3\xa4\n") << u"café\nä\n"_s;
    QTest::newRow("a UTF-8 sequence cut by a line end is windows-1252")
        << QByteArray("a\xc3\n\xa4 b\n") << u"a\u00c3\n\u00a4 b\n"_s;
    // The euro sign, dashes and curly quotes of 0x80 to 0x9F; the five
    // bytes windows-1252 has no character for stay as Latin-1 reads them.
    QTest::newRow("0x80 to 0x9F as windows-1252")
        << QByteArray("\x93Preis\x94 \x96 5 \x80, \x85 \x81\x8d\x8f\x90\x9d\r\n\xe2\x82\xac\r\n")
        << u"\u201cPreis\u201d \u2013 5 \u20ac, \u2026 \u0081\u008d\u008f\u0090\u009d\r\n\u20ac\r\n"_s;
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
    QTest::newRow("us-ascii holding windows-1252")
        << QByteArray("\x93hi\x94 \x80") << QByteArray("us-ascii") << u"\u201chi\u201d \u20ac"_s;
    QTest::newRow("utf-8 with bytes invalid in it")
        << QByteArray("ok \xff\xfe \x80 end") << QByteArray("utf-8") << u"ok \u00ff\u00fe \u20ac end"_s;
    QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << QByteArray("koi8-r") << u"Привет"_s;
    QTest::newRow("windows-1251") << QByteArray("\xcc\xe8\xf0") << QByteArray("WINDOWS-1251") << u"Мир"_s;
    // Japanese as Windows and the web read it: NEC's row 13, the
    // NEC-selected IBM kanji, half-width katakana, JIS X 0201 Roman, JIS X
    // 0212; a pair with no character refused whole, so that what follows
    // reads in step.
    QTest::newRow("iso-2022-jp: NEC row 13") << QByteArray("\x1b$B-j%5%s%W%k>&;v -!-4-5->-b\x1b(B")
                                             << QByteArray("ISO-2022-JP") << u"㈱サンプル商事 ①⑳ⅠⅩ№"_s;
    QTest::newRow("iso-2022-jp: half-width katakana, Roman, an IBM kanji")
        << QByteArray("\x1b(I12\x1b(J\\~\x1b$By!\x1b(B\\") << QByteArray("iso-2022-jp") << u"ｱｲ¥‾纊\\"_s;
    QTest::newRow("iso-2022-jp: a pair with no character, a line end in a shift state")
        << QByteArray("\x1b$B/!%5\r\n%5\x1b(B") << QByteArray("csISO2022JP") << u"/!サ\r\nサ"_s;
    QTest::newRow("iso-2022-jp: an escape it does not know, then the text")
        << QByteArray("a\x1b$)C\x1b$B%5") << QByteArray("iso-2022-jp") << u"a\u001b$)Cサ"_s;
    QTest::newRow("euc-jp: NEC row 13, katakana, JIS X 0212, an IBM kanji")
        << QByteArray(
               "\xad\xea\xa5\xb5\xa5\xf3 \xad\xa1\xad\xb4\xad\xb5\xad\xbe\xad\xe2 \x8e\xb1 \x8f\xb0\xa1 \xf9\xa1")
        << QByteArray("EUC-JP") << u"㈱サン ①⑳ⅠⅩ№ ｱ 丂 纊"_s;
    QTest::newRow("euc-jp: a pair with no character, a lone lead byte")
        << QByteArray("\xaf\xa1\xa5\xb5 \xa5") << QByteArray("x-euc-jp") << u"\u00af\u00a1サ \u00a5"_s;
    QTest::newRow("windows-31j: CP932, its NEC and IBM rows")
        << QByteArray("\x87\x8a\x83T\x83\x93 \x87@\x87\x82 \xed\x40\xfa\x40 \xb1") << QByteArray("Windows-31J")
        << u"㈱サン ①№ 纊ⅰ ｱ"_s;
    QTest::newRow("shift_jis: CP932") << QByteArray("\x87\x8a\x83T") << QByteArray("shift_jis") << u"㈱サ"_s;
    // GB2312 and GBK read as GB18030: its four-byte characters, the euro
    // sign in both its places.
    QTest::newRow("gb2312 over GB18030") << QByteArray("\xa2\xe3 \x80 \x95\x32\x82\x36 \xa8\xbf \xc4\xe3")
                                         << QByteArray("gb2312") << u"€ € \U00020000 ǹ 你"_s;
    QTest::newRow("utf-7") << QByteArray("Gr+APwA3w-e") << QByteArray("unicode-1-1-utf-7") << u"Grüße"_s;
    QTest::newRow("ks_c_5601-1987: Windows' superset of EUC-KR")
        << QByteArray("\x81\x41\xc7\xd1") << QByteArray("ks_c_5601-1987") << u"갂한"_s;
    QTest::newRow("big5: CP950's punctuation") << QByteArray("\xa1\x45\xa1\xc3\xa4\xa4") << QByteArray("big5")
                                               << u"‧￣中"_s;
    QTest::newRow("big5-hkscs: Hong Kong's characters") << QByteArray("\x88\x62\xa4\xa4")
                                                        << QByteArray("big5-hkscs") << u"Ê\u0304中"_s;
    QTest::newRow("koi8-u: the web's, with KOI8-RU's letters")
        << QByteArray("\xae\xbe\xa6") << QByteArray("koi8-u") << u"ўЎі"_s;
    QTest::newRow("iso-8859-9 read as windows-1254") << QByteArray("\x80 \xfd") << QByteArray("latin5") << u"€ ı"_s;
    QTest::newRow("iso-2022-kr, which the web refuses: iconv's")
        << QByteArray("\x1b$)C\x0e\x30\x21\x0f ok") << QByteArray("ISO-2022-KR") << u"가 ok"_s;
    // UTF-16: a byte order mark goes before the label; without one,
    // little-endian.
    QTest::newRow("utf-16, no byte order mark")
        << QByteArrayLiteral("G\0r\0\xfc\0") << QByteArray("UTF-16") << u"Grü"_s;
    QTest::newRow("utf-16le with a big-endian mark")
        << QByteArrayLiteral("\xfe\xff\0G\0r\0\xfc") << QByteArray("utf-16le") << u"Grü"_s;
    QTest::newRow("utf-16be with its mark") << QByteArrayLiteral("\xfe\xff\0G") << QByteArray("utf-16be") << u"G"_s;
    QTest::newRow("tis-620 read as windows-874") << QByteArray("\x80 \xa1") << QByteArray("TIS-620") << u"€ ก"_s;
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
        << QString(kMaxRefusedBytes, u'\u0080') + u"€\u001b$B$3\u001b(B café"_s;
    QTest::newRow("a pair refused counts two")
        << QByteArray("\x1b$B/!\x1b(B").repeated(kMaxRefusedBytes / 2) + "\x1b$B%5\x1b(B \x1b$B/!\x1b(B"
        << QByteArray("iso-2022-jp") << u"/!"_s.repeated(kMaxRefusedBytes / 2) + u"サ /!\u001b(B"_s;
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
