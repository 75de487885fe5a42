// Reply framing (RFC 1939 section 3): each wire form is fed in pieces of
// several sizes, and must come out the same, at the piece that completes it.

#include "retrieval/cpop3replyreader.h"

#include "message/utf8tally.h"

#include <QTest>

using Result = CPop3ReplyReader::ReadResult;
Q_DECLARE_METATYPE(CPop3ReplyReader::ReadResult)

class TestPop3ReplyReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data();
    void framing();
    void everySplit_data();
    void everySplit();
    void expectedText_data();
    void expectedText();
    void clearDropsHalfAResponse();
};

namespace {

enum class Kind { StatusLine, MultiLine };

// One row of the framing table, before it is multiplied by the piece sizes. When result is not
// Complete, framing() returns before it looks at statusLine, text or rest, so those rows leave the
// three empty.
struct Form {
    const char *name;
    Kind kind;
    // Everything the server sends, including the bytes listed again in rest; the reply itself is
    // therefore the first wire.size() - rest.size() bytes.
    QByteArray wire;
    qsizetype maxMessageBytes; // 0: the real limit
    Result result;
    QByteArray statusLine;
    // The text after unstuffing. It is empty for a status line row, and also for a multi-line read
    // answered with -ERR, because such a reply ends with its status line and has no text after it.
    QByteArray text;
    // Must be empty or exactly one line, since framing() reads it back with a single
    // TakeStatusLine().
    QByteArray rest; // what stays for the next reply
};

} // namespace
Q_DECLARE_METATYPE(Kind)

void TestPop3ReplyReader::framing_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<qsizetype>("maxMessageBytes");
    QTest::addColumn<int>("pieceSize"); // 0: all at once
    QTest::addColumn<Result>("result");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rest");

    // Ten bytes past the line limit and without a line break, so the reader has to give up on
    // length alone, not on finding an end.
    const QByteArray longLine(CPop3ReplyReader::kMaxLineBytes + 10, 'A');
    // The message limit is held against the bytes as they come, without the status line and the
    // terminator. With a limit of 16, 14 letters and CR LF make 16 and pass, while 15 letters make
    // 17 and are refused. Stuffed dots count too: three lines of "..\r\n" are 12 bytes on the
    // wire, over a limit of 11, though the unstuffed text would be only 9. An announced size is
    // not held against the limit, so 2147483647 octets with a small message still completes.
    const QList<Form> forms{
        {"status line", Kind::StatusLine, "+OK ready\r\n", 0, Result::Complete, "+OK ready\r\n", {}, {}},
        {"LF-only status line", Kind::StatusLine, "+OK\n-ERR\r\n", 0, Result::Complete, "+OK\n", {}, "-ERR\r\n"},
        {"status line that never ends", Kind::StatusLine, longLine, 0, Result::LineTooLong, {}, {}, {}},
        {"status line not yet ended", Kind::StatusLine, "+OK rea", 0, Result::NeedMore, {}, {}, {}},
        {"message", Kind::MultiLine, "+OK 9 octets\r\nSubject: x\r\n\r\nbody\r\n.\r\n", 0, Result::Complete,
         "+OK 9 octets\r\n", "Subject: x\r\n\r\nbody\r\n", {}},
        {"empty message", Kind::MultiLine, "+OK 0 octets\r\n.\r\n", 0, Result::Complete, "+OK 0 octets\r\n", "", {}},
        {"a lone ..", Kind::MultiLine, "+OK\r\n..\r\n.\r\n", 0, Result::Complete, "+OK\r\n", ".\r\n", {}},
        {"...x", Kind::MultiLine, "+OK\r\n...x\r\n.\r\n", 0, Result::Complete, "+OK\r\n", "..x\r\n", {}},
        {"dots first and inside", Kind::MultiLine, "+OK\r\na.b\r\n.x\r\n..\r\ny\r\n.\r\n", 0, Result::Complete,
         "+OK\r\n", "a.b\r\nx\r\n.\r\ny\r\n", {}},
        {"bytes after the terminator", Kind::MultiLine, "+OK\r\nA\r\n.\r\n+OK next\r\n", 0, Result::Complete,
         "+OK\r\n", "A\r\n", "+OK next\r\n"},
        {"error reply", Kind::MultiLine, "-ERR no such message\r\n+OK\r\n", 0, Result::Complete,
         "-ERR no such message\r\n", "", "+OK\r\n"},
        {"LF-only status line", Kind::MultiLine, "+OK\nA\r\n.\r\n", 0, Result::Complete, "+OK\n", "A\r\n", {}},
        {"LF-only empty message", Kind::MultiLine, "+OK\n.\r\n", 0, Result::Complete, "+OK\n", "", {}},
        // A bare LF inside a line is text: it neither ends the response nor
        // begins a line.
        {"bare LF, then a dot line", Kind::MultiLine, "+OK\r\nA\n.\r\nB\r\n.\r\n", 0, Result::Complete, "+OK\r\n",
         "A\n.\r\nB\r\n", {}},
        {"bare LF, then two dots", Kind::MultiLine, "+OK\r\nA\n..\r\n..B\r\n.\r\n", 0, Result::Complete, "+OK\r\n",
         "A\n..\r\n.B\r\n", {}},
        {"LF-only lines never end", Kind::MultiLine, "+OK\nA\n.\n", 0, Result::NeedMore, {}, {}, {}},
        {"status line that never ends", Kind::MultiLine, "+" + longLine, 0, Result::LineTooLong, {}, {}, {}},
        {"over the message limit", Kind::MultiLine, "+OK\r\n" + QByteArray(40, 'x'), 16, Result::TooLarge, {}, {}, {}},
        {"at the message limit", Kind::MultiLine, "+OK\r\n" + QByteArray(14, 'x') + "\r\n.\r\n", 16,
         Result::Complete, "+OK\r\n", QByteArray(14, 'x') + "\r\n", {}},
        {"just over the message limit", Kind::MultiLine, "+OK\r\n" + QByteArray(15, 'x') + "\r\n.\r\n", 16,
         Result::TooLarge, {}, {}, {}},
        {"UTF-8 with stuffed dots", Kind::MultiLine, "+OK\r\n..\xC3\xA9\r\n.\xE2\x82\xAC\r\n.\r\n", 0,
         Result::Complete, "+OK\r\n", ".\xC3\xA9\r\n\xE2\x82\xAC\r\n", {}},
        {"Latin-1 after a stuffed dot", Kind::MultiLine, "+OK\r\n.\xE9t\xE9\r\n.\r\n", 0, Result::Complete,
         "+OK\r\n", "\xE9t\xE9\r\n", {}},
        {"a sequence cut short at the end", Kind::MultiLine, "+OK\r\nA\xE2\x82\r\n.\r\n", 0, Result::Complete,
         "+OK\r\n", "A\xE2\x82\r\n", {}},
        {"stuffed dots count against the limit", Kind::MultiLine, "+OK\r\n..\r\n..\r\n..\r\n.\r\n", 11,
         Result::TooLarge, {}, {}, {}},
        {"announced beyond the limit", Kind::MultiLine, "+OK 2147483647 octets\r\nA\r\n.\r\n", 1024,
         Result::Complete, "+OK 2147483647 octets\r\n", "A\r\n", {}},
    };
    for (const Form &form : forms) {
        // Pieces of one byte put a cut at every place in turn, and 0 gives the whole wire in one
        // Append(), where the reply and what follows it arrive together.
        for (const int piece : {1, 2, 3, 7, 0}) {
            const QByteArray size = piece > 0 ? QByteArray::number(piece) : QByteArray("whole");
            // The prefix keeps row names apart, because names such as "LF-only status line" are
            // used for both kinds.
            QTest::addRow("%s %s, pieces: %s", form.kind == Kind::StatusLine ? "line:" : "response:", form.name,
                          size.constData())
                << form.kind << form.wire << form.maxMessageBytes << piece << form.result << form.statusLine
                << form.text << form.rest;
        }
    }
}

// Feeds the wire until the reader answers something other than NeedMore, then checks what was
// taken, how many bytes it needed, and that the reader still holds exactly the bytes that belong
// to the next reply.
void TestPop3ReplyReader::framing()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, wire);
    QFETCH(qsizetype, maxMessageBytes);
    QFETCH(int, pieceSize);
    QFETCH(Result, result);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rest);

    CPop3ReplyReader reader;
    // Zero leaves the limit the reader was constructed with.
    if (maxMessageBytes > 0)
        reader.SetMaxMessageBytes(maxMessageBytes);
    // For a row sent all at once the piece is as long as the wire, so the loop below runs once.
    const qsizetype size = pieceSize > 0 ? pieceSize : wire.size();
    Result got = Result::NeedMore;
    QByteArray gotLine;
    // What the text held before is never part of the reply.
    QByteArray gotText = kind == Kind::MultiLine ? QByteArray("stale") : QByteArray();
    qsizetype fed = 0;
    // Stopping at the first answer that is not NeedMore leaves fed at the end of the piece that
    // decided it, which the check of the completion point relies on.
    while (fed < wire.size() && got == Result::NeedMore) {
        reader.Append(wire.mid(fed, size));
        // mid() shortens the last piece by itself; fed has to be capped as well, or sliced(fed)
        // further down would start beyond the end of the wire.
        fed = std::min(wire.size(), fed + size);
        got = kind == Kind::StatusLine ? reader.TakeStatusLine(gotLine) : reader.TakeMultiLine(gotLine, gotText);
    }
    QCOMPARE(got, result);
    // After a refusal or an unfinished reply there is no status line or text to compare.
    if (result != Result::Complete)
        return;
    QCOMPARE(gotLine, statusLine);
    QCOMPARE(gotText, text);
    // The reader gathers its facts about the text while pieces arrive; they must equal a tally
    // made over the finished text in one go, even where a UTF-8 sequence was split between pieces.
    if (kind == Kind::MultiLine)
        QCOMPARE(reader.LastTextFacts(), CUtf8Tally::Of(text));
    // Complete at the piece that holds the reply's last byte, not before.
    const qsizetype endsAt = wire.size() - rest.size();
    // For "+OK\n-ERR\r\n" the reply ends at 4. In pieces of 3, fed is 3 and then 6: 6 reaches the
    // end and 6 - 3 = 3 does not, so the second piece must be the one that completes it.
    QVERIFY2(fed >= endsAt && fed - size < endsAt, qPrintable(QString::number(fed)));

    // The bytes not fed yet are added, so that the reader now holds all of rest, whether part of
    // it had come with the last piece or not.
    reader.Append(wire.sliced(fed));
    QByteArray next;
    if (rest.isEmpty()) {
        QVERIFY(reader.IsEmpty());
    } else {
        QCOMPARE(reader.TakeStatusLine(next), Result::Complete);
        QCOMPARE(next, rest);
    }
}

// A response cut in two and in three at every place: the text is unstuffed
// as its pieces come, so a cut between CR LF and ".", between "." and CR
// LF, inside the terminator or inside a UTF-8 sequence must change
// nothing, and what follows the terminator in the same piece (the next
// reply of a pipelined batch) stays for it.
void TestPop3ReplyReader::everySplit_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("restText"); // null: the rest is a status line
    QTest::newRow("stuffed lines") << QByteArray("+OK\r\nA\r\n..\r\n..B\r\nC.\r\n.\r\n")
                                   << QByteArray("A\r\n.\r\n.B\r\nC.\r\n") << QByteArray() << QByteArray();
    QTest::newRow("a stuffed first line") << QByteArray("+OK 3 octets\r\n.x\r\n.\r\n") << QByteArray("x\r\n")
                                          << QByteArray() << QByteArray();
    QTest::newRow("empty message, then the next reply")
        << QByteArray("+OK\r\n.\r\n+OK 2 octets\r\n") << QByteArray() << QByteArray("+OK 2 octets\r\n") << QByteArray();
    // Here the next reply is itself a stuffed message, so the reader must start again at a status
    // line and then unstuff a first line, with nothing carried over from the response before.
    QTest::newRow("terminator, then the next message")
        << QByteArray("+OK\r\nA\r\n.\r\n+OK\r\n..B\r\n.\r\n") << QByteArray("A\r\n")
        << QByteArray("+OK\r\n..B\r\n.\r\n") << QByteArray(".B\r\n");
    // Only CR LF begins a new line. The dot after the bare LF stays in ".C", while the one before
    // D goes, since CR CR LF still ends in CR LF.
    QTest::newRow("CR and LF apart from their line")
        << QByteArray("+OK\r\nA\rB\n.C\r\r\n.D\r\n.\r\n") << QByteArray("A\rB\n.C\r\r\nD\r\n") << QByteArray()
        << QByteArray();
    QTest::newRow("multibyte characters at the cuts")
        << QByteArray("+OK\r\n\xF0\x9F\x93\xA8\r\n..\xC3\xA9\xE2\x82\xAC\r\n.\r\n")
        << QByteArray("\xF0\x9F\x93\xA8\r\n.\xC3\xA9\xE2\x82\xAC\r\n") << QByteArray() << QByteArray();
    // Bytes that are not valid UTF-8 must pass through unchanged: a lead byte alone before CR LF,
    // a continuation byte right after a stuffed dot, and a sequence that lacks its last byte.
    QTest::newRow("invalid UTF-8 at the cuts")
        << QByteArray("+OK\r\n\xC3\r\n.\xA9\xE2\x82\r\n.\r\n") << QByteArray("\xC3\r\n\xA9\xE2\x82\r\n") << QByteArray()
        << QByteArray();
}

// Uses a new reader for each pair of cuts, so a failure belongs to that pair alone, and where
// names it.
void TestPop3ReplyReader::everySplit()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, restText);
    const qsizetype replyEnd = wire.size() - rest.size();
    // Both cuts run from 0 to the size inclusive, so empty pieces and the uncut wire are covered
    // too. A wire of n bytes gives (n + 1)(n + 2) / 2 pairs: 253 for the 21 bytes of "a stuffed
    // first line".
    for (qsizetype first = 0; first <= wire.size(); ++first) {
        for (qsizetype second = first; second <= wire.size(); ++second) {
            const QList<QByteArray> pieces{wire.first(first), wire.sliced(first, second - first),
                                           wire.sliced(second)};
            CPop3ReplyReader reader;
            QByteArray gotLine;
            QByteArray gotText;
            Result got = Result::NeedMore;
            qsizetype fed = 0;
            for (const QByteArray &piece : pieces) {
                // Once the response is complete, another TakeMultiLine() would begin on the next
                // reply. The pieces left over are given to the reader later, from fed on.
                if (got != Result::NeedMore)
                    break;
                reader.Append(piece);
                fed += piece.size();
                // The same two arrays go into each call, and the call is made after an empty piece
                // as well, which must neither finish the response nor disturb it.
                got = reader.TakeMultiLine(gotLine, gotText);
                // Each piece is taken as it comes, up to the terminator.
                if (got == Result::NeedMore)
                    QVERIFY(fed < replyEnd);
            }
            const QByteArray where = "cut at " + QByteArray::number(first) + " and " + QByteArray::number(second);
            QVERIFY2(got == Result::Complete, where.constData());
            // The status line is expected with its line break, hence the + 1 past the first LF.
            QVERIFY2(gotLine == wire.first(wire.indexOf('\n') + 1), where.constData());
            QVERIFY2(gotText == text, where.constData());
            QVERIFY2(reader.LastTextFacts() == CUtf8Tally::Of(text), where.constData());
            reader.Append(wire.sliced(fed));
            QByteArray next;
            QByteArray nextText;
            if (rest.isEmpty()) {
                QVERIFY2(reader.IsEmpty(), where.constData());
            } else if (restText.isNull()) {
                QVERIFY2(reader.TakeStatusLine(next) == Result::Complete && next == rest, where.constData());
            } else {
                QVERIFY2(reader.TakeMultiLine(next, nextText) == Result::Complete, where.constData());
                // next holds the second reply's status line, which is how rest begins; its
                // unstuffed text is compared with restText.
                QVERIFY2(rest.startsWith(next) && nextText == restText, where.constData());
            }
        }
    }
}

// A text compared with the one expected as it comes: equal, it is the
// expected block itself; different anywhere, or shorter or longer, it is
// the text that came; cut anywhere, the same.
void TestPop3ReplyReader::expectedText_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("text");
    const QByteArray wire("+OK 20 octets\r\nS: x\r\n\r\n..a\r\nb\r\n..\r\n.\r\n");
    const QByteArray text("S: x\r\n\r\n.a\r\nb\r\n.\r\n");
    QTest::newRow("equal") << wire << text << text;
    QTest::newRow("differs at the first byte") << wire << QByteArray("T: x\r\n\r\n.a\r\nb\r\n.\r\n") << text;
    // Same length, with CR in place of the final LF, so the difference shows only when the last
    // byte of text has come and all before it has matched.
    QTest::newRow("differs at the last byte") << wire << QByteArray("S: x\r\n\r\n.a\r\nb\r\n.\r\r") << text;
    // The expectation is compared with the unstuffed text. This one has the two dots of the wire
    // form, so it must not match.
    QTest::newRow("differs where a dot was stuffed") << wire << QByteArray("S: x\r\n\r\n..a\r\nb\r\n.\r\n")
                                                     << text;
    QTest::newRow("expected is longer") << wire << text + "more\r\n" << text;
    // Without its last three bytes, ".\r\n", the expectation matches as far as it goes, and the
    // text then runs past its end.
    QTest::newRow("expected is shorter") << wire << text.chopped(3) << text;
    QTest::newRow("empty text") << QByteArray("+OK\r\n.\r\n") << QByteArray("A\r\n") << QByteArray("");
}

void TestPop3ReplyReader::expectedText()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, text);
    for (qsizetype first = 0; first <= wire.size(); ++first) {
        for (qsizetype second = first; second <= wire.size(); ++second) {
            const QByteArray where = "cut at " + QByteArray::number(first) + " and " + QByteArray::number(second);
            CPop3ReplyReader reader;
            reader.ExpectText(expected);
            QByteArray gotLine;
            QByteArray gotText;
            Result got = Result::NeedMore;
            for (const QByteArray &piece :
                 {wire.first(first), wire.sliced(first, second - first), wire.sliced(second)}) {
                reader.Append(piece);
                // A call after Complete would find an empty reader and overwrite the result. This
                // happens whenever the second cut is at the end of the wire, because the last
                // piece is then empty.
                if (got == Result::NeedMore)
                    got = reader.TakeMultiLine(gotLine, gotText);
            }
            QVERIFY2(got == Result::Complete, where.constData());
            QVERIFY2(gotText == text, where.constData());
            QVERIFY2(reader.LastTextFacts() == CUtf8Tally::Of(text), where.constData());
            // Equal, the text is the expected block, not a copy of it.
            QVERIFY2((gotText.constData() == expected.constData()) == (text == expected && !text.isEmpty()),
                     where.constData());
            QVERIFY2(reader.IsEmpty(), where.constData());
        }
    }
    // The expectation holds for one response only.
    CPop3ReplyReader reader;
    reader.ExpectText(expected);
    // Two equal responses arrive in one piece. In the "equal" row the second would match the
    // expectation too, so only there does the comparison of addresses at the end show that the
    // first response used it up.
    reader.Append(wire + wire);
    QByteArray line;
    QByteArray one;
    QByteArray two;
    QCOMPARE(reader.TakeMultiLine(line, one), Result::Complete);
    QCOMPARE(reader.TakeMultiLine(line, two), Result::Complete);
    QCOMPARE(two, text);
    QVERIFY(two.constData() != expected.constData());
}

void TestPop3ReplyReader::clearDropsHalfAResponse()
{
    CPop3ReplyReader reader;
    QByteArray line;
    QByteArray text;
    // The cut falls after a whole status line and inside a line whose stuffed dot has already been
    // met, so Clear() has to reset the reader's place in the response as well as drop its bytes.
    reader.Append("+OK 500 octets\r\n..half a mess");
    QCOMPARE(reader.TakeMultiLine(line, text), Result::NeedMore);
    reader.Clear();
    QVERIFY(reader.IsEmpty());
    // Begins with a stuffed dot on purpose: it is removed only if the reader again takes this as
    // the start of a response.
    reader.Append("+OK\r\n.a\r\n.\r\n");
    QCOMPARE(reader.TakeMultiLine(line, text), Result::Complete);
    QCOMPARE(line, QByteArray("+OK\r\n"));
    QCOMPARE(text, QByteArray("a\r\n"));
}

QTEST_GUILESS_MAIN(TestPop3ReplyReader)
#include "tst_pop3replyreader.moc"
