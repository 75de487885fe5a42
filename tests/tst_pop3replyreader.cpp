// Reply framing (RFC 1939 section 3): each wire form is fed in pieces of
// several sizes, and must come out the same, at the piece that completes it.

#include "retrieval/cpop3replyreader.h"

#include <QTest>

using Result = CPop3ReplyReader::ReadResult;
// Lets QTest keep the type in a table column and fetch it again.
Q_DECLARE_METATYPE(CPop3ReplyReader::ReadResult)

class TestPop3ReplyReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data();
    void framing();
    void clearDropsHalfAResponse();
};

namespace {

enum class Kind { StatusLine, MultiLine };

// One reply as it comes over the wire and what the reader must make of it; framing_data turns each
// into several rows, one for each piece size.
struct Form {
    const char *name;
    Kind kind;
    QByteArray wire;
    qsizetype maxMessageBytes; // 0: the real limit
    Result result;
    QByteArray statusLine;
    QByteArray text;
    QByteArray rest; // what stays for the next reply
};

} // namespace
// The macro specializes a Qt template, so it has to stand outside the unnamed namespace.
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

    // Ten bytes past the line limit and without a line break, so the reader has to give up on the
    // length alone.
    const QByteArray longLine(CPop3ReplyReader::kMaxLineBytes + 10, 'A');
    // The message limit counts the text with its line breaks, but neither the status line nor the
    // final dot line. With a limit of 16, 14 bytes and CR LF make 16 and pass; 15 bytes and CR LF
    // make 17 and are TooLarge.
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
        {"announced beyond the limit", Kind::MultiLine, "+OK 2147483647 octets\r\nA\r\n.\r\n", 1024,
         Result::Complete, "+OK 2147483647 octets\r\n", "A\r\n", {}},
    };
    for (const Form &form : forms) {
        // Small pieces put the cuts inside CR LF pairs, stuffed dots and the terminator; 0 stands
        // for the whole wire in one piece.
        for (const int piece : {1, 2, 3, 7, 0}) {
            const QByteArray size = piece > 0 ? QByteArray::number(piece) : QByteArray("whole");
            // Some names occur for both kinds, such as "LF-only status line"; the prefix keeps
            // their rows apart.
            QTest::addRow("%s %s, pieces: %s", form.kind == Kind::StatusLine ? "line:" : "response:", form.name,
                          size.constData())
                << form.kind << form.wire << form.maxMessageBytes << piece << form.result << form.statusLine
                << form.text << form.rest;
        }
    }
}

// Feeds the wire piece by piece, asking for the reply after each piece, until the reader says
// something other than NeedMore. It then checks the result, the reply's parts, the piece at which
// it was complete, and that the bytes after it are still there for the next reply.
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
    // Without this call the reader keeps its own limit.
    if (maxMessageBytes > 0)
        reader.SetMaxMessageBytes(maxMessageBytes);
    const qsizetype size = pieceSize > 0 ? pieceSize : wire.size();
    Result got = Result::NeedMore;
    QByteArray gotLine;
    // What the text held before is never part of the reply.
    QByteArray gotText = kind == Kind::MultiLine ? QByteArray("stale") : QByteArray();
    qsizetype fed = 0;
    // A row that expects NeedMore runs until the wire is used up; the others stop at the piece
    // that settles the result, which may leave bytes unfed.
    while (fed < wire.size() && got == Result::NeedMore) {
        reader.Append(wire.mid(fed, size));
        fed = std::min(wire.size(), fed + size);
        got = kind == Kind::StatusLine ? reader.TakeStatusLine(gotLine) : reader.TakeMultiLine(gotLine, gotText);
    }
    QCOMPARE(got, result);
    // Only a complete reply has parts to compare; what the reader leaves in them otherwise is not
    // checked.
    if (result != Result::Complete)
        return;
    QCOMPARE(gotLine, statusLine);
    QCOMPARE(gotText, text);
    // Complete at the piece that holds the reply's last byte, not before.
    const qsizetype endsAt = wire.size() - rest.size();
    // For "A" and its terminator followed by "+OK next", the wire has 21 bytes and the rest 10, so
    // the reply ends at 11. In pieces of 3 it must be complete at 12 bytes fed: 12 reaches 11, and
    // the 9 before it did not.
    QVERIFY2(fed >= endsAt && fed - size < endsAt, qPrintable(QString::number(fed)));

    // Hands over what the loop did not feed. Part of the rest may already be in the reader, having
    // come in the same piece as the reply's end, and the two must join without loss.
    reader.Append(wire.sliced(fed));
    QByteArray next;
    if (rest.isEmpty()) {
        QVERIFY(reader.IsEmpty());
    } else {
        // Each rest in the table is a single status line, so it can be taken as one whatever the
        // kind of the first reply.
        QCOMPARE(reader.TakeStatusLine(next), Result::Complete);
        QCOMPARE(next, rest);
    }
}

void TestPop3ReplyReader::clearDropsHalfAResponse()
{
    CPop3ReplyReader reader;
    QByteArray line;
    QByteArray text;
    // Stops in the middle of a stuffed line, after a whole status line, so the reader is part of
    // the way through a response when it is cleared.
    reader.Append("+OK 500 octets\r\n..half a mess");
    QCOMPARE(reader.TakeMultiLine(line, text), Result::NeedMore);
    reader.Clear();
    QVERIFY(reader.IsEmpty());
    // These bytes must be read as a new response from its status line on, and ".a" must lose its
    // stuffed dot, with nothing left over from the first one.
    reader.Append("+OK\r\n.a\r\n.\r\n");
    QCOMPARE(reader.TakeMultiLine(line, text), Result::Complete);
    QCOMPARE(line, QByteArray("+OK\r\n"));
    QCOMPARE(text, QByteArray("a\r\n"));
}

QTEST_GUILESS_MAIN(TestPop3ReplyReader)
#include "tst_pop3replyreader.moc"
