// Passwords kept out of what a box or the status line quotes of a server:
// no run of 4 characters of one, in any letter case, spelling or reading.

#include "retrieval/cpasswordmask.h"

#include <QTest>

using namespace Qt::StringLiterals;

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
    QTest::newRow("later words of a password with spaces")
        << QStringList{u"correct horse battery staple"_s} << u"-ERR you typed battery staple"_s
        << u"-ERR you typed********"_s; // the space is the password's too
    QTest::newRow("one word of a password with spaces")
        << QStringList{u"correct horse battery staple"_s} << u"-ERR horse?"_s << u"-ERR********?"_s;
    QTest::newRow("short password, wherever whole") << QStringList{u"abc"_s} << u"-ERR abc ABC ab xabcx"_s
                                                    << u"-ERR ******** ******** ab x********x"_s;
    QTest::newRow("one character") << QStringList{u"q"_s} << u"-ERR Quiet"_s << u"-ERR ********uiet"_s;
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
    // U+1F200 and U+1F600 share their second half.
    QTest::newRow("a character beyond 16 bits is not split")
        << QStringList{u"\U0001F600abcd"_s} << u"-ERR \U0001F200abc!"_s << u"-ERR ********!"_s;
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
}

void TestPasswordMask::noRunLeft()
{
    QFETCH(QString, password);
    QFETCH(QString, text);
    const QString shown = MaskPasswords(text, {password}).toCaseFolded();
    const QString folded = password.toCaseFolded();
    for (qsizetype at = 0; at + 4 <= folded.size(); ++at)
        QVERIFY2(!shown.contains(folded.sliced(at, 4)), qPrintable(folded.sliced(at, 4)));
}

QTEST_GUILESS_MAIN(TestPasswordMask)
#include "tst_passwordmask.moc"
