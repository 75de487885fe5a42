// The body box, txtBody: how a text is cut into the pieces it is filled
// with, what it gives back (copy, GivenBackText, the accessible text) for
// lines of any length, the readable and source views, and the worker that
// makes the text (superseded requests, the end of the window).
#include "window/cbodypieces.h"
#include "window/cbodyview.h"
#include "tests/support/cwholetext.h"
#include "window/clistview.h"
#include "window/frmmain.h"
#include "tests/support/faketcpclient.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Each line break as the box gives it back: an LF.
QString Plain(QString text)
{
    return text.replace(u"\r\n"_s, u"\n"_s)
        .replace(u'\r', u'\n')
        .replace(QChar(QChar::LineSeparator), u'\n')
        .replace(QChar(QChar::ParagraphSeparator), u'\n');
}

QString Repeated(const QString &line, qsizetype chars)
{
    QString text;
    text.reserve(chars + line.size());
    while (text.size() < chars)
        text += line;
    text.truncate(chars);
    return text;
}

// A text of chars characters with no line break and no repetition within
// 20,000 characters, so that a piece out of place shows.
QString Distinct(qsizetype chars)
{
    QString text(chars, Qt::Uninitialized);
    for (qsizetype i = 0; i < chars; ++i)
        text[i] = QChar(0x4e00 + static_cast<char16_t>(i % 20000));
    return text;
}

// The number of threads of this process that no library named, but for
// the main one: the threads the program starts itself. Qt and GLib name
// the threads they start, whenever they start them.
qsizetype ThreadCount()
{
    const auto name = [](const QString &task) {
        QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
    };
    const QString main = QString::number(QCoreApplication::applicationPid());
    const QByteArray own = name(main);
    qsizetype count = 0;
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += task != main && name(task) == own;
    return count;
}

// A window with its messages held and listed, shown.
struct Window {
    std::unique_ptr<frmMain> window = std::make_unique<frmMain>(std::make_unique<CFakeTcpClient>());

    explicit Window(const QList<QByteArray> &messages)
    {
        for (const QByteArray &bytes : messages) {
            auto message = std::make_shared<CMessage>();
            message->CreateFromBytes(bytes);
            window->Messages().Add(message, QString());
        }
        window->ListMessages();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the window was not shown");
    }
    CBodyView *Body() const { return window->findChild<CBodyView *>(u"txtBody"_s); }
    CListView *List() const { return window->findChild<CListView *>(u"lvMessages"_s); }
    void ClickRow(int row) const
    {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->RowRect(row).center());
    }
    // Waits until the box holds all of the text asked for.
    [[nodiscard]] bool WaitShown(int milliseconds = 120000) const
    {
        return QTest::qWaitFor([this] { return Body()->Complete(); }, milliseconds);
    }
};

QByteArray MessageWithBody(const QByteArray &headers, const QByteArray &body)
{
    return "From: Ann <ann@example.org>\r\nSubject: s\r\n" + headers + "\r\n" + body;
}

// What select-all and copy put on the clipboard.
QString Copied(CBodyView *box)
{
    box->selectAll();
    box->copy();
    const QString copied = QApplication::clipboard()->text();
    QTextCursor cursor = box->textCursor();
    cursor.clearSelection();
    box->setTextCursor(cursor);
    return copied;
}

QString Accessible(CBodyView *box)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    if (!accessible || !accessible->textInterface())
        return u"(no text interface)"_s;
    QAccessibleTextInterface *text = accessible->textInterface();
    return text->text(0, text->characterCount());
}

// A unit the text interface gave: its text and offsets.
struct Unit {
    QString text;
    int start = -1;
    int end = -1;
    bool operator==(const Unit &) const = default;
};

enum class Place { Before, At, After };

Unit UnitOf(const QAccessibleTextInterface &text, Place place, int offset, QAccessible::TextBoundaryType type)
{
    Unit unit;
    switch (place) {
    case Place::Before:
        unit.text = text.textBeforeOffset(offset, type, &unit.start, &unit.end);
        break;
    case Place::At:
        unit.text = text.textAtOffset(offset, type, &unit.start, &unit.end);
        break;
    case Place::After:
        unit.text = text.textAfterOffset(offset, type, &unit.start, &unit.end);
        break;
    }
    return unit;
}

QAccessibleTextInterface *TextOf(CBodyView *box)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    return accessible ? accessible->textInterface() : nullptr;
}

// The block of the box's document that holds the character at offset (of
// the text given back).
QTextBlock BlockAt(CBodyView *box, int offset)
{
    return box->document()->findBlock(box->PositionOf(offset));
}

} // namespace

class TestBodyView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // How a body is cut into pieces: joined, they are the body with its line
    // breaks as the document holds them (lines joined with U+2028 into
    // blocks, long lines broken for display), no piece ends inside a CR LF
    // or a surrogate pair, and with the display breaks left out they give
    // back the body, each line break an LF.
    void pieces_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<qsizetype>>("displayBreaks");
        QTest::addColumn<int>("minimumPieces");
        constexpr qsizetype piece = CBodyPieces::kPieceChars;
        constexpr qsizetype line = CBodyPieces::kDisplayLineChars;
        const QString ls(QChar(QChar::LineSeparator));
        const QString emoji = u"\U0001F600"_s;
        // Lines of 1,000 characters, then a filler up to the last character
        // of the first piece, so that it ends by its size.
        QString lines;
        while (lines.size() + 1000 < piece - 1)
            lines += QString(998, u'c') + u"\r\n"_s;
        const QString filler = QString(piece - 1 - lines.size(), u'd');
        const QString noBreak = Distinct(3 * piece + 7);
        QString noBreakShown;
        QList<qsizetype> noBreakBreaks;
        for (qsizetype from = 0; from < noBreak.size(); from += line) {
            if (from > 0) {
                noBreakBreaks << noBreakShown.size();
                noBreakShown += u"\n"_s;
            }
            noBreakShown += noBreak.mid(from, line);
        }

        const auto row = [](const char *name, const QString &body, const QString &shown,
                            const QList<qsizetype> &breaks, int minimumPieces) {
            QTest::newRow(name) << body << shown << breaks << minimumPieces;
        };
        row("empty", QString(), QString(), {}, 0);
        row("short lines joined in one block", u"one\r\ntwo\nthree\rfour"_s,
            u"one"_s + ls + u"two"_s + ls + u"three"_s + ls + u"four"_s, {}, 1);
        row("paragraph and line separators are line breaks", u"a\u2029b\u2028c"_s, u"a"_s + ls + u"b"_s + ls + u"c"_s,
            {}, 1);
        row("a block ends at a line break past its characters",
            QString(CBodyPieces::kBlockChars, u'x') + u"\r\ny\r\nz"_s,
            QString(CBodyPieces::kBlockChars, u'x') + u"\ny"_s + ls + u"z"_s, {}, 1);
        row("a block holds at most its lines", Repeated(u"\r\n"_s, 2 * (2 * CBodyPieces::kBlockLines + 2)),
            Repeated(ls, CBodyPieces::kBlockLines - 1) + u"\n"_s + Repeated(ls, CBodyPieces::kBlockLines - 1) + u"\n"_s
                + ls + ls,
            {}, 1);
        row("a line of the display length stays whole", QString(line, u'e') + u"\nf"_s,
            QString(line, u'e') + u"\nf"_s, {}, 1);
        row("no line break at all", noBreak, noBreakShown, noBreakBreaks, 3);
        row("a long line between short ones", u"head\r\n"_s + QString(2 * line + 3, u'q') + u"\r\nfoot"_s,
            u"head"_s + ls + QString(line, u'q') + u"\n"_s + QString(line, u'q') + u"\nqqq"_s + ls + u"foot"_s,
            {qsizetype(5 + line), qsizetype(5 + 2 * line + 1)}, 1);
        row("a display break next to a CR LF", QString(line + 1, u'r') + u"\r\nnext"_s,
            QString(line, u'r') + u"\nr"_s + ls + u"next"_s, {line}, 1);
        row("a CR LF right at the display length", QString(line, u'r') + u"\r\n"_s + QString(line, u's'),
            QString(line, u'r') + u"\n"_s + QString(line, u's'), {}, 1);
        row("a lone CR right after a display break", QString(line + 1, u'r') + u"\rnext"_s,
            QString(line, u'r') + u"\nr"_s + ls + u"next"_s, {line}, 1);
        row("surrogate pair at the end of a display line", QString(line - 1, u'x') + emoji + u"yy"_s,
            QString(line - 1, u'x') + emoji + u"\nyy"_s, {line + 1}, 1);
        row("surrogate pair right after a display break", QString(line, u'x') + emoji,
            QString(line, u'x') + u"\n"_s + emoji, {line}, 1);
        // Each line is laid out in its own direction: one whose first
        // strong character is of another direction than its block's starts
        // a block of its own (a line with none, such as a time, joins the
        // block it is in); isolates are skipped, as the bidi algorithm does.
        row("a line in another direction starts a block",
            u"שלום\r\nEnglish line.\r\nעוד\r\n12:30\r\nעברית"_s,
            u"שלום\nEnglish line.\nעוד"_s + ls + u"12:30"_s + ls + u"עברית"_s, {}, 1);
        row("neutral lines take the direction of the block they start",
            u"12:30\r\nשלום\r\nEnglish"_s, u"12:30"_s + ls + u"שלום\nEnglish"_s, {}, 1);
        row("an isolate is skipped", u"⁧Ann⁩ שלום\nmore"_s,
            u"⁧Ann⁩ שלום\nmore"_s, {}, 1);
        // A long line's display lines end after a word where there is one
        // near the bound, before a word of the line's own direction where
        // there is one, since a display line is a block of its own.
        const QString words = Repeated(u"word "_s, 5000);
        row("a display line ends after a word", words, words.first(4095) + u"\n"_s + words.sliced(4095), {4095}, 1);
        const QString hebrew = Repeated(u"אבג "_s, 4092) + u"English words here"_s;
        row("a right-to-left display line ends before a right-to-left word", hebrew,
            hebrew.first(4088) + u"\n"_s + hebrew.sliced(4088), {4088}, 1);
        const QString isolated = Repeated(u"word "_s, 4090) + u"\u2067\u05d0\u05d1\u2069more words"_s;
        row("an isolate after a space near the bound is skipped", isolated,
            isolated.first(4090) + u"\n"_s + isolated.sliced(4090), {4090}, 1);
        // Where no word ends near the bound, a display line ends between
        // two characters as the reader sees them: never between a letter
        // and its marks (the mark would stand alone on the next line).
        const QString thai = Repeated(u"\u0e01\u0e34\u0e19"_s, 6000);
        row("no word near the bound: a Thai letter keeps its vowel sign", thai,
            thai.first(4095) + u"\n"_s + thai.sliced(4095), {4095}, 1);
        const QString accents = Repeated(u"e\u0301\u0302"_s, 6000);
        row("no word near the bound: a letter keeps its accents", accents,
            accents.first(4095) + u"\n"_s + accents.sliced(4095), {4095}, 1);
        // The pieces' own ends: a CR LF and a surrogate pair on the last
        // character of a piece stay in one piece. These rows check the ends
        // and what is given back, against the document form as made.
        const auto formRow = [&row](const char *name, const QString &body, int minimumPieces) {
            const CBodyPieces::Piece whole = CBodyPieces::DisplayText(body);
            row(name, body, whole.text, whole.displayBreaks, minimumPieces);
        };
        formRow("CR LF across the end of a piece", lines + filler + u"\r\nafter"_s, 2);
        formRow("surrogate pair across the end of a piece", lines + filler + emoji + u"after"_s, 2);
        formRow("many short CR LF lines", Repeated(u"x\r\n"_s, 3 * piece), 3);
    }
    void pieces()
    {
        QFETCH(QString, body);
        QFETCH(QString, shown);
        QFETCH(QList<qsizetype>, displayBreaks);
        QFETCH(int, minimumPieces);
        CBodyPieces pieces(body);
        QList<CBodyPieces::Piece> got;
        while (!pieces.AtEnd() && got.size() <= body.size())
            got << pieces.Next();
        QVERIFY(pieces.AtEnd());
        QVERIFY2(got.size() >= minimumPieces, qPrintable(QString::number(got.size())));
        QString joined;
        QList<qsizetype> breaks;
        for (qsizetype i = 0; i < got.size(); ++i) {
            const QString &text = got[i].text;
            QVERIFY(!text.isEmpty());
            for (const qsizetype at : std::as_const(got[i].displayBreaks)) {
                QCOMPARE(text[at], u'\n');
                breaks << joined.size() + at;
            }
            if (i > 0) {
                const QString &before = got[i - 1].text;
                QVERIFY2(!(before.back() == u'\r' && text.front() == u'\n'), "a CR LF is cut");
                QVERIFY2(!(before.back().isHighSurrogate() && text.front().isLowSurrogate()),
                         "a surrogate pair is cut");
            }
            joined += text;
        }
        QCOMPARE(joined.size(), shown.size());
        QCOMPARE(joined, shown);
        QCOMPARE(breaks, displayBreaks);
        const CBodyPieces::Piece whole = CBodyPieces::DisplayText(body);
        QCOMPARE(whole.text, shown);
        QCOMPARE(whole.displayBreaks, breaks);
        QCOMPARE(CBodyPieces::GivenBack(whole.text, whole.displayBreaks), Plain(body));
        // No block is longer than a display line and the most a block
        // gathers of short lines.
        for (const QStringView block : QStringView(whole.text).split(u'\n'))
            QVERIFY(block.size()
                    <= CBodyPieces::kBlockChars + CBodyPieces::kDisplayLineChars + CBodyPieces::kBlockLines);
    }

    // A body of several pieces arrives in the box whole and in order, shown
    // from its first line, in a bounded number of blocks; a click before it
    // has all arrived replaces it.
    void shownWhole_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("mostBlocks");
        constexpr qsizetype piece = CBodyPieces::kPieceChars;
        QTest::newRow("no line break") << Distinct(3 * piece) << int(3 * piece / CBodyPieces::kDisplayLineChars + 1);
        QTest::newRow("empty lines") << Repeated(u"\r\n"_s, 8 * piece) << int(4 * piece / CBodyPieces::kBlockLines + 2);
        QTest::newRow("short CR LF lines") << Repeated(u"x\r\n"_s, 3 * piece) << int(piece / 512 + 2);
        QTest::newRow("a long line between short ones")
            << Repeated(u"line of a long message\r\n"_s, piece) + Distinct(3 * CBodyPieces::kDisplayLineChars + 1)
                   + u"\r\n"_s + Repeated(u"line\r\n"_s, piece)
            << int(piece / 1024 + 16);
    }
    void shownWhole()
    {
        QFETCH(QString, body);
        QFETCH(int, mostBlocks);
        Window w({MessageWithBody({}, body.toUtf8()), MessageWithBody({}, "short\r\n")});
        w.ClickRow(0);
        QCOMPARE(w.Body()->GivenBackText(), QString::fromUtf16(CBodyView::kReadingText));
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), Plain(body));
        QVERIFY2(w.Body()->document()->blockCount() <= mostBlocks,
                 qPrintable(QString::number(w.Body()->document()->blockCount())));
        QCOMPARE(w.Body()->verticalScrollBar()->value(), 0);
        QCOMPARE(w.Body()->textCursor().position(), 0);

        w.ClickRow(1);
        w.ClickRow(0);
        w.ClickRow(1);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), u"short\n"_s);
        QTest::qWait(50);
        QCOMPARE(w.Body()->GivenBackText(), u"short\n"_s);
    }

    // The box gives back exactly the text shown, for lines of any length,
    // in both views: select-all and copy, GivenBackText() and the accessible
    // text.
    void givesBackTheText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<CBodyView::View>("view");
        const QByteArray longLine = QByteArray(4096, 'a') + "b";
        QByteArray huge(50 * 1000 * 1000, 'h');
        for (qsizetype i = 0; i < huge.size(); i += 997)
            huge[i] = static_cast<char>('0' + (i / 997) % 10);
        QTest::newRow("4,097 characters, readable") << longLine << CBodyView::View::Readable;
        QTest::newRow("4,097 characters, source") << longLine << CBodyView::View::Source;
        QTest::newRow("50 MB one line, readable") << huge << CBodyView::View::Readable;
        QTest::newRow("50 MB one line, source") << huge << CBodyView::View::Source;
        QTest::newRow("long lines, CR LF, no-break space, emoji, source")
            << QByteArray("x\xc2\xa0y\r\n" + QByteArray(5000, 'z') + "\xf0\x9f\x98\x80\r\n\r\nend\r\n")
            << CBodyView::View::Source;
    }
    void givesBackTheText()
    {
        QFETCH(QByteArray, body);
        QFETCH(CBodyView::View, view);
        const QByteArray bytes = MessageWithBody("Content-Type: text/plain; charset=utf-8\r\n", body);
        Window w({bytes});
        w.Body()->SetView(view);
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        const QString expected = Plain(QString::fromUtf8(view == CBodyView::View::Source ? bytes : body));
        const QString copied = Copied(w.Body());
        QCOMPARE(copied.size(), expected.size());
        QVERIFY(copied == expected);
        QVERIFY(w.Body()->GivenBackText() == expected);
        const QString accessible = Accessible(w.Body());
        QCOMPARE(accessible.size(), expected.size());
        QVERIFY(accessible == expected);
    }

    // The accessible text interface's offsets are those of the text given
    // back: a slice across a display break, the cursor and a selection.
    void accessibleOffsets()
    {
        constexpr qsizetype line = CBodyPieces::kDisplayLineChars;
        const QByteArray body = "head\r\n" + QByteArray(line, 'a') + QByteArray(line, 'b') + "tail\r\n";
        Window w({MessageWithBody({}, body)});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w.Body());
        QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().editable && accessible->state().multiLine);
        QAccessibleTextInterface *text = accessible->textInterface();
        const int across = 5 + int(line);
        QCOMPARE(text->text(across - 2, across + 2), u"aabb"_s);
        text->setSelection(0, across - 1, across + 1);
        QCOMPARE(w.Body()->textCursor().selectedText(), u"a\u2029b"_s);
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        QCOMPARE(start, across - 1);
        QCOMPARE(end, across + 1);
        text->setCursorPosition(across);
        QCOMPARE(text->cursorPosition(), across);
        // An edit through it lands where the offsets say.
        accessible->editableTextInterface()->insertText(across, u"|"_s);
        QCOMPARE(w.Body()->GivenBackText(), Plain(QString::fromLatin1(body)).insert(across, u'|'));
    }

    // The accessible text finds characters, words, sentences and
    // paragraphs by Qt's own rules, as over the whole text, across display
    // breaks too, in both views; in the source view, unwrapped, a line is a
    // line of the text.
    void accessibleUnits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<CBodyView::View>("view");
        QTest::addColumn<bool>("linesAsText");
        // Whether Qt's own text interface ends its search everywhere in the
        // text: it runs on where no word starts before the offset.
        QTest::addColumn<bool>("referenceEnds");
        const QByteArray mixed =
            "Hello world. A second sentence!\r\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d. "
            "\xd7\xa2\xd7\x95\xd7\x93\r\n\r\n12:30 and \xf0\x9f\x98\x80 here.\r\nlast";
        QByteArray longLines = "head\r\n";
        for (int i = 0; i < 1000; ++i)
            longLines += (i % 50 == 0 ? "Word" : "word") + QByteArray::number(i % 10) + (i % 50 == 49 ? ". " : " ");
        longLines += "\r\n" + QByteArray(5000, 'x') + "\r\ntail\r\n";
        QTest::newRow("short lines, source") << mixed << CBodyView::View::Source << true << true;
        QTest::newRow("short lines, readable") << mixed << CBodyView::View::Readable << false << true;
        QTest::newRow("long lines, source") << longLines << CBodyView::View::Source << false << true;
        QTest::newRow("long lines, readable") << longLines << CBodyView::View::Readable << false << true;
        QTest::newRow("a text that begins with line breaks and a bracket")
            << QByteArray("\r\n\r\n(first) line. Second\r\n") << CBodyView::View::Readable << false << false;
    }
    void accessibleUnits()
    {
        QFETCH(QByteArray, body);
        QFETCH(CBodyView::View, view);
        QFETCH(bool, linesAsText);
        QFETCH(bool, referenceEnds);
        Window w({MessageWithBody("Content-Type: text/plain; charset=utf-8\r\n", body)});
        w.Body()->SetView(view);
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QAccessibleTextInterface *text = TextOf(w.Body());
        QVERIFY(text);
        const CWholeText whole(w.Body()->GivenBackText());
        QCOMPARE(text->characterCount(), whole.characterCount());
        QList<QAccessible::TextBoundaryType> types{QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                   QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary};
        if (linesAsText)
            types << QAccessible::LineBoundary;
        const int length = whole.characterCount();
        // Every offset of a short text; of a long one, a sample, and each
        // offset around its display breaks.
        QList<int> offsets{-1};
        for (int offset = 0; offset <= length; offset += length < 1000 ? 1 : 97)
            offsets << offset;
        for (int offset = 5 + int(CBodyPieces::kDisplayLineChars) - 520; offset < length && length > 1000;
             offset += 1 + int(CBodyPieces::kDisplayLineChars) / 2)
            offsets << offset;
        for (const QAccessible::TextBoundaryType type : std::as_const(types)) {
            for (const int offset : std::as_const(offsets)) {
                // Qt's own rules do not end for a word or a sentence at the
                // end of the text: there the box gives the last one.
                const bool end = (offset == -1 || offset == length)
                                 && (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary);
                for (const Place place : {Place::Before, Place::At, Place::After}) {
                    const Unit got = UnitOf(*text, place, offset, type);
                    if (end && place != Place::Before) {
                        QVERIFY(place == Place::At ? got == UnitOf(whole, place, length - 1, type) : got.start == -1);
                        continue;
                    }
                    if (!referenceEnds) {
                        // Qt's own search would not end here: a unit found
                        // is a stretch of the text.
                        QVERIFY(got.start < 0 || (got.start <= got.end && got.end <= length
                                                  && got.text == whole.text(got.start, got.end)));
                        continue;
                    }
                    const Unit expected = UnitOf(whole, place, offset, type);
                    // None, however Qt's own rules say so.
                    if (expected.start < 0) {
                        QVERIFY2(got.start < 0, qPrintable(u"type %1, offset %2, place %3: %4-%5"_s.arg(int(type))
                                                               .arg(offset)
                                                               .arg(int(place))
                                                               .arg(got.start)
                                                               .arg(got.end)));
                        continue;
                    }
                    if (!(got == expected))
                        QFAIL(qPrintable(u"type %1, offset %2, place %3: %4-%5, expected %6-%7"_s.arg(int(type))
                                             .arg(offset).arg(int(place)).arg(got.start).arg(got.end)
                                             .arg(expected.start).arg(expected.end)));
                }
            }
        }
        Unit all = UnitOf(*text, Place::At, 0, QAccessible::NoBoundary);
        QVERIFY(all.text == whole.text(0, length) && all.start == 0 && all.end == length);
    }

    // In the readable view a line of the text interface is a line the box
    // shows, wrapped at words: one after another from the first, and back
    // from the last, they are the whole text, and none ends inside a word.
    void accessibleLinesAsShown()
    {
        QByteArray paragraph;
        for (int i = 0; i < 300; ++i)
            paragraph += "word" + QByteArray::number(i) + " ";
        const QByteArray body = "A short line.\r\n" + paragraph + "\r\nThe end.\r\n";
        Window w({MessageWithBody({}, body)});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QAccessibleTextInterface *text = TextOf(w.Body());
        const QString whole = w.Body()->GivenBackText();
        QStringList lines;
        Unit line = UnitOf(*text, Place::At, 0, QAccessible::LineBoundary);
        while (line.start >= 0 && lines.size() < 1000) {
            QVERIFY(line.start == (lines.isEmpty() ? 0 : int(lines.join(QString()).size())));
            lines << line.text;
            line = UnitOf(*text, Place::After, line.start, QAccessible::LineBoundary);
        }
        QCOMPARE(lines.join(QString()), whole);
        QVERIFY2(lines.size() > 5, qPrintable(QString::number(lines.size())));
        for (const QString &shown : std::as_const(lines)) {
            QVERIFY(!shown.chopped(1).contains(u'\n'));
            QVERIFY2(shown.endsWith(u'\n') || shown.endsWith(u' '), qPrintable(shown));
        }
        QStringList backwards;
        line = UnitOf(*text, Place::At, int(whole.size()), QAccessible::LineBoundary);
        while (line.start >= 0 && backwards.size() < 1000) {
            backwards.prepend(line.text);
            line = UnitOf(*text, Place::Before, line.start, QAccessible::LineBoundary);
        }
        // The end of the text is the empty line after the last line break.
        QCOMPARE(backwards.join(QString()), whole);
    }

    // Every call of the accessible text is answered from the blocks around
    // its offset: on a body of 8 million characters on one line, what
    // comes back is bounded, and a block far from the offset and out of
    // view is not laid out by it.
    void accessibleAnsweredFromBlocks()
    {
        const QByteArray body = Repeated(u"words "_s, 8 * 1000 * 1000).toLatin1();
        Window w({MessageWithBody({}, body)});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        CBodyView *box = w.Body();
        QAccessibleTextInterface *text = TextOf(box);
        const int middle = text->characterCount() / 2;
        const QTextBlock before = BlockAt(box, middle - 200000);
        const QTextBlock after = BlockAt(box, middle + 200000);
        const QTextBlock at = BlockAt(box, middle);
        QCOMPARE(at.layout()->lineCount(), 0);
        for (const auto type : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                QAccessible::ParagraphBoundary, QAccessible::LineBoundary}) {
            for (const Place place : {Place::Before, Place::At, Place::After}) {
                // (The one line, a sentence that never ends, has none
                // before or after it.)
                const Unit unit = UnitOf(*text, place, middle, type);
                QVERIFY(unit.start >= 0
                        || (place != Place::At
                            && (type == QAccessible::SentenceBoundary || type == QAccessible::ParagraphBoundary)));
                QVERIFY2(unit.text.size() <= 3 * 8192, qPrintable(QString::number(unit.text.size())));
                QVERIFY(unit.start < 0 || unit.text == text->text(unit.start, unit.end));
            }
        }
        QCOMPARE(UnitOf(*text, Place::At, middle, QAccessible::WordBoundary).text, u"words"_s);
        QVERIFY(UnitOf(*text, Place::At, middle, QAccessible::LineBoundary).text.size() < 200);
        QVERIFY(at.layout()->lineCount() > 0);
        QCOMPARE(before.layout()->lineCount(), 0);
        QCOMPARE(after.layout()->lineCount(), 0);
    }

    // The readable text wraps at the box's width, at words; the source is
    // the text box as it is, unwrapped with both scroll bars. What is given
    // back holds no break of the wrapping.
    void wrapsTheReadableText()
    {
        QByteArray paragraph;
        for (int i = 0; i < 200; ++i)
            paragraph += "word" + QByteArray::number(i) + " ";
        const QByteArray bytes = MessageWithBody({}, paragraph + "\r\n");
        Window w({bytes});
        CBodyView *box = w.Body();
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(box->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QTextBlock block = box->document()->firstBlock();
        (void)box->document()->documentLayout()->blockBoundingRect(block);
        QVERIFY(block.layout()->lineCount() > 3);
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            QVERIFY(block.layout()->lineAt(i).naturalTextWidth() <= box->viewport()->width());
        QCOMPARE(box->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(box->GivenBackText(), QString::fromLatin1(paragraph + "\n"));
        QCOMPARE(Copied(box), QString::fromLatin1(paragraph + "\n"));

        QTest::keyClick(w.window.get(), Qt::Key_U, Qt::ControlModifier);
        QVERIFY(w.WaitShown());
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        const int start = int(box->GivenBackText().indexOf(QString::fromLatin1(paragraph)));
        block = BlockAt(box, start);
        (void)box->document()->documentLayout()->blockBoundingRect(block);
        QVERIFY(block.layout()->lineForTextPosition(box->PositionOf(start) - block.position()).textLength()
                > paragraph.size());
        QVERIFY(box->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(box->GivenBackText(), Plain(QString::fromLatin1(bytes)));
    }

    // Each line is laid out in its own direction: an English line after a
    // Hebrew one runs from left to right, its full stop at its end.
    void eachLineInItsDirection()
    {
        const QString hebrew = u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"_s;
        const QString english = u"English line with a full stop."_s;
        const QString body = hebrew + u"\r\n"_s + english + u"\r\n"_s + hebrew + u"\r\n12:30\r\n"_s;
        Window w({MessageWithBody("Content-Type: text/plain; charset=utf-8\r\n", body.toUtf8())});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        CBodyView *box = w.Body();
        const QString given = box->GivenBackText();
        const struct {
            QString line;
            Qt::LayoutDirection direction;
        } lines[] = {{hebrew, Qt::RightToLeft}, {english, Qt::LeftToRight}, {u"12:30"_s, Qt::RightToLeft}};
        for (const auto &[line, direction] : lines) {
            const int offset = int(given.lastIndexOf(line));
            const QTextBlock block = BlockAt(box, offset);
            QCOMPARE(block.textDirection(), direction);
            (void)box->document()->documentLayout()->blockBoundingRect(block);
            const int position = box->PositionOf(offset) - block.position();
            const QTextLine shown = block.layout()->lineForTextPosition(position);
            const qreal first = shown.cursorToX(position);
            const qreal last = shown.cursorToX(position + int(line.size()));
            QVERIFY2(direction == Qt::LeftToRight ? first < last : first > last, qPrintable(line));
        }
    }

    // The text of a large selection is made as it is asked for, and is the
    // text as it was when it was copied, whatever happens to the box after.
    void copiesTheTextAsItWas_data()
    {
        QTest::addColumn<int>("then");
        QTest::newRow("asked for at once") << 0;
        QTest::newRow("after the turns that follow") << 1;
        QTest::newRow("after a key typed into the box") << 2;
        QTest::newRow("after another message is shown") << 3;
        QTest::newRow("after a paste into the box") << 4;
        // A cut takes the text out of the box as soon as it has given it.
        QTest::newRow("cut with Ctrl+X") << 5;
        QTest::newRow("cut from the context menu") << 6;
        QTest::newRow("after the window is gone") << 7;
        // Typed text the box takes that is not printable by itself: a
        // right-to-left mark (a key of Hebrew keyboard layouts), an emoji.
        QTest::newRow("after a right-to-left mark typed") << 8;
        QTest::newRow("after an emoji typed") << 9;
    }
    void copiesTheTextAsItWas()
    {
        QFETCH(int, then);
        const QString body = Repeated(u"a line of a large body\r\n"_s, 3 << 20);
        Window w({MessageWithBody({}, body.toLatin1()), MessageWithBody({}, "short\r\n")});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        CBodyView *box = w.Body();
        box->setFocus();
        box->selectAll();
        if (then == 5) {
            QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        } else if (then == 6) {
            Q_EMIT box->customContextMenuRequested(QPoint(10, 10));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            auto *cut = menu->findChild<QAction *>(u"edit-cut"_s);
            QVERIFY(cut && cut->isEnabled());
            menu->hide();
            cut->trigger();
        } else {
            box->copy();
        }
        switch (then) {
        case 0:
            break;
        case 1:
            QTest::qWait(2000);
            break;
        case 2:
            QTest::keyClick(box, Qt::Key_Z);
            QCOMPARE(box->GivenBackText(), u"z"_s);
            break;
        case 3:
            w.ClickRow(1);
            QVERIFY(w.WaitShown());
            QCOMPARE(box->GivenBackText(), u"short\n"_s);
            break;
        case 4:
            box->moveCursor(QTextCursor::Start);
            box->paste();
            QCOMPARE(box->GivenBackLength(), 2 * Plain(body).size());
            break;
        case 5:
        case 6:
            QCOMPARE(box->GivenBackLength(), 0);
            break;
        case 7:
            w.window.reset();
            break;
        case 8:
        case 9: {
            const QString typed = then == 8 ? u"\u200f"_s : u"\U0001F600"_s;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(box, &press);
            QCOMPARE(box->GivenBackText(), typed);
            break;
        }
        }
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied.size(), Plain(body).size());
        QVERIFY(copied == Plain(body));
    }

    // The user may type into the box: what it gives back follows. A display
    // break that is deleted is gone, and nothing of the text with it.
    void givesBackTheTextAfterEdits()
    {
        constexpr qsizetype line = CBodyPieces::kDisplayLineChars;
        const QByteArray body = QByteArray(line, 'a') + QByteArray(line, 'b');
        Window w({MessageWithBody({}, body)});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        CBodyView *box = w.Body();
        QCOMPARE(box->document()->blockCount(), 2);
        QString expected = QString::fromLatin1(body);
        QTextCursor cursor(box->document());
        cursor.setPosition(1);
        cursor.insertText(u"\n"_s);
        expected.insert(1, u'\n');
        QCOMPARE(box->GivenBackText(), expected);
        // The end of the display line: Delete takes the display break.
        cursor.setPosition(box->document()->findBlockByNumber(1).position() + int(line) - 1);
        cursor.deleteChar();
        QCOMPARE(box->GivenBackText(), expected);
        QCOMPARE(box->document()->blockCount(), 2);
        cursor.insertText(u"x"_s);
        expected.insert(1 + int(line), u'x');
        QCOMPARE(box->GivenBackText(), expected);
    }

    // Edits that Qt tells as one change over a stretch of the text, display
    // breaks and all (a drop moves text in one edit block), and line breaks
    // typed next to a display break: what the box gives back follows.
    void givesBackTheTextAfterCompoundEdits_data()
    {
        QTest::addColumn<int>("edit");
        QTest::newRow("a word moved past a long line, as a drop moves it") << 0;
        QTest::newRow("a line break typed right after a display break") << 1;
        QTest::newRow("a line break typed right before a display break") << 2;
        QTest::newRow("an edit block that changes one letter on each side") << 3;
    }
    void givesBackTheTextAfterCompoundEdits()
    {
        QFETCH(int, edit);
        constexpr int line = int(CBodyPieces::kDisplayLineChars);
        const QString longLine = Distinct(3 * line);
        Window w({MessageWithBody({}, "start\r\n" + longLine.toUtf8() + "\r\nend\r\n")});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        CBodyView *box = w.Body();
        QString expected = u"start\n"_s + longLine + u"\nend\n"_s;
        QCOMPARE(box->GivenBackText(), expected);
        // Where the first display break is: after the long line's first
        // display line, which ends the first block ("start" is joined to it),
        // in the document and in the text given back.
        const int firstBreak = box->document()->firstBlock().length() - 1;
        const int given = 6 + line;
        QTextCursor cursor(box->document());
        switch (edit) {
        case 0:
            cursor.beginEditBlock();
            cursor.setPosition(0);
            cursor.setPosition(5, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u"start"_s);
            cursor.endEditBlock();
            expected = expected.mid(5) + u"start"_s;
            break;
        case 1:
            cursor.setPosition(firstBreak + 1);
            cursor.insertText(u"\n"_s);
            expected.insert(given, u'\n');
            break;
        case 2:
            cursor.setPosition(firstBreak);
            cursor.insertText(u"\n"_s);
            expected.insert(given, u'\n');
            break;
        case 3:
            cursor.beginEditBlock();
            cursor.setPosition(1);
            cursor.deleteChar();
            cursor.insertText(u"T"_s);
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u"!"_s);
            cursor.endEditBlock();
            expected[1] = u'T';
            expected += u'!';
            break;
        }
        QCOMPARE(box->GivenBackText().size(), expected.size());
        QCOMPARE(box->GivenBackText(), expected);
        QCOMPARE(box->GivenBackLength(), expected.size());
    }

    // A newer click, an arrow key, Ctrl+U or no message to show (another
    // mailbox was checked) supersedes the text being made: only the newest
    // request's text is ever shown.
    void supersededNeverShown_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("a newer click") << 0;
        QTest::newRow("an arrow key") << 1;
        QTest::newRow("Ctrl+U") << 2;
        QTest::newRow("no message") << 3;
    }
    void supersededNeverShown()
    {
        QFETCH(int, how);
        // An HTML body that takes the reading layer a while.
        QByteArray html = "<html><body>";
        while (html.size() < 20 * 1000 * 1000)
            html += "<p>older <b>message</b> &amp; text</p>\r\n";
        const QByteArray slow = MessageWithBody("Content-Type: text/html; charset=utf-8\r\n", html);
        const QByteArray quick = MessageWithBody({}, "the newer one\r\n");
        Window w({slow, quick});
        QSignalSpy shown(w.Body(), &CBodyView::Shown);
        QStringList seen;
        connect(w.Body()->document(), &QTextDocument::contentsChanged, w.Body(), [&] {
            // The older message's readable text; its source reads otherwise.
            if (w.Body()->document()->firstBlock().text().contains(u"older message & text"_s))
                seen << u"older"_s;
        });
        w.ClickRow(0);
        // The worker has taken the older request and is reading it.
        QTest::qWait(100);
        QString expected;
        switch (how) {
        case 0:
            w.ClickRow(1);
            expected = u"the newer one\n"_s;
            break;
        case 1:
            w.List()->setFocus();
            QTest::keyClick(w.List(), Qt::Key_Down);
            expected = u"the newer one\n"_s;
            break;
        case 2:
            QTest::keyClick(w.window.get(), Qt::Key_U, Qt::ControlModifier);
            expected = Plain(QString::fromLatin1(slow));
            break;
        case 3:
            w.Body()->ShowNoMessage();
            break;
        }
        if (how != 3)
            QVERIFY(w.WaitShown());
        QVERIFY(w.Body()->GivenBackText() == expected);
        // The older text, made to its end, is dropped when it comes.
        QTest::qWait(1500);
        QVERIFY(w.Body()->GivenBackText() == expected);
        QCOMPARE(shown.count(), how == 3 ? 0 : 1);
        QVERIFY(seen.isEmpty());
    }

    // Closing the window while the worker reads leaves no thread behind.
    // A large document that the box lets go of is deleted on the window's
    // thread: the box's text control still holds cursors in it (those of a
    // double click) until the next press in the box, and its layouts refer
    // to the window thread's fonts.
    void largeDocumentGoesOnTheWindowThread()
    {
        Window w({MessageWithBody({}, Repeated(u"a line of a large body\r\n"_s, 2 << 20).toUtf8()),
                  MessageWithBody({}, "short\r\n")});
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QTest::mouseDClick(w.Body()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QVERIFY(w.Body()->textCursor().hasSelection());
        const QPointer<QTextDocument> old = w.Body()->document();
        std::atomic<QThread *> deletedOn = nullptr;
        QObject::connect(old.data(), &QObject::destroyed, [&deletedOn] { deletedOn = QThread::currentThread(); });
        w.ClickRow(1);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), u"short\n"_s);
        QTest::mouseClick(w.Body()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QTRY_VERIFY_WITH_TIMEOUT(deletedOn.load() != nullptr, 60000);
        QCOMPARE(deletedOn.load(), QThread::currentThread());
        QVERIFY(old.isNull());
        QCOMPARE(w.Body()->GivenBackText(), u"short\n"_s);
    }

    // Exit while a large text is being made: the window goes, and the
    // thread that made the text with it.
    void exitWhileReading()
    {
        const qsizetype before = ThreadCount();
        QByteArray html = "<html><body>";
        while (html.size() < 8 * 1000 * 1000)
            html += "<p>a <b>long</b> message</p>\r\n";
        {
            Window w({MessageWithBody("Content-Type: text/html\r\n", html)});
            QCOMPARE(ThreadCount(), before + 1);
            w.ClickRow(0);
            QCOMPARE(w.Body()->GivenBackText(), QString::fromUtf16(CBodyView::kReadingText));
            QTest::mouseClick(w.window->findChild<QPushButton *>(u"cmdDel"_s), Qt::LeftButton);
            QVERIFY(!w.window->isVisible());
        }
        QCOMPARE(ThreadCount(), before);
    }

    // A MIME message reads as text in the box; Ctrl+U shows the whole
    // message as retrieved and back, the box's context menu offers the same
    // toggle, and the choice holds for the rows shown after it. The view is
    // told by the toggle's check mark and the box's accessible description;
    // the status line keeps what the check wrote there.
    void readableTextAndSource()
    {
        const QByteArray mime =
            "Message-ID: <m@x>\r\nFrom: =?UTF-8?Q?J=C3=BCrgen?= <j@x>\r\n"
            "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus =?ISO-8859-1?Q?K=F6ln?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
            "\r\nGr=C3=BC=C3=9Fe,=\r\n Ann\r\n";
        const QByteArray plain = "Message-ID: <p@x>\r\nFrom: Bob\r\nSubject: Plain\r\n\r\nplain body\r\n";
        Window w({mime, plain});
        const QString readable = u"Grüße, Ann\n"_s;
        const QString source = Plain(QString::fromLatin1(mime));
        auto *status = w.window->findChild<QLabel *>(u"lblStatus"_s);
        w.window->ShowStatus(u"Done: 2 messages."_s);
        auto *toggle = w.window->findChild<QAction *>(u"actShowSource"_s);
        QVERIFY(toggle && toggle->isCheckable() && !toggle->isChecked());
        QCOMPARE(toggle->text(), u"Show message source"_s);
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), readable);

        w.Body()->setFocus();
        w.Body()->moveCursor(QTextCursor::End);
        QTest::keyClick(w.Body(), Qt::Key_U, Qt::ControlModifier);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), source);
        QVERIFY(toggle->isChecked());
        QCOMPARE(w.Body()->textCursor().position(), 0);
        QCOMPARE(w.Body()->accessibleDescription(), u"The message source (Ctrl+U shows its text)."_s);
        QCOMPARE(status->text(), u"Done: 2 messages."_s);
        // The choice holds for the next rows.
        w.ClickRow(1);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), Plain(QString::fromLatin1(plain)));
        w.ClickRow(0);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), source);
        QTest::keyClick(w.window.get(), Qt::Key_U, Qt::ControlModifier);
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), readable);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(w.Body()->accessibleDescription(), u"The message as text (Ctrl+U shows its source)."_s);
        QCOMPARE(status->text(), u"Done: 2 messages."_s);

        // The context menu holds the same entry, checked as the view is.
        Q_EMIT w.Body()->customContextMenuRequested(QPoint(10, 10));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(menu->actions().contains(toggle));
        toggle->trigger();
        menu->close();
        QVERIFY(w.WaitShown());
        QCOMPARE(w.Body()->GivenBackText(), source);
    }

    // The source is decoded as CMessage decodes its bytes, slice by slice:
    // UTF-8 when all of it is, else Latin-1, with characters across the
    // slices' ends.
    void sourceText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const qsizetype slice = CBodyReader::kSliceBytes;
        QTest::newRow("UTF-8 across a slice end") << QByteArray(slice - 1, 'a') + "\xe2\x82\xac\r\n\r\nbody";
        QTest::newRow("four-byte UTF-8 across a slice end") << QByteArray(slice - 2, 'a') + "\xf0\x9f\x98\x80\r\n\r\nx";
        QTest::newRow("Latin-1 past the first slice") << QByteArray(slice + 5, 'a') + "\r\n\r\n\xe9t\xe9";
        QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbfSubject: x\r\n\r\nbody");
        // The last characters are made with the rest, whatever their length.
        QTest::newRow("ends in characters of two and three bytes")
            << QByteArray("Subject: x\r\n\r\n\xc3\xa9t\xc3\xa9 \xd7\xa9\xd7\x9c\xe2\x82\xac");
        QTest::newRow("ends in a four-byte character") << QByteArray("Subject: x\r\n\r\nsmile \xf0\x9f\x98\x80");
    }
    void sourceText()
    {
        QFETCH(QByteArray, bytes);
        CMessage message;
        message.CreateFromBytes(bytes);
        const std::optional<QString> text = CBodyReader::SourceText(message, [] { return false; });
        QVERIFY(text.has_value());
        QVERIFY(*text == message.MessageText());
        QVERIFY(!CBodyReader::SourceText(message, [] { return true; }).has_value());
        // Past a bound, only what is shown is made, and the line after it
        // names the length of the whole text.
        const QString whole = message.MessageText();
        const qsizetype bound = whole.size() / 2;
        const std::optional<QString> cut = CBodyReader::SourceText(message, [] { return false; }, bound);
        QVERIFY(cut.has_value());
        QVERIFY(*cut == CBodyReader::ShownText(whole, bound, whole.size()));
        QVERIFY(cut->contains(u"of the %1 characters"_s.arg(whole.size())));
    }

    // What the box shows of a text past its bound: the text up to a line
    // break near the bound, or up to the bound itself, never half a
    // surrogate pair, then a line saying how much is shown (a text made up
    // to the bound alone does not know its whole length).
    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxChars");
        QTest::addColumn<QString>("shown"); // before the line that says so; the whole text when none

        QTest::newRow("at the bound: whole") << u"ab\r\ncd"_s << qsizetype(6) << QString();
        QTest::newRow("past it: up to the last line break") << u"ab\r\ncdef"_s << qsizetype(6) << u"ab\r\n"_s;
        QTest::newRow("one long line: at the bound") << QString(9000, u'x') << qsizetype(8000) << QString(8000, u'x');
        QTest::newRow("a line break too far back: at the bound")
            << u"a\n"_s + QString(5000, u'y') << qsizetype(4500) << u"a\n"_s + QString(4498, u'y');
        QTest::newRow("a surrogate pair at the bound: before it")
            << QString(4999, u'z') + u"\U0001F600tail"_s << qsizetype(5000) << QString(4999, u'z');
    }
    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, maxChars);
        QFETCH(QString, shown);
        const QString result = CBodyReader::ShownText(text, maxChars);
        if (shown.isNull()) {
            QCOMPARE(result, text);
            return;
        }
        QVERIFY2(result.startsWith(shown), qPrintable(result.left(40)));
        const QString note = result.sliced(shown.size());
        QCOMPARE(note, u"\r\n[The box shows the first %1 characters of this text; the message itself is "
                       "kept whole.]\r\n"_s.arg(shown.size()));
        QCOMPARE(CBodyReader::ShownText(text, maxChars, text.size()).sliced(shown.size()),
                 u"\r\n[The box shows the first %1 of the %2 characters of this text; the message itself is "
                 "kept whole.]\r\n"_s.arg(shown.size()).arg(text.size()));
    }
};

QTEST_MAIN(TestBodyView)
#include "tst_bodyview.moc"
