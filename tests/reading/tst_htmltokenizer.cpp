/*
 * Tests the functions that cut HTML into markup and text: one finds where the next markup starts,
 * one reads the tag or comment there, and one finds where raw text such as a script's stops. Each
 * is called at index 0 of a short string, and the index it returns is compared exactly. Indexes
 * count UTF-16 units; the end of a tag is the index just after it, while the end of raw text is
 * the index of the end tag's angle bracket.
 */
#include "reading/htmltokenizer.h"

#include <QTest>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The order matters: ReadHtmlTag returns its values in the order of these names, and Written pairs
// the two lists by index.
constexpr std::array<QStringView, 3> kWanted{u"href", u"alt", u"hidden"};

// A tag's attributes as the test writes them: "href=value" for each asked
// for that it has, in the order asked, set apart by "|".
QString Written(const CHtmlTag &tag)
{
    QStringList out;
    for (qsizetype i = 0; i < tag.values.size(); ++i) {
        // A value that is not there is left out, while an attribute with no value is there and
        // empty: hidden alone is written as "hidden=".
        if (tag.values[i])
            out += kWanted[static_cast<std::size_t>(i)].toString() + u'=' + tag.values[i]->toString();
    }
    return out.join(u'|');
}

} // namespace

class TestHtmlTokenizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsMarkup_data();
    void findsMarkup();
    void readsTags_data();
    void readsTags();
    void findsTheEndOfRawText_data();
    void findsTheEndOfRawText();
};

void TestHtmlTokenizer::findsMarkup_data()
{
    QTest::addColumn<QString>("html");
    // The index of the angle bracket that opens the markup, or -1 if there is none.
    QTest::addColumn<qsizetype>("at");

    QTest::newRow("a tag") << u"ab<b>"_s << qsizetype(2);
    // The bracket at 2 has a space after it and the one at 6 a digit, so both are text; the end
    // tag at 9 is the first markup.
    QTest::newRow("a < that is text, then an end tag") << u"1 < 2 <3 </b>"_s << qsizetype(9);
    QTest::newRow("comment, declaration, processing instruction")
        << u"< <!-- x -->"_s << qsizetype(2);
    // The first bracket is followed by another one and is text; the second, with its question
    // mark, is markup.
    QTest::newRow("\"<?\"") << u"<<?xml?>"_s << qsizetype(1);
    QTest::newRow("\"</\" at the end is text") << u"a </"_s << qsizetype(-1);
    QTest::newRow("\"<\" at the end is text") << u"a <"_s << qsizetype(-1);
    QTest::newRow("a non-ASCII letter is not a tag's") << u"<\u00e9>"_s << qsizetype(-1);
}

void TestHtmlTokenizer::findsMarkup()
{
    QFETCH(QString, html);
    QFETCH(qsizetype, at);
    QCOMPARE(FindHtmlMarkup(html, 0), at);
}

void TestHtmlTokenizer::readsTags_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("closing");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<qsizetype>("end");

    QTest::newRow("a start tag, its name lower case") << u"<IMG>x"_s << u"img"_s << false << true << QString()
                                                      << qsizetype(5);
    QTest::newRow("an end tag") << u"</Div >x"_s << u"div"_s << true << true << QString() << qsizetype(7);
    // The second quote ends the alt, which keeps its trailing space. The quoted "hi" right after
    // it is read as another attribute's name, not asked for and so not listed. Values stay as
    // typed here, with references not yet decoded.
    QTest::newRow("values quoted, unquoted, empty; names in any case")
        << u"<a HREF='https://x.example/?a=1&b=2' alt=\"say \"\"hi\" hidden>"_s << u"a"_s << false << true
        << u"href=https://x.example/?a=1&b=2|alt=say |hidden="_s << qsizetype(59);
    // The tag has alt first, but the result follows the order asked for, so href comes first.
    QTest::newRow("unquoted up to white space or >, with = and quotes in it")
        << u"<img alt=a=b\"c href=x>"_s << u"img"_s << false << true << u"href=x|alt=a=b\"c"_s << qsizetype(22);
    QTest::newRow("the first of a name is kept") << u"<a href=one href=two>"_s << u"a"_s << false << true
                                                 << u"href=one"_s << qsizetype(21);
    QTest::newRow("white space around =") << u"<a href = \"x\">"_s << u"a"_s << false << true << u"href=x"_s
                                          << qsizetype(14);
    // The name read is "=href", which is not the href asked for, so no value is found.
    QTest::newRow("a first = belongs to the name") << u"<a =href=x>"_s << u"a"_s << false << true << QString()
                                                   << qsizetype(11);
    QTest::newRow("/ between attributes, a self-closing /") << u"<br/hidden/>"_s << u"br"_s << false << true
                                                            << u"hidden="_s << qsizetype(12);
    QTest::newRow("a NUL in a name") << u"<a\u0000b>"_s << u"a\ufffdb"_s << false << true << QString() << qsizetype(5);
    // The angle bracket is inside the quoted value and does not end the tag. The value read so far
    // is kept, complete is false, and the end is the length of the text, 12.
    QTest::newRow("a quote never closed runs to the end") << u"<a href=\"x>y"_s << u"a"_s << false << false
                                                          << u"href=x>y"_s << qsizetype(12);
    // The class was not asked for, so the list is empty; complete tells this tag from one that has
    // ended.
    QTest::newRow("a tag never ended") << u"<b class=x"_s << u"b"_s << false << false << QString() << qsizetype(10);
    // What is no tag: a comment, a declaration, a bogus comment, "</>".
    QTest::newRow("comment ends at -->") << u"<!-- a -- b -->x"_s << QString() << false << true << QString()
                                         << qsizetype(15);
    QTest::newRow("comment ends at --!>") << u"<!-- a --!>x"_s << QString() << false << true << QString()
                                          << qsizetype(11);
    QTest::newRow("<!--> and <!--->") << u"<!-->x"_s << QString() << false << true << QString() << qsizetype(5);
    QTest::newRow("<!---> ") << u"<!--->x"_s << QString() << false << true << QString() << qsizetype(6);
    QTest::newRow("-- > does not end a comment") << u"<!-- -- > -->x"_s << QString() << false << true << QString()
                                                 << qsizetype(13);
    // Unlike a tag cut off by the end of the text, a comment cut off there counts as complete.
    QTest::newRow("a comment never ended") << u"<!-- x"_s << QString() << false << true << QString() << qsizetype(6);
    QTest::newRow("a doctype") << u"<!DOCTYPE html>x"_s << QString() << false << true << QString() << qsizetype(15);
    QTest::newRow("a processing instruction") << u"<?xml version=\"1.0\"?>x"_s << QString() << false << true
                                              << QString() << qsizetype(21);
    // No name is read, but closing is still true, and the first angle bracket ends it.
    QTest::newRow("</ and a non-letter: a bogus comment") << u"</ x>y"_s << QString() << true << true << QString()
                                                          << qsizetype(5);
    QTest::newRow("</> is nothing") << u"</>x"_s << QString() << true << true << QString() << qsizetype(3);
}

void TestHtmlTokenizer::readsTags()
{
    QFETCH(QString, html);
    QFETCH(QString, name);
    QFETCH(bool, closing);
    QFETCH(bool, complete);
    QFETCH(QString, attributes);
    QFETCH(qsizetype, end);
    // The check stops at the first value that differs, so a wrong name hides what the later
    // comparisons would show.
    const CHtmlTag tag = ReadHtmlTag(html, 0, kWanted);
    QCOMPARE(tag.name, name);
    QCOMPARE(tag.closing, closing);
    QCOMPARE(tag.complete, complete);
    QCOMPARE(Written(tag), attributes);
    QCOMPARE(tag.end, end);
}

void TestHtmlTokenizer::findsTheEndOfRawText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("end");

    QTest::newRow("at its end tag, in any case") << u"a<b></STYLE>"_s << u"style"_s << qsizetype(4);
    // The s after "style" makes another name, so the first end tag is passed over. A slash ends
    // the name, so the one at 10 counts.
    QTest::newRow("not at a longer name") << u"a</styles></style/>"_s << u"style"_s << qsizetype(10);
    // No white space, slash or angle bracket follows the name, so this is no end tag, and the raw
    // text runs to the length of the text, 8.
    QTest::newRow("never ended") << u"a</style"_s << u"style"_s << qsizetype(8);
    // The end tag at 12 closes the inner script only. After --> at 21 the next one counts, at 4 +
    // 8 + 9 + 3 = 24.
    QTest::newRow("a script's <!-- <script> section ends only at -->")
        << u"<!--<script></script>--></script>"_s << u"script"_s << qsizetype(24);
    // With no script start tag inside the section, the end tag at 7 ends the script although -->
    // has not come yet.
    QTest::newRow("a script's <!-- section alone ends at </script>")
        << u"<!-- x </script> -->"_s << u"script"_s << qsizetype(7);
}

void TestHtmlTokenizer::findsTheEndOfRawText()
{
    QFETCH(QString, html);
    QFETCH(QString, name);
    QFETCH(qsizetype, end);
    // The name is given in lower case, while the end tag in the text may be in any case.
    QCOMPARE(HtmlRawTextEnd(html, 0, name), end);
}

QTEST_GUILESS_MAIN(TestHtmlTokenizer)
#include "tst_htmltokenizer.moc"
