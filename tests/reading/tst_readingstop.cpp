// The readable text made only as far as it is wanted (CReadingStop): up to a
// bound, cut while it is made, and not at all past a newer request, for
// every converter that makes a large text (charsets, HTML, text/enriched,
// flowed text) and for the walk over many parts.
#include "reading/creadablemessage.h"
#include "reading/readingstop.h"
#include "message/cmessage.h"
#include "tests/reading/cmstestdata.h"

#include <QTest>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::shared_ptr<CMessage>)

namespace {

// A message of head and body, the body made of unit repeated to about bytes.
std::shared_ptr<CMessage> Message(const QByteArray &head, const QByteArray &unit, qsizetype bytes,
                                  const QByteArray &tail = {})
{
    QByteArray body;
    body.reserve(bytes + unit.size() + tail.size());
    while (body.size() < bytes)
        body += unit;
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes("From: a@example.org\r\nSubject: s\r\n" + head + "\r\n" + body + tail);
    return message;
}

// A multipart/mixed body of count parts, each a text/plain part of unit
// repeated to about bytes.
std::shared_ptr<CMessage> Multipart(const QByteArray &unit, qsizetype bytes, int count)
{
    QByteArray part = "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    while (part.size() < bytes)
        part += unit;
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += part;
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes("From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                             + body + "--b--\r\n");
    return message;
}

constexpr qsizetype kBound = 100000;
// What a converter may make past the bound before it looks again: a slice
// of its work (a buffer of iconv's output at most, 1 MiB).
constexpr qsizetype kSlack = qsizetype(1) << 20;

} // namespace

class TestReadingStop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stops_data()
    {
        QTest::addColumn<std::shared_ptr<CMessage>>("message");
        constexpr qsizetype size = 8 * 1000 * 1000;
        QTest::newRow("plain text as it travels")
            << Message("Content-Type: text/plain; charset=us-ascii\r\n", "A line of a long plain body.\r\n", size);
        QTest::newRow("plain text with no line break")
            << Message({}, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", size);
        QTest::newRow("windows-1251, through iconv") << Message("Content-Type: text/plain; charset=windows-1251\r\n",
                                                                "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0\r\n", size);
        QTest::newRow("ISO-2022-JP, by the program's own decoder") << Message(
            "Content-Type: text/plain; charset=iso-2022-jp\r\n", "\x1b$B$3$s$K$A$O!\"-j%5%s\x1b(B ok\r\n", size);
        QTest::newRow("EUC-JP, by the program's own decoder")
            << Message("Content-Type: text/plain; charset=euc-jp\r\n",
                       "\xa4\xb3\xa4\xf3 \xad\xea \x8e\xb1 \x8f\xb0\xa1\r\n", size);
        QTest::newRow("HTML as it travels") << Message("Content-Type: text/html; charset=utf-8\r\n",
                                                       "<p>Some <b>bold</b> text &amp; more</p>\r\n", size);
        QTest::newRow("HTML: preformatted text with no tag")
            << Message("Content-Type: text/html; charset=utf-8\r\n",
                       "<pre>" + QByteArray("A line of preformatted text.\r\n").repeated(size / 30), 1);
        QTest::newRow("HTML: a paragraph with no tag and no line break") << Message(
            "Content-Type: text/html; charset=utf-8\r\n", "<p>" + QByteArray("words, ").repeated(size / 7), 1);
        QTest::newRow("plain text in base64") << Message(
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
            QByteArray("Gr\xc3\xbc\xc3\x9f"
                       "e, a line of plain text in base64.\r\n")
                .repeated(size / 40)
                .toBase64(),
            1);
        QTest::newRow("HTML in quoted-printable") << Message(
            "MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            "<p>Gr=C3=BC=C3=9Fe <i>aus</i> K=C3=B6ln</p>\r\n", size);
        QTest::newRow("format=flowed") << Message("Content-Type: text/plain; format=flowed\r\n",
                                                  "> Quoted words that flow \r\n> on.\r\nOwn words \r\nend.\r\n", size);
        QTest::newRow("text/enriched")
            << Message("Content-Type: text/enriched\r\n", "<bold>Some</bold> enriched\r\ntext <<here>\r\n\r\n", size);
        QTest::newRow("many text parts") << Multipart("a line of one part\r\n", 40000, 200);
        QTest::newRow("plain text among uuencoded blocks")
            << Message("Content-Type: text/plain\r\n", "A line.\r\nbegin 644 hi.txt\r\n#2&DA\r\n`\r\nend\r\n", size);
        const QByteArray attachment =
            "--b\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment\r\n\r\n"
            + QByteArray("a line of a text attachment\r\n").repeated(2000);
        QTest::newRow("text attachments") << Message(
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n", attachment, size, "--b--\r\n");
        QTest::newRow("text attachments in an alternative not shown")
            << Message("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n",
                       "--a\r\nContent-Type: text/plain\r\n\r\nThe text.\r\n--a\r\n"
                       "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                           + attachment.repeated(size / attachment.size()) + "--b--\r\n",
                       1, "--a--\r\n");
        QTest::newRow("an opaque-signed text")
            << Message("MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=signed-data\r\n"
                       "Content-Transfer-Encoding: base64\r\n",
                       CmsTestData::Signed("Content-Type: text/plain\r\n\r\n"
                                           + QByteArray("A line of a signed text.\r\n").repeated(size / 26))
                           .toBase64(QByteArray::Base64Encoding),
                       1);
    }

    // Made up to a bound: more than the bound when anything was left out,
    // the text as it begins when made whole, and no more than a slice past
    // the bound, so that what is left out is never made.
    void stops()
    {
        QFETCH(std::shared_ptr<CMessage>, message);
        const QString whole = CReadableMessage(*message).Body();
        QVERIFY(whole.size() > kBound + 2 * kSlack);
        const QString bounded = CReadableMessage(*message).Body(CReadingStop([] { return false; }, kBound));
        QVERIFY2(bounded.size() > kBound && bounded.size() <= kBound + kSlack,
                 qPrintable(QString::number(bounded.size())));
        QVERIFY(bounded.first(kBound) == whole.first(kBound));

        // Superseded: stopped at the first look, with at most a slice made.
        std::atomic<int> looks = 0;
        const QString dropped = CReadableMessage(*message).Body(CReadingStop(
            [&looks] {
                ++looks;
                return true;
            },
            CReadingStop::kNoBound));
        QVERIFY2(dropped.size() <= kSlack, qPrintable(QString::number(dropped.size())));
        QVERIFY(looks > 0);
    }

    // A superseded reading leaves its large buffers (a converted text's
    // source, content decoded whole, a signed entity or its DER) to whoever
    // asked for it, to free when it suits them; a reading that runs to its
    // end leaves nothing.
    void leavesWhenSuperseded_data()
    {
        QTest::addColumn<std::shared_ptr<CMessage>>("message");
        constexpr qsizetype size = 8 * 1000 * 1000;
        QTest::newRow("HTML") << Message("Content-Type: text/html; charset=utf-8\r\n",
                                         "<p>Some <b>bold</b> text</p>\r\n", size);
        QTest::newRow("format=flowed")
            << Message("Content-Type: text/plain; format=flowed\r\n", "Words that flow \r\non.\r\n", size);
        QTest::newRow("text/enriched") << Message("Content-Type: text/enriched\r\n", "<bold>Some</bold> text\r\n",
                                                  size);
        QTest::newRow("HTML in base64")
            << Message("MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n",
                       QByteArray("<p>Some <i>HTML</i> in base64.</p>\r\n").repeated(size / 36).toBase64(), 1);
        QTest::newRow("an opaque-signed text")
            << Message("MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=signed-data\r\n"
                       "Content-Transfer-Encoding: base64\r\n",
                       CmsTestData::Signed("Content-Type: text/plain\r\n\r\n"
                                           + QByteArray("A line of a signed text.\r\n").repeated(size / 26))
                           .toBase64(),
                       1);
    }

    void leavesWhenSuperseded()
    {
        QFETCH(std::shared_ptr<CMessage>, message);
        CReadingLeftovers leftovers;
        int looks = 0;
        (void)CReadableMessage(*message).Body(CReadingStop(
            [&looks] {
                ++looks;
                return false;
            },
            kBound, &leftovers));
        QVERIFY(leftovers.IsEmpty());
        // Superseded at the last look, when all of the work is done.
        const int last = looks;
        looks = 0;
        (void)CReadableMessage(*message).Body(
            CReadingStop([&looks, last] { return ++looks >= last; }, kBound, &leftovers));
        QVERIFY(!leftovers.IsEmpty());
    }

    // Made up to any bound, a text begins as the whole does: a character of
    // several bytes at the bound is made whole or not at all.
    void cutAtAnyBound_data()
    {
        QTest::addColumn<std::shared_ptr<CMessage>>("message");
        const QByteArray utf8 = "Content-Type: text/plain; charset=utf-8\r\n";
        QTest::newRow("one line of characters of two to four bytes")
            << Message(utf8, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "ab", 40);
        QTest::newRow("lines of three-byte characters")
            << Message(utf8, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\r\n", 40);
        QTest::newRow("text parts one after another") << Multipart("\xe2\x82\xac\xc3\xa9", 60, 3);
        const QByteArray base64 =
            "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n";
        QTest::newRow("base64: lines of characters of two to four bytes, one with no line break")
            << Message(base64,
                       QByteArray("\xc3\xa9\xe2\x82\xac\r\nab\xf0\x9f\x98\x80\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
                                  "ab")
                           .toBase64(),
                       1);
        QTest::newRow("base64: a line that is not UTF-8, a NUL")
            << Message(base64, QByteArray("caf\xe9 \x80\r\nx\0y\r\n").toBase64(), 1);
        QTest::newRow("quoted-printable: a uuencoded block among the lines")
            << Message("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n",
                       "A line, =E2=82=AC.\r\nbegin 644 hi.txt\r\n#2&DA\r\n`\r\nend\r\nAfter it, =C3=A9.\r\n", 1);
    }
    void cutAtAnyBound()
    {
        QFETCH(std::shared_ptr<CMessage>, message);
        const QString whole = CReadableMessage(*message).Body();
        for (qsizetype bound = 0; bound <= whole.size(); ++bound) {
            const QString cut = CReadableMessage(*message).Body(CReadingStop({}, bound));
            QVERIFY2(cut.first(std::min(cut.size(), bound)) == whole.first(std::min(cut.size(), bound)),
                     qPrintable(u"bound %1: %2"_s.arg(bound).arg(cut)));
            QVERIFY(cut.size() > bound || cut == whole);
        }
    }

    // A text of at most the bound is made whole; the bound is a count of
    // characters of the whole text, spread over its parts.
    void wholeUpToTheBound()
    {
        const std::shared_ptr<CMessage> message = Multipart("x\r\n", 3000, 4);
        const QString whole = CReadableMessage(*message).Body();
        QCOMPARE(CReadableMessage(*message).Body(CReadingStop({}, whole.size())), whole);
        const QString cut = CReadableMessage(*message).Body(CReadingStop({}, whole.size() / 2));
        QVERIFY(cut.size() > whole.size() / 2 && cut.size() < whole.size());
        QVERIFY(whole.startsWith(cut));
    }
};

QTEST_GUILESS_MAIN(TestReadingStop)
#include "tst_readingstop.moc"
