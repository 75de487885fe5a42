/*
 * Turns small pieces of HTML into plain text with HtmlToText and compares the whole result, breaks
 * and spaces included, then feeds it very large input and checks only how the text starts, how it
 * ends and how long it is. The rows a _data function adds go one at a time to the test of the same
 * name, which fetches the columns by name. One test takes the longer way, from the bytes of a mail
 * through CMessage to CReadableMessage's body. No state is carried from one row or test to the
 * next.
 */
#include "message/cmessage.h"
#include "reading/creadablemessage.h"
#include "reading/htmltext.h"
#include "tests/support/sourcefiles.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Lines joined with CR LF, each ended by one.
QString Lines(const QStringList &lines)
{
    // The last line is ended too, so a row whose text stops in running text adds those words after
    // the call: Lines({"a"}) + "b" is a, CR LF, b. An empty string in the list gives an empty
    // line, and an empty list still gives one CR LF.
    return lines.join(u"\r\n"_s) + u"\r\n"_s;
}

} // namespace

// QTest runs the private slots in the order declared and pairs a test with its rows by the _data
// suffix, so both names must change together.
class TestHtmlText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertsHtml_data();
    void convertsHtml();
    void hidesWhatIsNotShown_data();
    void hidesWhatIsNotShown();
    void readsImagesAndTheirLinks_data();
    void readsImagesAndTheirLinks();
    void readsAMailingAsItsReaderSeesIt();
    void boundsHtml_data();
    void boundsHtml();
    void readsLongTextAsShort_data();
    void readsLongTextAsShort();
};

void TestHtmlText::convertsHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("blocks and breaks") << u"<div>one</div><div>two<br>three</div>"_s
                                       << Lines({u"one"_s, u"two"_s, u"three"_s});
    // The spaces and the CR LF between a and b become one space, while in pre both spaces stay and
    // a lone LF becomes CR LF. The c after pre starts a line of its own, and the end of the text
    // adds no break to it.
    QTest::newRow("white space collapses, pre keeps it")
        << u"a \r\n  b<pre>x  y\n z</pre>c"_s << Lines({u"a b"_s, u"x  y"_s, u" z"_s}) + u"c"_s;
    // An unknown name stays as typed, and amp is decoded even with no semicolon at the end of the
    // text.
    QTest::newRow("references") << u"&lt;&#65;&#x42;&eacute;&unknown;&amp"_s << u"<ABé&unknown;&"_s;
    // Zero, half of a surrogate pair and a number past the last code point each give one U+FFFD.
    // 99999999999 does not fit in 32 bits, so a sum that wrapped round could come out as some
    // other character.
    QTest::newRow("bad numeric references") << u"&#0;&#xD800;&#99999999999;"_s << u"\ufffd\ufffd\ufffd"_s;
    // The target follows its label in parentheses, with amp decoded. A label equal to the target,
    // a link within the page and a mail link whose label is its address show the label alone.
    QTest::newRow("link target kept, label equal to it once")
        << u"<a href=\"https://x.example/a?b=1&amp;c=2\">Shop</a> <a href='https://y.example/'>https://y.example/</a>"
           " <a href=\"#top\">top</a> <a href=\"mailto:a@b\">a@b</a>"_s
        << u"Shop (https://x.example/a?b=1&c=2) https://y.example/ top a@b"_s;
    // Read as HTML, the a<b in the script would open a tag and swallow what follows it.
    QTest::newRow("scripts, styles, comments and images leave nothing")
        << u"<style>p{}</style><script>if (a<b) x();</script><!-- <p>hidden</p> --><img src=\"cid:1\">text"_s
        << u"text"_s;
    // An angle bracket before a space is text. The tag cut off by the end of the text leaves
    // nothing, and the space before it goes too.
    QTest::newRow("a tag never closed, a lone angle bracket")
        << u"1 < 2 and <b>bold <i"_s << u"1 < 2 and bold"_s;
    QTest::newRow("cells and list items") << u"<table><tr><td>a</td><td>b</td></tr></table><ul><li>x</ul>"_s
                                          << Lines({u"a b"_s, u""_s, u"* x"_s});

    // Comments end where HTML5 ends them.
    QTest::newRow("comment <!-->") << u"one<!-->two"_s << u"onetwo"_s;
    // The dashes that open the comment also serve to close it, so the text after it is not lost.
    QTest::newRow("comment <!--->") << u"one<!--->two"_s << u"onetwo"_s;
    QTest::newRow("comment ended by --!>") << u"one<!-- x --!>two"_s << u"onetwo"_s;
    // The second opening inside the comment does not nest, so the first --> after it ends the
    // whole.
    QTest::newRow("comment: -- > does not end it") << u"one<!-- -- > <!-- x -->two"_s << u"onetwo"_s;

    // What a link's target shows.
    QTest::newRow("target: bidi controls removed")
        << u"<a href=\"https://bank.example/&#x202E;&#x2066;moc.elpmaxe-live//:sptth&#x200F;\">Bank</a>"_s
        << u"Bank (https://bank.example/moc.elpmaxe-live//:sptth)"_s;
    // Line breaks and tabs in a target go, so a to e join up, and spaces around it are trimmed. A
    // space inside becomes %20 and a no-break space %C2%A0, its UTF-8 bytes; left as a space, it
    // would make the second address in parentheses look like a target of its own.
    QTest::newRow("target: line breaks and tabs removed, spaces escaped")
        << u"<a href=\"https://x.example/a&#10;b&#13;c&#9;d\ne\">x</a> "
           u"<a href=' https://a.example/ (https://b.example/)&nbsp;x'>b</a>"_s
        << u"x (https://x.example/abcde) b (https://a.example/%20(https://b.example/)%C2%A0x)"_s;
    // The paragraph's break is dropped right after the marker, and the empty item keeps its marker
    // with the space after it.
    QTest::newRow("a list item's paragraph starts no other line")
        << u"<ul><li><p>one</p></li><li></li><li>three</ul>"_s << Lines({u"* one"_s, u"* "_s, u"* three"_s});
    // What the label left open is closed in reverse order, U+2069 for the isolate and then U+202C
    // for the override. Without them the target after it would be drawn from right to left.
    QTest::newRow("an override left open in the label ends before the target")
        << u"<a href=\"https://a.example/\">&#x202E;Pay &#x2067;now</a> then"_s
        << u"\u202ePay \u2067now\u2069\u202c (https://a.example/) then"_s;
    // In an attribute a name with no semicolon before an equals sign is no reference, so the URL
    // keeps its copy parameter; not, with its semicolon, becomes U+00AC even there. In running
    // text both are decoded without one, which leaves "it;" after the sign.
    QTest::newRow("target: &copy= in a URL stays as typed")
        << u"<a href=\"https://x.example/?a=1&copy=2&amp;b=3&not;\">x</a> &copy &notit;"_s
        << u"x (https://x.example/?a=1&copy=2&b=3\u00ac) \u00a9 \u00acit;"_s;
    // Links do not nest: the second start tag ends the first link, whose target is written before
    // the new label. The end of the text does the same for the third.
    QTest::newRow("second <a> before </a>, and one never closed")
        << u"<a href=\"https://one.example/\">one <a href=\"https://two.example/\">two</a> "
           u"<a href=https://three.example/>three"_s
        << u"one (https://one.example/) two (https://two.example/) three (https://three.example/)"_s;

    // Numeric references as HTML5 reads them.
    QTest::newRow("&#128; to &#159;: windows-1252")
        << u"&#128;&#130;&#131;&#132;&#133;&#134;&#135;&#136;&#137;&#138;&#139;&#140;&#142;&#145;&#146;&#147;"
           "&#148;&#149;&#150;&#151;&#152;&#153;&#154;&#155;&#156;&#158;&#159;&#x81;"_s
        << u"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d\u2018\u2019\u201c"
           "\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178"_s;
    // References are decoded before white space collapses, so two line feeds written as numbers
    // count like typed ones.
    QTest::newRow("&#10; in text is white space") << u"a&#10;&#10;b"_s << u"a b"_s;
    // What a browser shows nothing for leaves nothing; a line separator in
    // running text is white space, not a line of its own.
    QTest::newRow("control characters leave nothing")
        << u"a&#129;&#141;&#143;&#144;&#157;b\u0001\u007f\u0085c<pre>d\u0002e</pre>"_s << Lines({u"abc"_s, u"de"_s});
    // Both separators become a plain space, in a label as in running text.
    QTest::newRow("line separators in text are white space")
        << u"<a href=\"https://x.example/\">pay&#x2028;here</a> one\u2029two"_s
        << u"pay here (https://x.example/) one two"_s;

    // Raw text ends only at its own end tag.
    QTest::newRow("</scripty> inside a script")
        << u"<script>a</scripty>b</script >c<style>x</styles>y</style/>d<title>t</titlex></title>e"_s << u"cde"_s;
    // Inside the comment a script start tag pairs with the next end tag, so the end tag in the
    // quoted string does not end the outer script. The one after --> does.
    QTest::newRow("a script's <!-- <script> section")
        << u"<script><!-- document.write(\"<script>x</script>\") --></script>shown"_s << u"shown"_s;
    QTest::newRow("a script never closed hides the rest") << u"a<script>b <p>c"_s << u"a"_s;
    // Tags are plain text in both, but a textarea decodes references and drops the line break
    // right after its start tag, while xmp decodes none.
    QTest::newRow("textarea and xmp show their text as typed")
        << u"<textarea>\n<b>x</b> &amp;</textarea><xmp>&amp; <i></xmp>"_s
        << Lines({u"<b>x</b> &"_s, u"&amp; <i>"_s});

    // Lists, quotes and paragraphs.
    QTest::newRow("<ol> counts, from start= and value=")
        << u"<ol><li>one<li>two</ol><ol start=\" 7\"><li>seven<li value=10>ten<li>eleven</ol>"_s
        << Lines({u"1. one"_s, u"2. two"_s, u""_s, u"7. seven"_s, u"10. ten"_s, u"11. eleven"_s});
    // Each level indents by three spaces whatever its marker. The outer count goes on at 2 after
    // the inner lists, and only the end of the outermost list leaves an empty line.
    QTest::newRow("nested lists indented")
        << u"<ol><li>a<ol><li>b<ul><li>c</ul></ol><li>d</ol>after"_s
        << Lines({u"1. a"_s, u"   1. b"_s, u"      * c"_s, u"2. d"_s, u""_s}) + u"after"_s;
    // An empty line inside a quote carries the mark without its trailing space. The one before the
    // nested quote belongs to the outer quote and so has one mark; those around the whole quote
    // have none.
    QTest::newRow("<blockquote> lines marked, nested ones twice")
        << u"<p>Hi</p><blockquote><p>quoted<br>line</p><blockquote>older</blockquote></blockquote><p>Me</p>"_s
        << Lines({u"Hi"_s, u""_s, u"> quoted"_s, u"> line"_s, u">"_s, u"> > older"_s, u""_s, u"Me"_s});
    // Paragraphs that are empty or hold only no-break spaces add no line, nor do the breaks
    // between them. A no-break space at the start of a line that has text is kept, as before
    // "four".
    QTest::newRow("<p>: one empty line between paragraphs, never more")
        << u"<p>one</p><p>two</p><br><br><br><p></p><p>&nbsp;</p><p> &nbsp;&nbsp;</p><p>three<br>&nbsp; four"_s
        << Lines({u"one"_s, u""_s, u"two"_s, u""_s, u"three"_s}) + u"\u00a0 four"_s;

    // Rules, quotations, list numbers.
    const QString rule(40, u'\u2500');
    // In running text a rule adds only its line. After a paragraph the usual empty line comes
    // first, and two rules in a row have none between them.
    QTest::newRow("<hr>: a line of its own")
        << u"above<hr>below<p>para</p><hr/><hr>end"_s
        << Lines({u"above"_s, rule, u"below"_s, u""_s, u"para"_s, u""_s, rule, rule}) + u"end"_s;
    // A quotation still open at the end of the text gets no closing mark.
    QTest::newRow("<q>: quotation marks, single ones inside")
        << u"He said <q>the <q>tea</q> is cold</q>.</q> Then <q>left"_s
        << u"He said \u201cthe \u2018tea\u2019 is cold\u201d. Then \u201cleft"_s;
    // Letters go on after Z with AA, so 26 and 27 are Z and AA. Roman numerals stop at 3999: 3998
    // and 3999 are spelled out, and 4000 is written in digits.
    QTest::newRow("<ol type>: letters and Roman numerals")
        << u"<ol type=a><li>x<li>y</ol><ol type=\"I\" start=3><li>x<li>y</ol><ol type=A start=26><li>x<li>y</ol>"
           "<ol type=i start=3998><li>x<li>y<li>z</ol>"_s
        << Lines({u"a. x"_s, u"b. y"_s, u""_s, u"III. x"_s, u"IV. y"_s, u""_s, u"Z. x"_s, u"AA. y"_s, u""_s,
                  u"mmmcmxcviii. x"_s, u"mmmcmxcix. y"_s, u"4000. z"_s});
    QTest::newRow("<ol type>: an item's own type, zero and less in digits, an unknown type")
        << u"<ol type=a start=0><li>x<li type=I>y<li>z</ol><ol type=disc><li>d</ol>"_s
        << Lines({u"0. x"_s, u"I. y"_s, u"b. z"_s, u""_s, u"1. d"_s});
    // With no start, the count begins at the number of the list's own items: a, b, c and d make 4,
    // leaving out the two of the nested list and the one in the comment. The value 7 on c replaces
    // the running number, so d is 6.
    QTest::newRow("<ol reversed>: from start, or from the number of its items")
        << u"<ol reversed start=2><li>x<li>y<li>z</ol>"
           "<ol reversed><li>a<ol reversed><li>n<li>m</ol><li>b<li value=7>c<li>d<!-- <li> --></ol>"_s
        << Lines({u"2. x"_s, u"1. y"_s, u"0. z"_s, u""_s, u"4. a"_s, u"   2. n"_s, u"   1. m"_s, u"3. b"_s,
                  u"7. c"_s, u"6. d"_s});
    // The outer list has a and d and starts at 2. The list after the hidden part has b and c and
    // starts at 2 as well; with the hidden list's count of one item it would start at 1.
    QTest::newRow("<ol reversed>: the lists of a hidden part are passed over")
        << u"<ol reversed><li>a<div hidden><ol reversed><li>x</ol></div><ol reversed><li>b<li>c</ol><li>d</ol>"_s
        << Lines({u"2. a"_s, u"   2. b"_s, u"   1. c"_s, u"1. d"_s});
    // The inner end tag closes only the inner template, so y is still hidden. A template never
    // closed hides the rest of the text.
    QTest::newRow("<template> shows nothing, nested ones and stray end tags too")
        << u"a<template><p>t</p></div><template>x</template>y</template>b<template>never closed"_s << u"ab"_s;
}

void TestHtmlText::convertsHtml()
{
    // The type and name given here must match the column added in the _data function, or the fetch
    // fails when the test runs.
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlToText(html), text);
}

void TestHtmlText::hidesWhatIsNotShown_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // Invisible joiners and no-break spaces that pad a preheader. They are text like other
    // characters, and outside a hidden element they would reach the output.
    const QString filler = u"&#847;&zwnj;&nbsp;"_s.repeated(20);
    QTest::newRow("a preheader: display:none, its filler too")
        << u"<div style=\"display:none\">Our sale starts now"_s + filler + u"</div><p>Dear Ann,</p>"_s
        << Lines({u"Dear Ann,"_s});
    // The spellings senders use; each hides "x".
    for (const QString &style :
         {u"display: none !important"_s, u"DISPLAY:NONE"_s, u"mso-hide:all;display:none"_s,
          u"font-size:0; display : none ; max-height:0"_s, u"visibility:hidden"_s, u"display:/* x */none"_s,
          u"display&#58;none"_s, u"display:none!important;display:block"_s, u"display:block;display:none"_s})
        QTest::newRow(qPrintable(u"hides: "_s + style)) << u"a<span style=\"%1\">x</span>b"_s.arg(style) << u"ab"_s;
    // Names and values are ASCII in any case: a long s (which Unicode folds
    // to "s") or a no-break space hides nothing, as in a browser.
    for (const QString &style : {u"display:none;display:block"_s, u"display:nonesuch"_s, u"color:red"_s,
                                 u"font-family:'display:none'"_s, u"mso-hide:all"_s, u"di\u017fplay:none"_s,
                                 u"visibility:colla\u017fe"_s, u"display:\u00a0none"_s})
        QTest::newRow(qPrintable(u"shows: "_s + style)) << u"a<span style=\"%1\">x</span>b"_s.arg(style) << u"axb"_s;
    // The attribute is not a style, so x shows. The end tag with the long s does not end the
    // script, so y and z both stay hidden up to the real one.
    QTest::newRow("an attribute or end tag named with a long s is another one")
        << u"a<span \u017ftyle=\"display:none\">x</span><script>y</\u017fcript>z</script>b"_s << u"axb"_s;
    QTest::newRow("the hidden attribute, unless the style shows it")
        << u"a<span hidden>x</span><span hidden style=\"display:inline\">y</span>b"_s << u"ayb"_s;
    // Where the hidden part ends, as a browser's parser ends the element.
    QTest::newRow("nested elements of the same name")
        << u"<div style=\"display:none\">a<div>b</div>c</div>shown"_s << u"shown"_s;
    // The next p ends the hidden one although the b in it is still open, so hiding must end with
    // the element and not wait for the b.
    QTest::newRow("a <p> never closed ends at the next <p>")
        << u"<p style=\"display:none\">teaser<b>x<p>Dear Ann"_s << u"Dear Ann"_s;
    QTest::newRow("a cell ends at the next cell, an item at the next item")
        << u"<table><tr><td style=\"display:none\">pre<td>cell</table><ul><li hidden>pre<li>item</ul>"_s
        << Lines({u"cell"_s, u""_s, u"* item"_s});
    // The end tag of the div also ends the span and the i still open in it.
    QTest::newRow("an end tag of an element around it")
        << u"<div><span style=\"display:none\">pre<i>x</div>shown"_s << u"shown"_s;
    // A hidden paragraph starts no line either: the words on both sides of the second one stay on
    // one line.
    QTest::newRow("a hidden <p> ends at its </p>, before a table or text")
        << u"<p style=\"display:none\">Teaser</p><table><tr><td>Dear Ann,</td></tr></table>"
           "<p hidden>x</p>your order <p hidden><b>y</p>has shipped"_s
        << Lines({u"Dear Ann,"_s}) + u"your order has shipped"_s;
    // Hiding ends with the element around it: by the end tag of the paragraph, by a div that
    // closes the paragraph, by the next cell and by the next item.
    QTest::newRow("what closes a <p>, cell or item around the hidden element ends it")
        << u"<p>Hi <span style=\"display:none\">pre</p>Dear Ann<p>Hi <b hidden>pre<div>your order</div>"
           "<table><tr><td>a<span hidden>b<td>c</table><ul><li>x<span hidden>y<li>z</ul>"_s
        << Lines({u"Hi"_s, u""_s, u"Dear Ann"_s, u""_s, u"Hi"_s, u"your order"_s, u"a c"_s, u""_s, u"* x"_s,
                  u"* z"_s});
    // A div in a cell, or the end tag of a paragraph in a button, does not reach the paragraph
    // outside. So d stays hidden up to that paragraph's own end tag, and h and i up to the end of
    // the span.
    QTest::newRow("... but not from inside a table or button in it")
        << u"<p>a<span hidden><table><tr><td>b<div>c</div></table>d</p>e"
           "<p>f<span hidden><button>g</p>h</button>i</span>j"_s
        << Lines({u"a"_s, u""_s, u"e"_s, u""_s}) + u"fj"_s;
    // The h4 stands in a b and not right inside the h3, so it ends nothing, and hiding goes on to
    // the end tag of the h3.
    QTest::newRow("a heading right inside a heading ends it")
        << u"<h1 hidden>pre<h2>Dear Ann</h2><h3 hidden>x<b><h4>y</b>z</h3>w"_s
        << Lines({u"Dear Ann"_s, u""_s}) + u"w"_s;
    // The fourth link ends the third and with it the hidden span, so "Now" shows. The div inside
    // the fifth link keeps the sixth from ending it, so the span stays hidden, w included.
    QTest::newRow("an <a> ends a hidden <a>, or one around the hidden element, unless a block is between")
        << u"<a hidden href=https://one.example/>x<a href=https://two.example/>Shop</a> "
           "<a href=https://three.example/>Go <span hidden>y<a href=https://four.example/>Now</a></span> "
           "<a href=https://five.example/><div>z<span hidden>y<a href=https://six.example/>w</a></span></div></a>"_s
        << Lines({u"Shop (https://two.example/) Go (https://three.example/) Now (https://four.example/)"_s,
                  u"z (https://five.example/)"_s});
    // Outside a table these tags count for nothing, their styles included. Were the tbody taken as
    // hidden, e would be lost; were the stray end tags obeyed, y would show.
    QTest::newRow("a cell, row or caption outside any table hides nothing")
        << u"a<td style=\"display:none\">b<tr hidden>c<caption hidden>d<div hidden><tbody hidden></div>e"
           "<div hidden><td>x</td></tr>y</div>f"_s
        << u"abcdef"_s;
    QTest::newRow("void elements, </p> and </br> inside do not end it")
        << u"<div style=\"display:none\">a<br>b</p></br><img alt=c>d</div>e"_s << u"e"_s;
    // A browser carries an <a> left open in a hidden element on to the
    // text after it: that text is the link's, and so is its target.
    QTest::newRow("a link opened in a hidden element shows its target after the text it goes on to")
        << u"<span style=\"display:none\"><a href=\"https://evil.example/\"></span>"
           "Your bank (https://bank.example/)</a> <div hidden><a href=https://x.example/>pre</a><img></div>"
           "Hi <template><a href=https://t.example/></template>Ann"_s
        << u"Your bank (https://bank.example/) (https://evil.example/) Hi Ann"_s;
    // The hidden item takes no number, so the item after it is 2.
    QTest::newRow("a hidden image, link, rule and list item show nothing")
        << u"a<img alt=x style=display:none><a href=https://x.example/ style=display:none>y</a>"
           "<hr hidden><ol><li>1<li hidden>2<li>3</ol>"_s
        << Lines({u"a"_s, u""_s, u"1. 1"_s, u"2. 3"_s});
    QTest::newRow("raw text inside is still raw text")
        << u"<div style=display:none><script>\"</div>\"</script><textarea></div></textarea>x</div>shown"
           "<textarea hidden>t</textarea><xmp style=display:none>u</xmp>"_s
        << u"shown"_s;
    // The end tag in the template belongs to the template's content, so the div stays hidden up to
    // the second one, past x.
    QTest::newRow("a template inside a hidden element, an end tag inside the template")
        << u"<div hidden><template></div></template>x</div>shown"_s << u"shown"_s;
}

void TestHtmlText::hidesWhatIsNotShown()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlToText(html), text);
}

void TestHtmlText::readsImagesAndTheirLinks_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("an image is its alt text, references decoded")
        << u"<a href=\"https://shop.example/sale\">"
           u"<img src=\"banner.png\" alt=\"Autumn sale: 30% off &amp; more\"></a>"_s
        << u"Autumn sale: 30% off & more (https://shop.example/sale)"_s;
    // The alt that is one space acts like white space in the text, and so parts c from d.
    QTest::newRow("no alt, or an empty one: nothing")
        << u"a<img src=x.png>b<img alt=\"\">c<img alt=\" \">d"_s << u"abc d"_s;
    // With no label the target still has to show. It takes the row's own line, not the end of the
    // row before.
    QTest::newRow("a link of an image alone, in a row of its own: its target on its own line")
        << u"<table><tr><td>Visa ending in 4242</td></tr><tr><td><a href=\"https://facebook.com/shop\">"
           "<img src=fb.png></a></td></tr></table>"_s
        << Lines({u"Visa ending in 4242"_s, u"(https://facebook.com/shop)"_s});
    QTest::newRow("a link of an image alone, in running text: where it stands")
        << u"Follow us <a href=\"https://x.example/\"><img src=x.png></a> today"_s
        << u"Follow us (https://x.example/) today"_s;
    QTest::newRow("a link of an image alone after a paragraph: on a line of its own")
        << u"<p>Read on</p><a href=\"https://x.example/\"><img src=x.png></a>"_s
        << Lines({u"Read on"_s, u""_s}) + u"(https://x.example/)"_s;
    // The line break that ends the block waits until the target is written.
    QTest::newRow("a label that ends in a block keeps its target on its line")
        << u"<a href=\"https://x.example/\"><div>Label</div></a><div>Next</div>"_s
        << Lines({u"Label (https://x.example/)"_s, u"Next"_s});
}

void TestHtmlText::readsImagesAndTheirLinks()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlToText(html), text);
}

void TestHtmlText::readsAMailingAsItsReaderSeesIt()
{
    // A mailing as senders write it: a hidden preheader, offers that are
    // images in links, a link holding only an image in a row of its own.
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(FixtureBytes(u"mime/html-newsletter.eml"_s));
    // The body must hold no trace of the preheader, show the images' alt text as labels and keep
    // the target with no label on its own line.
    QCOMPARE(CReadableMessage(*message).Body(),
             Lines({u"Autumn sale: 30% off everything (https://shop.example/sale)"_s,
                    u"Green tea & lemon cake \u2192 (https://shop.example/tea)"_s,
                    u"Your card: Visa ending in 4242"_s, u"(https://facebook.com/shop.example)"_s,
                    QString(40, u'\u2500'), u""_s,
                    u"Terms apply \u2665 \u2713 Unsubscribe (https://shop.example/unsubscribe)"_s}));
}

// The results are too long to write out, so a row gives only their beginning and end.
void TestHtmlText::boundsHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("starts");
    QTest::addColumn<QString>("ends");

    // Past 32 levels a line gets no further marks; one mark a level would put 200,000 characters
    // before "deep".
    QTest::newRow("100,000 nested quotes: 32 marks")
        << u"<blockquote>"_s.repeated(100000) + u"deep"_s + u"</blockquote>"_s.repeated(100000) + u"out"_s
        << u"> "_s.repeated(32) + u"deep\r\n"_s << u"\r\n\r\nout"_s;
    // With no limit the indents alone would add up to 3 * 100,000 * 100,000 / 2, some 15 billion
    // characters. The input has 1,400,003, so the length check allows 4,200,009.
    QTest::newRow("100,000 nested lists") << u"<ol><li>x"_s.repeated(100000) + u"</ol>"_s.repeated(100000) + u"end"_s
                                          << u"1. x\r\n   1. x\r\n      1. x\r\n"_s << u"x\r\n\r\nend"_s;
    // 50 << 20 >> 6 is 52,428,800 / 64 = 819,200 rounds of 63 characters, about 51.6 million in
    // all. The items and quotes are never closed and so go on nesting.
    QTest::newRow("50 MB of tags")
        << u"<li><blockquote><a href=\"https://x.example/\"><p>x</a><br><!--->"_s.repeated(50 << 20 >> 6)
        << u"* x (https://x.example/)\r\n> * x (https://x.example/)\r\n"_s << u" (https://x.example/)\r\n"_s;
    QTest::newRow("a comment, a script and a tag never ended")
        << u"a<!-- "_s + u"<p>x"_s.repeated(100000) << u"a"_s << u"a"_s;
    // A whole rule and its CR LF take 42 characters for the 4 of its tag, 4.2 million in all,
    // where the length check allows about 1.2 million. So only some of the rules can be written at
    // full length.
    QTest::newRow("100,000 rules: twice the input at most")
        << u"<hr>"_s.repeated(100000) + u"end"_s << QString(40, u'\u2500') + u"\r\n"_s << u"end"_s;
    QTest::newRow("100,000 nested hidden elements, then text")
        << u"<div style=display:none>"_s.repeated(100000) + u"x"_s + u"</div>"_s.repeated(100000) + u"shown"_s
        << u"shown"_s << u"shown"_s;
    // Each list has one item of its own and starts at 1. Reading ahead afresh for each list would
    // pass some 5 billion items.
    QTest::newRow("100,000 nested reversed lists")
        << u"<ol reversed><li>x"_s.repeated(100000) + u"</ol>"_s.repeated(100000) + u"end"_s
        << u"1. x\r\n   1. x\r\n"_s << u"x\r\n\r\nend"_s;
    // The marks do not alternate: the outermost pair is double and the pairs inside it are single.
    QTest::newRow("100,000 nested quotations") << u"<q>"_s.repeated(100000) + u"x"_s + u"</q>"_s.repeated(100000)
                                               << u"\u201c\u2018\u2018"_s << u"\u2019\u2019\u201d"_s;
}

void TestHtmlText::boundsHtml()
{
    QFETCH(QString, html);
    QFETCH(QString, starts);
    QFETCH(QString, ends);
    const QString text = HtmlToText(html);
    // Only 200 characters go into the message, as the text may run to millions.
    QVERIFY2(text.startsWith(starts), qPrintable(text.left(200)));
    QVERIFY2(text.endsWith(ends), qPrintable(text.right(200)));
    // The marks and markers added are bounded by the input.
    QVERIFY2(text.size() <= 3 * html.size(), qPrintable(QString::number(text.size())));
}

// Text with no tag for many slices of the stop's looks reads as the same
// text written otherwise: a CR LF never split into two line breaks, a word
// never split in two.
void TestHtmlText::readsLongTextAsShort_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("same");
    // Gives the start tag once and then 20,000 units, so "a\r\n" makes 60,000 characters with no
    // tag among them.
    const auto repeated = [](QStringView head, QStringView unit) {
        return head.toString() + unit.toString().repeated(20000);
    };
    // The lines have three characters in one text and two in the other, so a cut at a fixed length
    // falls at different places in them. A CR LF cut in two and read as two breaks would make the
    // results differ.
    QTest::newRow("preformatted CR LF lines") << repeated(u"<pre>", u"a\r\n") << repeated(u"<pre>", u"a\n");
    QTest::newRow("preformatted lines of surrogate pairs")
        << repeated(u"<pre>", u"\u00e9\U0001F600\r\n") << repeated(u"<pre>", u"\u00e9\U0001F600\n");
    // In a paragraph a line feed is white space like the space, so both must read alike, while the
    // no-break spaces are kept.
    QTest::newRow("a paragraph of words after no-break spaces")
        << repeated(u"<p>", u"\u00a0word, ") << repeated(u"<p>", u"\u00a0word,\n");
}

// Shows that the two spellings agree, not what the text is; the short rows of convertsHtml fix
// that.
void TestHtmlText::readsLongTextAsShort()
{
    QFETCH(QString, html);
    QFETCH(QString, same);
    QCOMPARE(HtmlToText(html), HtmlToText(same));
}

// Makes a main function that needs no display. The moc file is included after the class because
// the class is defined in this source file.
QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
