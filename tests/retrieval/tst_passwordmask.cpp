// Passwords kept out of what a box or the status line quotes of a server:
// no run of 4 characters of one as the eye reads it, in any letter case,
// spelling or reading.

#include "retrieval/cpasswordmask.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the eye reads of text: its NFKD form, case-folded, without control
// characters, format characters (the invisible ones) and white space.
QString Seen(const QString &text)
{
    QString seen;
    for (const QChar c : text.normalized(QString::NormalizationForm_KD).toCaseFolded()) {
        if (!c.isSpace() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            seen += c;
    }
    return seen;
}

} // namespace

class TestPasswordMask : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void text_data();
    void text();
    void bytes_data();
    void bytes();
    void noRunLeft_data();
    void noRunLeft();
};

void TestPasswordMask::text_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QStringList secret{u"hunter2-Secret!"_s};
    QTest::newRow("whole echo") << secret << u"-ERR welcome back; last time you sent hunter2-Secret!"_s
                                << u"-ERR welcome back; last time you sent ********"_s;
    QTest::newRow("truncated echo, 10 of 15") << secret << u"-ERR bad password hunter2-Se\r\n"_s
                                              << u"-ERR bad password ********\r\n"_s;
    QTest::newRow("upper-cased echo") << secret << u"-ERR HUNTER2-SECRET! refused"_s << u"-ERR ******** refused"_s;
    QTest::newRow("mixed case, from the middle") << secret << u"+OK got R2-sEcR, ok"_s << u"+OK got ********, ok"_s;
    QTest::newRow("four characters anywhere") << secret << u"-ERR xx-Secxx"_s << u"-ERR xx********xx"_s;
    QTest::newRow("three characters are left") << secret << u"-ERR hun ret"_s << u"-ERR hun ret"_s;
    QTest::newRow("two echoes side by side, one mask")
        << secret << u"-ERR hunter2-Secret!hunter2-Secret! no"_s << u"-ERR ******** no"_s;
    QTest::newRow("overlapping pieces, one mask") << QStringList{u"abcdefgh"_s} << u"-ERR abcdefcdefgh."_s
                                                  << u"-ERR ********."_s;
    // White space is a gap the eye reads past: a mask begins and ends with
    // letters, and covers the spaces between them.
    QTest::newRow("later words of a password with spaces")
        << QStringList{u"correct horse battery staple"_s} << u"-ERR you typed battery staple"_s
        << u"-ERR you typed ********"_s;
    QTest::newRow("one word of a password with spaces")
        << QStringList{u"correct horse battery staple"_s} << u"-ERR horse?"_s << u"-ERR ********?"_s;
    QTest::newRow("short password, wherever whole") << QStringList{u"abc"_s} << u"-ERR abc ABC ab xabcx"_s
                                                    << u"-ERR ******** ******** ab x********x"_s;
    QTest::newRow("one character") << QStringList{u"q"_s} << u"-ERR Quiet"_s << u"-ERR ********uiet"_s;
    // A password the eye reads nothing of is still the password: it is
    // masked where it stands whole.
    QTest::newRow("a password of spaces, wherever whole")
        << QStringList{u"    "_s} << u"-ERR you sent '    ', not '  '"_s << u"-ERR you sent '********', not '  '"_s;
    QTest::newRow("a password of invisible characters")
        << QStringList{u"\u200B\u2060\u00AD"_s} << u"-ERR got x\u200B\u2060\u00ADy"_s << u"-ERR got x********y"_s;
    QTest::newRow("an earlier check's password and the field's")
        << QStringList{u"first-pass"_s, u"second-pass"_s} << u"-ERR last time first-pass, now second-pass"_s
        << u"-ERR last time ********, now ********"_s;
    QTest::newRow("no password") << QStringList{} << u"-ERR hunter2"_s << u"-ERR hunter2"_s;
    QTest::newRow("an empty password") << QStringList{QString()} << u"-ERR hunter2"_s << u"-ERR hunter2"_s;
    QTest::newRow("Latin-1 letters in upper case")
        << QStringList{u"pässwörd"_s} << u"-ERR PÄSSWÖRD"_s << u"-ERR ********"_s;
    QTest::newRow("UTF-8 read as Latin-1, in part")
        << QStringList{u"pässwörd"_s} << u"-ERR \u00ff sswÃ¶rd"_s << u"-ERR \u00ff ********"_s;
    QTest::newRow("beyond 16 bits, masked whole")
        << QStringList{u"Grüße€Ω😀"_s} << u"-ERR x€Ω😀y"_s << u"-ERR x********y"_s;
    // U+1FA00 and U+1F600 share their second half.
    QTest::newRow("a character beyond 16 bits is not split")
        << QStringList{u"\U0001F600abcd"_s} << u"-ERR \U0001FA00abc!"_s << u"-ERR ********!"_s;

    // Echoes that read as the password although no 4 of its characters
    // stand together: one character the eye does not see, or reads past,
    // after every 3.
    const struct {
        const char *name;
        QChar separator;
    } separators[] = {
        {"zero-width space", QChar(0x200B)}, {"word joiner", QChar(0x2060)}, {"soft hyphen", QChar(0x00AD)},
        {"NUL", QChar(0x0000)},              {"bare CR", QChar(u'\r')},       {"space", QChar(u' ')},
        {"blank braille pattern", QChar(0x2800)},
    };
    for (const auto &[name, separator] : separators) {
        QString spaced;
        for (qsizetype at = 0; at < secret[0].size(); at += 3)
            spaced += (at > 0 ? QString(separator) : QString()) + secret[0].mid(at, 3);
        QTest::addRow("a %s after every 3 characters", name) << secret << u"-ERR "_s + spaced + u" refused"_s
                                                            << u"-ERR ******** refused"_s;
    }
    // Drawn right to left, the override's contents read "hunter2-Secret!".
    QTest::newRow("backwards inside a right-to-left override")
        << secret << u"-ERR \u202E!terceS-2retnuh\u202C is wrong"_s << u"-ERR \u202E********\u202C is wrong"_s;
    QTest::newRow("backwards") << secret << u"-ERR terceS-2r"_s << u"-ERR ********"_s;
    // Drawn backwards, each letter keeps its accent: the letters go in the
    // other order, not the code points.
    QTest::newRow("accented, backwards inside a right-to-left override")
        << QStringList{u"Crème-brûlée"_s} << u"-ERR \u202Eeélûrb-emèrC\u202C"_s << u"-ERR \u202E********\u202C"_s;
    QTest::newRow("accented and decomposed, backwards")
        << QStringList{u"Crème-brûlée"_s} << u"-ERR ee\u0301lu\u0302rb-eme\u0300rC"_s << u"-ERR ********"_s;
    QTest::newRow("Hangul, backwards") << QStringList{u"비밀번호"_s} << u"-ERR \u202E호번밀비\u202C"_s
                                       << u"-ERR \u202E********\u202C"_s;
    const QString accented = u"Crème-brûlée"_s;
    QTest::newRow("decomposed accents (NFD)")
        << QStringList{accented} << u"-ERR "_s + accented.normalized(QString::NormalizationForm_D)
        << u"-ERR ********"_s;
    QTest::newRow("decomposed password, composed echo")
        << QStringList{accented.normalized(QString::NormalizationForm_D)} << u"-ERR got ÈME-BRÛ"_s
        << u"-ERR got ********"_s;
    // 60,000 marks on one letter make one grapheme cluster: normalised
    // whole, it would take seconds.
    QString marks;
    for (int i = 0; i < 60000; ++i)
        marks += QChar(i % 2 ? 0x0301 : 0x0316);
    QTest::newRow("a letter under 60,000 combining marks, then an echo")
        << secret << u"-ERR a"_s + marks + u" hunter2-Secret!"_s << u"-ERR a"_s + marks + u" ********"_s;
    // Composed, "e" and the accent after it would read as "é", hiding the
    // fourth character.
    QTest::newRow("an accent after the fourth character")
        << secret << u"-ERR was 2-Se\u0301 no"_s << u"-ERR was ******** no"_s;
    QString fullwidth;
    for (const QChar c : secret[0])
        fullwidth += QChar(char16_t(c.unicode() + 0xFEE0)); // U+FF01 to U+FF5E
    QTest::newRow("fullwidth letters") << secret << u"-ERR "_s + fullwidth << u"-ERR ********"_s;
}

void TestPasswordMask::text()
{
    QFETCH(QStringList, passwords);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(MaskPasswords(text, passwords), shown);
}

void TestPasswordMask::bytes_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");

    const QString umlauts = u"pässwörd"_s;
    QTest::newRow("UTF-8 echo in a reply read as Latin-1")
        << umlauts << QByteArray("-ERR \xff " + umlauts.toUtf8()) << u"-ERR \u00ff ********"_s;
    QTest::newRow("Latin-1 echo") << umlauts << QByteArray("-ERR " + umlauts.toLatin1()) << u"-ERR ********"_s;
    QTest::newRow("Latin-1 echo, upper case")
        << umlauts << QByteArray("-ERR " + u"PÄSSWÖRD"_s.toLatin1()) << u"-ERR ********"_s;
    QTest::newRow("UTF-8 echo, upper case, read as Latin-1")
        << umlauts << QByteArray("-ERR \xff " + u"PÄSSWÖRD"_s.toUtf8()) << u"-ERR \u00ff ********"_s;
    // The Latin-1 bytes of "Ã©tÃ©" are the UTF-8 of "été".
    QTest::newRow("Latin-1 echo read as UTF-8")
        << u"Ã©tÃ©"_s << QByteArray("-ERR " + u"été"_s.toUtf8()) << u"-ERR ********"_s;
    // Four characters of the password, "Ã©Ã©", read as two.
    QTest::newRow("Latin-1 echo read as UTF-8, in part")
        << u"abcdÃ©Ã©Ã©Ã©wxyz"_s << QByteArray("-ERR you sent " + u"éé"_s.toUtf8() + " and é")
        << u"-ERR you sent ******** and é"_s;
    QTest::newRow("controls and bidi controls show as spaces, the line break ends it")
        << u"none"_s
        << QByteArray("-ERR a\tb") + '\0' + "c\rd\x1b[2J" + u"e\u0085f\u202Eg\u2067h\u2028i\r\n"_s.toUtf8()
        << u"-ERR a b c d [2Je f g h i\r\n"_s;
    QTest::newRow("a bare LF ends it") << u"none"_s << QByteArray("-ERR a\rb\n") << u"-ERR a b\n"_s;
    QTest::newRow("a password of tabs, echoed as the reply shows it")
        << u"\t\t\t\t"_s << QByteArray("-ERR sent '\t\t\t\t'\r\n") << u"-ERR sent '********'\r\n"_s;
    QTest::newRow("an echo with a C1 control after every 3 characters")
        << u"hunter2-Secret!"_s << QByteArray("-ERR hun\x85" "ter\x85" "2-S\x85" "ecr\x85" "et!")
        << u"-ERR ********"_s;
    QTest::newRow("long reply, echo across the cut")
        << u"hunter2hunter2"_s << QByteArray("-ERR " + QByteArray(1012, 'x') + "hunter2hunter2")
        << u"-ERR "_s + QString(1012, u'x') + u"*******…"_s;
    QTest::newRow("long reply, cut keeps a character whole")
        << u"none"_s << QByteArray("-ERR " + QByteArray(1018, 'x') + u"😀😀"_s.toUtf8())
        << u"-ERR "_s + QString(1018, u'x') + u"…"_s;
}

void TestPasswordMask::bytes()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QCOMPARE(ShownServerReply(reply, {password}), shown);
}

// Whatever the text, no run of 4 characters of the password is left in it,
// in any letter case: texts made of the password's own pieces.
void TestPasswordMask::noRunLeft_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");

    QTest::newRow("repeated letters") << u"aaaaab"_s << u"aaab aaaaaaaaaaaaaaaa baaaa"_s;
    QTest::newRow("pieces glued") << u"abcdabce"_s << u"xabcdabcdabceabcex"_s;
    QTest::newRow("long text of pieces") << u"Zq7#x-pw"_s << QString(u"q7#x-Zq7x-pwZq"_s).repeated(5000);
    QTest::newRow("long text of pieces, unseen characters between")
        << u"Zq7#x-pw"_s << QString(u"q7\u200B#x-\u00ADZq7\u2060x-pw Zq\u202E"_s).repeated(5000);
}


void TestPasswordMask::noRunLeft()
{
    QFETCH(QString, password);
    QFETCH(QString, text);
    const QString shown = Seen(MaskPasswords(text, {password}));
    const QString folded = Seen(password);
    for (qsizetype at = 0; at + 4 <= folded.size(); ++at)
        QVERIFY2(!shown.contains(folded.sliced(at, 4)), qPrintable(folded.sliced(at, 4)));
}

QTEST_GUILESS_MAIN(TestPasswordMask)
#include "tst_passwordmask.moc"
