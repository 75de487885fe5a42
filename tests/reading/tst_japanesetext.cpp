#include "reading/japanesetext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Hand-made byte sequences and the characters the web's indexes give them.
// Where the web gives U+FFFD for bytes that are not of the charset, these
// decoders give each of those bytes as Latin-1 reads it: the rows say how
// many bytes one such error takes, so that what follows reads in step.
class TestJapaneseText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsIso2022Jp_data();
    void readsIso2022Jp();
    void readsEucJp_data();
    void readsEucJp();
};

void TestJapaneseText::readsIso2022Jp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Row 1 as Windows reads it, where JIS X 0208's own tables differ
    // ("〜" U+301C, "‖" U+2016, "−" U+2212, "¢", "£", "¬", "\").
    QTest::newRow("row 1: Windows' forms") << QByteArray("\x1b$B!A!B!]!q!r\"L!@\x1b(B")
                                           << u"\uff5e\u2225\uff0d\uffe0\uffe1\uffe2\uff3c"_s;
    QTest::newRow("NEC's row 13, the NEC-selected IBM rows")
        << QByteArray("\x1b$B-!-5-j-by!|~\x1b(B") << u"①Ⅰ㈱№纊＂"_s;
    QTest::newRow("ESC $ @ as ESC $ B") << QByteArray("\x1b$@0!$\"\x1b(B") << u"亜あ"_s;
    QTest::newRow("ESC ( J: Roman's yen sign and overline") << QByteArray("\x1b(J\\~A\x1b(B\\~")
                                                           << u"¥‾A\\~"_s;
    QTest::newRow("ESC ( I: katakana 0x21 to 0x5F, a byte past them refused")
        << QByteArray("\x1b(I!5_`\x1b(B") << u"｡ｵﾟ`"_s;
    // The web marks an escape that follows another with nothing between
    // them; adjacent encoded words, joined before they are read, hold just
    // that ("ESC ( B" ending one, "ESC $ B" starting the next).
    QTest::newRow("escapes back to back: no mark")
        << QByteArray("\x1b$B0!$\"\x1b(B\x1b$B0!$\"\x1b(B\x1b(B") << u"亜あ亜あ"_s;
    // An escape it does not know: ESC refused, the bytes after it read in
    // the shift state in force ("$A" a pair of JIS X 0208).
    QTest::newRow("an unknown escape, in JIS X 0208") << QByteArray("\x1b$B0!\x1b$A0!\x1b(B")
                                                      << u"亜\u001bち亜"_s;
    QTest::newRow("an unknown escape, in ASCII") << QByteArray("a\x1b.Ab") << u"a\u001b.Ab"_s;
    QTest::newRow("a lone byte before an escape, at the end")
        << QByteArray("\x1b$B0\x1b(BA\x1b$B0!0") << u"0A亜0"_s;
    QTest::newRow("8-bit bytes refused one by one")
        << QByteArray("A\x80\x1b$B\xa4\xa2\x30!") << u"A\u0080\u00a4\u00a2亜"_s;
}

void TestJapaneseText::readsIso2022Jp()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DecodeIso2022Jp(bytes), text);
}

void TestJapaneseText::readsEucJp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("row 1: Windows' forms") << QByteArray("\xa1\xc1\xa1\xc2\xa1\xdd\xa1\xf1\xa1\xf2\xa2\xcc\xa1\xc0")
                                           << u"\uff5e\u2225\uff0d\uffe0\uffe1\uffe2\uff3c"_s;
    QTest::newRow("NEC's row 13, the NEC-selected IBM rows")
        << QByteArray("\xad\xa1\xad\xb5\xad\xea\xad\xe2\xf9\xa1\xfc\xfe") << u"①Ⅰ㈱№纊＂"_s;
    QTest::newRow("0x8E: katakana 0xA1 to 0xDF") << QByteArray("\x8e\xa1\x8e\xdf") << u"｡ﾟ"_s;
    // JIS X 0212's "~" is U+FF5E as in row 1 (Python's euc_jp: U+007E).
    QTest::newRow("0x8F: JIS X 0212") << QByteArray("\x8f\xb0\xa1\x8f\xa2\xb7") << u"丂\uff5e"_s;
    // A lead byte and the byte after it that make no character are one
    // error; the byte after is read again only where it is ASCII.
    QTest::newRow("0x8E, then ASCII") << QByteArray("\x8e" "A\xa4\xa2") << u"\u008eAあ"_s;
    QTest::newRow("0x8E, then 8-bit that is no katakana")
        << QByteArray("\x8e\xe0\xa1\xa1") << u"\u008e\u00e0\u3000"_s;
    QTest::newRow("0x8F and a lead, then ASCII") << QByteArray("\x8f\xa1" "A\xa4\xa2") << u"\u008f\u00a1Aあ"_s;
    QTest::newRow("0x8F and a lead, then 8-bit") << QByteArray("\x8f\xa1\x80\xa1\xa1")
                                                  << u"\u008f\u00a1\u0080\u3000"_s;
    QTest::newRow("0x8F, then 0x8E") << QByteArray("\x8f\x8e\xa4\xa2") << u"\u008f\u008eあ"_s;
    QTest::newRow("a lead, then ASCII") << QByteArray("\xa4" "A\xa4\xa2") << u"\u00a4Aあ"_s;
    QTest::newRow("a lead, then 0x8E") << QByteArray("\xa4\x8e\xa4\xa2") << u"\u00a4\u008eあ"_s;
    QTest::newRow("a lead, then 0xFF") << QByteArray("\xa4\xff\xa4\xa2") << u"\u00a4\u00ffあ"_s;
    QTest::newRow("a pair with no character") << QByteArray("\xaf\xa1\xa4\xa2") << u"\u00af\u00a1あ"_s;
    QTest::newRow("bytes that begin nothing") << QByteArray("\x80\xa0\xff\xa4\xa2") << u"\u0080\u00a0\u00ffあ"_s;
    QTest::newRow("the text ends inside a pair") << QByteArray("\xa4\xa2\xa4") << u"あ\u00a4"_s;
    QTest::newRow("the text ends inside JIS X 0212") << QByteArray("\xa4\xa2\x8f\xb0") << u"あ\u008f\u00b0"_s;
}

void TestJapaneseText::readsEucJp()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DecodeEucJp(bytes), text);
}

QTEST_GUILESS_MAIN(TestJapaneseText)
#include "tst_japanesetext.moc"
