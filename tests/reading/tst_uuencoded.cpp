/*
 * Checks the search for uuencoded blocks inside a text. The table test asks NextUuencodedBlock
 * from an offset and starts again at the end of the block just found, until nothing comes back.
 * Each hit becomes one string of name, decoded size and the bytes it spans, so a single list
 * comparison checks the hits and their order. The other test gives the same search a stop that
 * reports the reading superseded at the first look, and counts the looks.
 */
#include "reading/uuencoded.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUuencoded : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsBlocks_data();
    void findsBlocks();
    void stopsWhenSuperseded();
};

void TestUuencoded::findsBlocks_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each block as "name, size: the bytes it spans".
    QTest::addColumn<QStringList>("blocks");

    // "hello world\n" (12 bytes) and "Hi!" (3), as uuencode writes them.
    const QByteArray hello("begin 644 hello.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\n");
    // A line's first character is its byte count plus 32: '#' is 35, so 3 bytes, held in the four
    // characters 2&DA.
    const QByteArray hi("begin 600 hi.txt\n#2&DA\n`\nend\n");
    // Builds the string findsBlocks() makes of a hit. Latin-1 turns each byte into one character,
    // so bytes beyond ASCII compare one for one.
    const auto block = [](const QString &facts, const QByteArray &bytes) {
        return facts + u": "_s + QString::fromLatin1(bytes);
    };
    QTest::newRow("a block between lines of text")
        << ("Here it is:\r\n\r\n" + hello + "\r\nBye\r\n") << QStringList{block(u"hello.txt, 12"_s, hello)};
    QTest::newRow("LF line ends, two blocks, the end line last with no line break")
        << (hi + "between\n" + hi.chopped(1))
        << QStringList{block(u"hi.txt, 3"_s, hi), block(u"hi.txt, 3"_s, hi.chopped(1))};
    const QByteArray spaced("begin 0644 my notes.txt \r\n#2&DA\r\n \r\nend \t\r\n");
    QTest::newRow("a name with spaces, a four-digit mode, white space after end")
        << spaced << QStringList{block(u"my notes.txt, 3"_s, spaced)};
    // The literal is split after \x9f because a hex escape would take the e of "e.txt" as one more
    // digit.
    QTest::newRow("a name in UTF-8") << QByteArray(
        "begin 644 Gr\xc3\xbc\xc3\x9f"
        "e.txt\n`\nend\n") << QStringList{u"Grüße.txt, 0: begin 644 Gr\u00c3\u00bc\u00c3\u009fe.txt\n`\nend\n"_s};
    // Trailing spaces stand for zero bits; some mailers cut them.
    const QByteArray cut("begin 644 z\n#\n`\nend\n");
    QTest::newRow("a line shorter than its count says") << cut << QStringList{block(u"z, 3"_s, cut)};
    const QByteArray empty("begin 644 empty\nend\n");
    QTest::newRow("an empty file") << empty << QStringList{block(u"empty, 0"_s, empty)};

    QTest::newRow("no end line: text") << QByteArray("begin 644 x\n#2&DA\n") << QStringList();
    QTest::newRow("a line of prose before the end: text, and a block after it found")
        << ("begin 644 x\n#2&DA\nthen some words\nend\n" + hi) << QStringList{block(u"hi.txt, 3"_s, hi)};
    QTest::newRow("an empty line inside: text") << QByteArray("begin 644 x\n#2&DA\n\n`\nend\n") << QStringList();
    QTest::newRow("a line longer than its count: text")
        << QByteArray("begin 644 x\n#2&DA2&DA\n`\nend\n") << QStringList();
    // 'N' is 78, a count of 78 - 32 = 46.
    QTest::newRow("a count over 45: text") << QByteArray("begin 644 x\nN\n`\nend\n") << QStringList();
    QTest::newRow("begin inside a line: text") << QByteArray("Let us begin 644 times\n`\nend\n") << QStringList();
    QTest::newRow("no mode, no name, a mode not octal: text")
        << QByteArray("begin with this\n`\nend\nbegin 644\n`\nend\nbegin 689 x\n`\nend\n") << QStringList();
    QTest::newRow("a block found past many lines that start with b")
        << (QByteArray("b\n").repeated(100) + hi) << QStringList{block(u"hi.txt, 3"_s, hi)};
}

void TestUuencoded::findsBlocks()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, blocks);
    QStringList found;
    qsizetype from = 0;
    while (const std::optional<CUuencodedBlock> block = NextUuencodedBlock(text, from)) {
        found << block->name + u", "_s + QString::number(block->size) + u": "_s
                     + QString::fromLatin1(text.sliced(block->start, block->end - block->start));
        // The end has to lie past the offset asked from, or this loop would not finish.
        from = block->end;
    }
    QCOMPARE(found, blocks);
}

// A search through many lines (begin lines that make no block, and a block
// of many lines) ends at a look once the reading is superseded, so that a
// newer request never waits for the search through the whole text.
void TestUuencoded::stopsWhenSuperseded()
{
    const QByteArray hi("begin 600 hi.txt\n#2&DA\n`\nend\n");
    const qsizetype lines = 4 * CReadingStop::kSlice;
    for (const QByteArray &text : {QByteArray("begin 644 x\n").repeated(lines) + hi,
                                   "begin 644 x\n" + QByteArray("#2&DA\n").repeated(lines) + "end\n"}) {
        // With no stop the block is found, so the empty result below is the stop's doing and not
        // the text's.
        QVERIFY(NextUuencodedBlock(text, 0));
        int looks = 0;
        const CReadingStop superseded(
            [&looks] {
                ++looks;
                return true;
            },
            CReadingStop::kNoBound);
        QVERIFY(!NextUuencodedBlock(text, 0, superseded));
        // One look: told once to end, the search must not go on to ask again.
        QCOMPARE(looks, 1);
    }
}

QTEST_GUILESS_MAIN(TestUuencoded)
#include "tst_uuencoded.moc"
