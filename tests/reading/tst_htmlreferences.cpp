/*
 * Checks the decoding of HTML character references, named and numeric. AppendHtmlReference() reads
 * the one at a given position, appends its characters to a string and returns where it ends; the
 * context tells it whether the text is an attribute's value, where old names without ";" are read
 * more strictly. Hand-picked rows cover the rules, and a pass over kHtmlNamedReferences then shows
 * that each name in the table can be found.
 */
#include "reading/htmlnamedreferences.h"
#include "reading/htmlreferences.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets the enum be a column of the test data.
Q_DECLARE_METATYPE(CHtmlReferenceContext)

class TestHtmlReferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesReferences_data();
    void decodesReferences();
    void findsEveryNameOfTheTable();
};

void TestHtmlReferences::decodesReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CHtmlReferenceContext>("context");
    QTest::addColumn<QString>("decoded");
    // It is the position just past what was read. Where there is no reference, the "&" alone is
    // appended and the end is 1, so a caller that goes on from there moves forward and reads the
    // rest as text.
    QTest::addColumn<qsizetype>("end"); // where the reference at 0 ends

    const CHtmlReferenceContext text = CHtmlReferenceContext::Text;
    const CHtmlReferenceContext attribute = CHtmlReferenceContext::Attribute;
    // Names beyond the Latin-1 ones, as mail writes them.
    QTest::newRow("&hearts;") << u"&hearts; love"_s << text << u"\u2665"_s << qsizetype(8);
    QTest::newRow("&rArr;") << u"&rArr;"_s << text << u"\u21d2"_s << qsizetype(6);
    QTest::newRow("&sigma; and &Sigma; differ in case") << u"&Sigma;"_s << text << u"\u03a3"_s << qsizetype(7);
    QTest::newRow("&check;") << u"&check;"_s << text << u"\u2713"_s << qsizetype(7);
    // 31 letters with "&" and ";" make 33.
    QTest::newRow("the longest name") << u"&CounterClockwiseContourIntegral;"_s << text << u"\u2233"_s
                                      << qsizetype(33);
    QTest::newRow("a name of two code points") << u"&NotEqualTilde;"_s << text << u"\u2242\u0338"_s << qsizetype(15);
    // One code point, but a surrogate pair in the QString.
    QTest::newRow("a name past the supplementary plane's start") << u"&Aopf;"_s << text << u"\U0001d538"_s
                                                                  << qsizetype(6);
    // The longest name first; the old names also with no ";".
    QTest::newRow("&notin; is not &not followed by in;") << u"&notin;"_s << text << u"\u2209"_s << qsizetype(7);
    // No name matches as a whole, so the search falls back to the old name "not": the end is 4 and
    // "it;" is left to the caller.
    QTest::newRow("&notit;: &not, the rest text") << u"&notit;"_s << text << u"\u00ac"_s << qsizetype(4);
    QTest::newRow("&ampx: &amp, the rest text") << u"&ampx"_s << text << u"&"_s << qsizetype(4);
    QTest::newRow("&copy at the end") << u"&copy"_s << text << u"\u00a9"_s << qsizetype(5);
    // Only the old names may go without ";", and "hearts" is not one of them.
    QTest::newRow("&hearts with no ';' is not an old name") << u"&hearts x"_s << text << u"&"_s << qsizetype(1);
    QTest::newRow("an unknown name stays as typed") << u"&unknown;"_s << text << u"&"_s << qsizetype(1);
    QTest::newRow("letters past the longest name") << u"&"_s + QString(40, u'a') + u";"_s << text << u"&"_s
                                                  << qsizetype(1);
    QTest::newRow("a lone &") << u"& b"_s << text << u"&"_s << qsizetype(1);
    // In an attribute, an old name with no ";" before "=" or a letter stays.
    QTest::newRow("attribute: &copy=2 stays") << u"&copy=2"_s << attribute << u"&"_s << qsizetype(1);
    // The letter after "not" could belong to a longer word, so in an attribute the "&" is left
    // alone.
    QTest::newRow("attribute: &notx stays") << u"&notx"_s << attribute << u"&"_s << qsizetype(1);
    QTest::newRow("attribute: &not; is read") << u"&not;x"_s << attribute << u"\u00ac"_s << qsizetype(5);
    QTest::newRow("attribute: &not before a space is read") << u"&not x"_s << attribute << u"\u00ac"_s
                                                             << qsizetype(4);
    // The same characters as in the attribute row. There they may be a query parameter, as in
    // "?a=1&copy=2"; here the name is read and "=2" is left.
    QTest::newRow("text: &copy=2 is read") << u"&copy=2"_s << text << u"\u00a9"_s << qsizetype(5);
    // Numeric ones.
    QTest::newRow("decimal") << u"&#65;"_s << text << u"A"_s << qsizetype(5);
    // The digits stop at the space, which is not part of the reference.
    QTest::newRow("hex with no ;") << u"&#x263a x"_s << text << u"\u263a"_s << qsizetype(7);
    // 150 is 0x96, the en dash in windows-1252 but a control character in Unicode.
    QTest::newRow("128 to 159 through windows-1252") << u"&#150;"_s << text << u"\u2013"_s << qsizetype(6);
    QTest::newRow("&#129; has no windows-1252 character") << u"&#129;"_s << text << u"\u0081"_s << qsizetype(6);
    QTest::newRow("zero") << u"&#0;"_s << text << u"\ufffd"_s << qsizetype(4);
    QTest::newRow("U+FEFF is a character, not a byte order mark") << u"&#xFEFF;"_s << text << u"\ufeff"_s
                                                                   << qsizetype(8);
    // Half of a surrogate pair is no character by itself, so it gives U+FFFD, as zero does.
    QTest::newRow("a surrogate") << u"&#xD83D;"_s << text << u"\ufffd"_s << qsizetype(8);
    // A thousand digits overflow any integer type, so the value must not wrap round into a valid
    // one. The digits are still read to the end: 2 + 1,000 + 1 = 1,003.
    QTest::newRow("past U+10FFFF, however many digits")
        << u"&#"_s + QString(1000, u'9') + u";"_s << text << u"\ufffd"_s << qsizetype(1003);
    // "x" without a digit after it makes no reference, so nothing past the "&" is consumed.
    QTest::newRow("&# with no digits") << u"&#x;"_s << text << u"&"_s << qsizetype(1);
}

void TestHtmlReferences::decodesReferences()
{
    QFETCH(QString, text);
    QFETCH(CHtmlReferenceContext, context);
    QFETCH(QString, decoded);
    QFETCH(qsizetype, end);
    QString out;
    // The call fills out as well, so it has to come before out is compared. Checking the end too
    // catches a right character read from the wrong length of text.
    QCOMPARE(AppendHtmlReference(text, 0, out, context), end);
    QCOMPARE(out, decoded);
}

void TestHtmlReferences::findsEveryNameOfTheTable()
{
    // Each name decodes to its own characters, as a whole: the table is in
    // the order the search needs, and no shorter name is taken first.
    for (const CHtmlNamedReference &entry : kHtmlNamedReferences) {
        const QString name = QString::fromLatin1(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
        QString expected = QString::fromUcs4(&entry.first, 1);
        // A second code point of 0 means that the name stands for one only.
        if (entry.second != 0)
            expected += QString::fromUcs4(&entry.second, 1);
        QString out;
        // No ";" is added: names that need one carry it in the table, and the old names are there
        // without it.
        const QString text = u"&"_s + name;
        // The end has to be the whole text. Were "&notin;" taken as "&not", it would be 4 instead
        // of 7.
        QCOMPARE(AppendHtmlReference(text, 0, out, CHtmlReferenceContext::Text), text.size());
        QCOMPARE(out, expected);
    }
}

QTEST_GUILESS_MAIN(TestHtmlReferences)
#include "tst_htmlreferences.moc"
