/*
 * Checks how a link's target is shown to the reader of a message. ShownLinkTarget() turns an href
 * into the text to display, without characters that would hide or reorder parts of it.
 * IsLinkTargetShown() takes a target and the link's label and tells whether the target is worth
 * showing as well.
 */
#include "reading/htmllinks.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestHtmlLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTargets_data();
    void showsTargets();
    void decidesWhetherTheTargetIsShown_data();
    void decidesWhetherTheTargetIsShown();
};

void TestHtmlLinks::showsTargets_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("shown");

    QTest::newRow("as it is") << u"https://x.example/a?b=1&c=2"_s << u"https://x.example/a?b=1&c=2"_s;
    // U+202E would display the letters after it from right to left, so that the end of this target
    // would read as another address. Without it they show in the order they are stored.
    QTest::newRow("bidi controls and marks removed")
        << u"https://bank.example/\u202e\u2066moc.elpmaxe//:sptth\u200f\u061c"_s
        << u"https://bank.example/moc.elpmaxe//:sptth"_s;
    // Nothing takes the place of a removed character, so the letters close up to "abcdefgh".
    QTest::newRow("controls, line breaks, separators, zero-width characters removed")
        << u"https://x.example/a\nb\rc\td\u0085e\u2028f\u200bg\ufeffh\u007f"_s << u"https://x.example/abcdefgh"_s;
    // Escaped inner white space keeps the second address from looking like one of its own. U+00A0
    // is C2 A0 in UTF-8, hence %C2%A0.
    QTest::newRow("white space at the ends trimmed, inside escaped as UTF-8")
        << u"  https://a.example/ (https://b.example/)\u00a0x\u3000 "_s
        << u"https://a.example/%20(https://b.example/)%C2%A0x"_s;
    // Both are surrogate pairs in a QString, so the category has to be looked up by code point,
    // not by QChar.
    QTest::newRow("characters past U+FFFF kept, a format one among them removed")
        << u"https://x.example/\U0001f600\U000e0001"_s << u"https://x.example/\U0001f600"_s;
}

void TestHtmlLinks::showsTargets()
{
    QFETCH(QString, href);
    QFETCH(QString, shown);
    QCOMPARE(ShownLinkTarget(href), shown);
}

void TestHtmlLinks::decidesWhetherTheTargetIsShown_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("shown");

    QTest::newRow("a label of its own") << u"https://x.example/"_s << u"Shop"_s << true;
    QTest::newRow("no label") << u"https://x.example/"_s << QString() << true;
    // Showing the target would only repeat the label.
    QTest::newRow("the label is the target") << u"https://x.example/"_s << u"https://x.example/"_s << false;
    QTest::newRow("no target") << QString() << u"Shop"_s << false;
    QTest::newRow("inside the page") << u"#top"_s << u"Top"_s << false;
    QTest::newRow("a script") << u"JavaScript:go()"_s << u"Go"_s << false;
    // Unicode case folding turns U+017F into "s", so the scheme has to be compared by ASCII case
    // only.
    QTest::newRow("no script: a long s is not an s") << u"java\u017fcript:go()"_s << u"Go"_s << true;
    // The label is compared with what follows the scheme, and the scheme matches in any case.
    QTest::newRow("mailto: the label is the address") << u"MAILTO:ann@example.org"_s << u"ann@example.org"_s
                                                      << false;
    QTest::newRow("mailto: a name as the label") << u"mailto:ann@example.org"_s << u"Ann"_s << true;
}

void TestHtmlLinks::decidesWhetherTheTargetIsShown()
{
    QFETCH(QString, target);
    QFETCH(QString, label);
    QFETCH(bool, shown);
    QCOMPARE(IsLinkTargetShown(target, label), shown);
}

QTEST_GUILESS_MAIN(TestHtmlLinks)
#include "tst_htmllinks.moc"
