/*
 * Checks how encoded words (=?charset?encoding?text?=) in header values are read and where such a
 * value may be cut. DecodeEncodedWords() takes a whole value and gives its text, leaving malformed
 * words as typed. EncodedWordCut() moves a wanted cut so that a prefix does not end inside a word
 * that would decode. Both have to find the same words, so the tables share cases such as raw
 * spaces and words never closed. The last test gives both functions very long values, where
 * scanning again from each "=?" would take quadratic time.
 */
#include "reading/encodedwords.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestEncodedWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodes_data();
    void decodes();
    void cutsBetweenWords_data();
    void cutsBetweenWords();
    void staysLinear();
};

// Where a row is malformed throughout, decoded repeats value character for character; where only
// one word is, the sound ones around it still decode.
void TestEncodedWords::decodes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("B") << u"=?UTF-8?B?R3LDvMOfZQ==?= aus K\u00f6ln"_s << u"Grüße aus Köln"_s;
    QTest::newRow("Q, underscores as spaces") << u"=?ISO-8859-1?Q?Caf=E9_cr=E8me?="_s << u"Café crème"_s;
    QTest::newRow("charset name in any case") << u"=?utf-8?q?=C3=A4?="_s << u"ä"_s;
    // Only white space between two encoded words goes; the space before "c" stays because "c" is
    // plain text.
    QTest::newRow("adjacent words: the white space between them goes")
        << u"=?UTF-8?Q?a?= \t =?ISO-8859-1?Q?b?= c"_s << u"ab c"_s;
    QTest::newRow("text between words stays") << u"=?UTF-8?Q?a?= x =?UTF-8?Q?b?="_s << u"a x b"_s;
    // C3 and A4 are the two bytes of one UTF-8 character. Converted word by word, neither would be
    // a character, so the bytes of adjacent words have to be joined before the charset is applied.
    QTest::newRow("a Q character split over two words") << u"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A4?="_s << u"ä"_s;
    // Joining goes by charset, not by the name's spelling: UTF8 and utf-8 have to count as one, or
    // C3 and A4 would be converted apart.
    QTest::newRow("a character split over two words whose charset names are aliases")
        << u"=?UTF8?Q?=C3?= =?utf-8?Q?=A4?= =?latin1?Q?=E9?= =?ISO-8859-1?Q?=E9?="_s << u"äéé"_s;
    QTest::newRow("malformed: unknown encoding stays") << u"=?UTF-8?X?abc?= x"_s << u"=?UTF-8?X?abc?= x"_s;
    QTest::newRow("malformed: never closed stays") << u"Hi =?UTF-8?Q?abc"_s << u"Hi =?UTF-8?Q?abc"_s;
    QTest::newRow("no encoded word") << u"Plain = text ?"_s << u"Plain = text ?"_s;
    // Rows that GMime's own header decoder reads wrong.
    QTest::newRow("From: a B character split across two words")
        << u"=?UTF-8?B?SsM=?= =?UTF-8?B?vHI=?= <s@example.de>"_s << u"Jür <s@example.de>"_s;
    // Each word's base64 is decoded by itself and only the resulting bytes are joined: the padding
    // that ends the first word would otherwise stand in the middle of the data.
    QTest::newRow("Subject: each B word padded on its own")
        << u"=?UTF-8?B?UGF5bWVudCA=?= =?UTF-8?B?cmVjZWl2ZWQgLSBubyBhY3Rpb24gbmVlZGVk?="_s
        << u"Payment received - no action needed"_s;
    QTest::newRow("a character split across a B and a Q word") << u"=?UTF-8?B?w6TD?= =?UTF-8?Q?=B6?="_s
                                                               << u"äö"_s;
    // In ISO-8859-1 proper, 93 and 94 are control characters; in windows-1252 they are the curly
    // quotes expected here.
    QTest::newRow("a word in ISO-8859-1 read as windows-1252") << u"=?ISO-8859-1?Q?=93hi=94?="_s
                                                              << u"\u201chi\u201d"_s;
    QTest::newRow("B unpadded") << u"=?UTF-8?B?w6Q?="_s << u"ä"_s;
    QTest::newRow("a language after the charset") << u"=?UTF-8*de?Q?=C3=A4?="_s << u"ä"_s;
    QTest::newRow("an empty word") << u"a =?UTF-8?Q?\?= b"_s << u"a  b"_s;
    QTest::newRow("a word inside a word") << u"x=?UTF-8?Q?=C3=A4?=y"_s << u"xäy"_s;
    // Bytes of different charsets must not be joined before conversion, yet the TAB between the
    // words still goes.
    QTest::newRow("adjacent words of two charsets, each its own")
        << u"=?koi8-r?B?8NLJ18XU?=\t=?windows-1251?Q?=EC=E8=F0?= ok"_s << u"Приветмир ok"_s;
    QTest::newRow("a trailing = or =X in Q stays") << u"=?UTF-8?Q?a=?= =?UTF-8?Q?b=4?="_s << u"a=b=4"_s;
    QTest::newRow("an = that begins no byte stays") << u"=?UTF-8?Q?1=ZZ2?="_s << u"1=ZZ2"_s;
    // Each control character gives one space: CR and LF make two, the TAB one.
    QTest::newRow("decoded line breaks and tabs read as spaces") << u"=?UTF-8?Q?a=0D=0Ab=09c?="_s
                                                                << u"a  b c"_s;
    // The lone E9 is not valid UTF-8, so the whole word falls back to windows-1252, and C3 A4
    // reads as two characters although those two bytes alone would be valid.
    QTest::newRow("unknown charset: UTF-8, else windows-1252") << u"=?x-no-such-charset?Q?=C3=A4_caf=E9?="_s
                                                          << u"\u00c3\u00a4 café"_s;
    QTest::newRow("malformed: B that is not base64 stays") << u"=?UTF-8?B?w6Q*?= =?UTF-8?B?w=6Q?="_s
                                                           << u"=?UTF-8?B?w6Q*?= =?UTF-8?B?w=6Q?="_s;
    QTest::newRow("malformed: no charset stays") << u"=?\?Q?a?="_s << u"=?\?Q?a?="_s;
    // Raw spaces in a Q word (PHP writes them), and the TAB of a fold.
    QTest::newRow("a Q word holding raw spaces")
        << u"Re: =?UTF-8?Q?Ihre Bestellung f=C3=BCr M=C3=A4rz?= ist da"_s << u"Re: Ihre Bestellung für März ist da"_s;
    QTest::newRow("raw spaces and a TAB in Q words, adjacent")
        << u"=?UTF-8?Q?a b?= =?utf-8?q?c\td =E2=82=AC?="_s << u"a bc d €"_s;
    QTest::newRow("malformed: white space in a B word stays, the next word decodes")
        << u"=?UTF-8?B?w6 Q=?= =?UTF-8?Q?c?="_s << u"=?UTF-8?B?w6 Q=?= c"_s;
    QTest::newRow("malformed: a \"?\" after a raw space stays")
        << u"=?UTF-8?Q?a b?c?= =?UTF-8?Q?d?="_s << u"=?UTF-8?Q?a b?c?= d"_s;
    // The first "=?" must not take the "?=" that closes the second: scanning has to go on inside
    // the failed word to find the one that decodes.
    QTest::newRow("malformed: raw spaces never closed stay, the next word decodes")
        << u"=?UTF-8?Q?a b =?UTF-8?Q?c?="_s << u"=?UTF-8?Q?a b c"_s;
    QTest::newRow("malformed: 8-bit inside stays") << u"=?UTF-8?Q?\u00e4?="_s << u"=?UTF-8?Q?\u00e4?="_s;
    // A malformed word counts as plain text, so the spaces on both sides of it stay.
    QTest::newRow("a malformed word between two words keeps them apart")
        << u"=?UTF-8?Q?a?= =?UTF-8?X?b?= =?UTF-8?Q?c?="_s << u"a =?UTF-8?X?b?= c"_s;
}

void TestEncodedWords::decodes()
{
    QFETCH(QString, value);
    QFETCH(QString, decoded);
    QCOMPARE(DecodeEncodedWords(value), decoded);
}

// Where a prefix may end: each row's value marks the cut asked for with
// "|" and where the prefix may end with "^" (neither is in the value).
void TestEncodedWords::cutsBetweenWords_data()
{
    QTest::addColumn<QString>("marked");
    QTest::addColumn<int>("most"); // -1: all of the value

    QTest::newRow("no encoded word: the cut stays") << u"plain |^text"_s << -1;
    QTest::newRow("inside a B word: after it") << u"ab =?UTF-8?B?w6|Q=?=^ cd"_s << -1;
    QTest::newRow("at a word's start: stays") << u"ab |^=?UTF-8?B?w6Q=?= cd"_s << -1;
    QTest::newRow("right after a word: stays") << u"ab =?UTF-8?B?w6Q=?=|^ cd"_s << -1;
    QTest::newRow("inside the second of two words: after it") << u"=?UTF-8?Q?a?= =?UTF-8?Q?b|c?=^ d"_s << -1;
    QTest::newRow("inside a Q word holding raw spaces: after it") << u"Re: =?UTF-8?Q?Ihre |Bestellung?=^ ist da"_s
                                                                  << -1;
    // The word runs from 3 to 21 and most is 12, so its end is out of reach and the cut goes back
    // to 3.
    QTest::newRow("inside a word that ends past most: before it") << u"ab ^=?UTF-8?Q?a|bcdef?= cd"_s << 12;
    QTest::newRow("inside a malformed word: stays") << u"=?UTF-8?X?a|^bc?= x"_s << -1;
    // The "=" that ends "=?x?Z?=" also begins the next word, so a search that skips the whole
    // malformed word would miss the good one.
    QTest::newRow("inside a word right after a malformed one: after it") << u"=?x?Z?=?UTF-8?Q?a|bc?=^ d"_s << -1;
    QTest::newRow("inside a word never closed: stays") << u"ab =?UTF-8?Q?a|^bc"_s << -1;
    QTest::newRow("inside a word never closed, raw spaces after it: stays") << u"ab =?UTF-8?Q?a|^bc def"_s << -1;
    // The same value as in the never closed row, but with most at 10 instead of its full 16
    // characters. Text past most may be cut off, so the word cannot be taken as malformed, and the
    // cut goes back to 3 instead of staying at 14.
    QTest::newRow("the start of a longer value, ending inside what may be a word: before it")
        << u"ab ^=?UTF-8?Q?a|bc"_s << 10;
}

void TestEncodedWords::cutsBetweenWords()
{
    QFETCH(QString, marked);
    QFETCH(int, most);
    QString value;
    qsizetype cut = -1;
    qsizetype expected = -1;
    // The marks are not added to value, so its size on meeting one is that mark's position: "plain
    // |^text" gives 6 for both.
    for (const QChar c : marked) {
        if (c == u'|')
            cut = value.size();
        else if (c == u'^')
            expected = value.size();
        else
            value += c;
    }
    QCOMPARE(EncodedWordCut(value, cut, most < 0 ? value.size() : most), expected);
}

void TestEncodedWords::staysLinear()
{
    // 100,000 adjacent words in one charset are one run; in ten charsets,
    // 100,000 runs.
    QString oneCharset;
    QString tenCharsets;
    for (int i = 0; i < 100000; ++i) {
        oneCharset += u"=?UTF-8?B?w6Q=?= "_s;
        // The number runs from 1 to 10 and starts over, so no two neighbours share a charset and
        // no run holds more than one word.
        tenCharsets += u"=?iso-8859-"_s + QString::number(1 + i % 10) + u"?Q?=E9?= "_s;
    }
    // The spaces between words go; only the one after the last word is left.
    QCOMPARE(DecodeEncodedWords(oneCharset), QString(100000, u'\u00e4') + u' ');
    const QString decoded = DecodeEncodedWords(tenCharsets);
    // E9 is one character in each of these charsets but not the same one, so the size is checked
    // instead of the text: 100,000 characters and the last space.
    QCOMPARE(decoded.size(), 100001);
    QVERIFY(!decoded.contains(u"=?"_s));
    // Malformed B words, each holding the next, all closed by one "?=".
    const QString nested = u"=?a?B?*"_s.repeated(100000) + u"?="_s;
    QCOMPARE(DecodeEncodedWords(nested), nested);
    // This cut falls between the "?" and "=" of the closing mark, and stays because the words are
    // malformed.
    QCOMPARE(EncodedWordCut(nested, nested.size() - 1, nested.size()), nested.size() - 1);
    // "=?" that never close: each stretch scanned once.
    const QString neverClosed = u"=?UTF-8?Q?a"_s.repeated(100000) + u" =?UTF-8?Q?b?="_s;
    QCOMPARE(DecodeEncodedWords(neverClosed), u"=?UTF-8?Q?a"_s.repeated(100000) + u" b"_s);
    // Three characters from the end is just before "b?=", inside the one word that closes, so the
    // cut moves to the end of the value.
    QCOMPARE(EncodedWordCut(neverClosed, neverClosed.size() - 3, neverClosed.size()), neverClosed.size());
    // Words that all stop at one space, then a long run of spaced text
    // that never closes: the run is scanned once, not once a word.
    const QString spacedRun = u"=?UTF-8?Q?a"_s.repeated(100000) + u" a"_s.repeated(200000);
    QCOMPARE(DecodeEncodedWords(spacedRun), spacedRun);
}

QTEST_GUILESS_MAIN(TestEncodedWords)
#include "tst_encodedwords.moc"
