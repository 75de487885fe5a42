#include "reading/uuencoded.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUuencoded : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsBlocks_data();
    void findsBlocks();
};

void TestUuencoded::findsBlocks_data()
{
    QTest::addColumn<QString>("text");
    // Each block as "name, size: the text it spans".
    QTest::addColumn<QStringList>("blocks");

    // "hello world\n" (12 bytes) and "Hi!" (3), as uuencode writes them.
    const QString hello = u"begin 644 hello.txt\r\n,:&5L;&\\@=V]R;&0*\r\n`\r\nend\r\n"_s;
    const QString hi = u"begin 600 hi.txt\n#2&DA\n`\nend\n"_s;
    QTest::newRow("a block between lines of text")
        << (u"Here it is:\r\n\r\n"_s + hello + u"\r\nBye\r\n"_s) << QStringList{u"hello.txt, 12: "_s + hello};
    QTest::newRow("LF line ends, two blocks, the end line last with no line break")
        << (hi + u"between\n"_s + hi.chopped(1)) << QStringList{u"hi.txt, 3: "_s + hi, u"hi.txt, 3: "_s + hi.chopped(1)};
    QTest::newRow("a name with spaces, a four-digit mode, white space after end")
        << u"begin 0644 my notes.txt \r\n#2&DA\r\n \r\nend \t\r\n"_s
        << QStringList{u"my notes.txt, 3: begin 0644 my notes.txt \r\n#2&DA\r\n \r\nend \t\r\n"_s};
    // Trailing spaces stand for zero bits; some mailers cut them.
    QTest::newRow("a line shorter than its count says")
        << u"begin 644 z\n#\n`\nend\n"_s << QStringList{u"z, 3: begin 644 z\n#\n`\nend\n"_s};
    QTest::newRow("an empty file") << u"begin 644 empty\nend\n"_s << QStringList{u"empty, 0: begin 644 empty\nend\n"_s};

    QTest::newRow("no end line: text") << u"begin 644 x\n#2&DA\n"_s << QStringList();
    QTest::newRow("a line of prose before the end: text, and a block after it found")
        << (u"begin 644 x\n#2&DA\nthen some words\nend\n"_s + hi) << QStringList{u"hi.txt, 3: "_s + hi};
    QTest::newRow("an empty line inside: text") << u"begin 644 x\n#2&DA\n\n`\nend\n"_s << QStringList();
    QTest::newRow("a line longer than its count: text") << u"begin 644 x\n#2&DA2&DA\n`\nend\n"_s << QStringList();
    QTest::newRow("a count over 45: text") << u"begin 644 x\nN\n`\nend\n"_s << QStringList();
    QTest::newRow("begin inside a line: text") << u"Let us begin 644 times\n`\nend\n"_s << QStringList();
    QTest::newRow("no mode, no name, a mode not octal: text")
        << u"begin with this\n`\nend\nbegin 644\n`\nend\nbegin 689 x\n`\nend\n"_s << QStringList();
}

void TestUuencoded::findsBlocks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, blocks);
    QStringList found;
    for (const CUuencodedBlock &block : FindUuencodedBlocks(text))
        found << block.name + u", "_s + QString::number(block.size) + u": "_s
                     + text.sliced(block.start, block.end - block.start);
    QCOMPARE(found, blocks);
}

QTEST_GUILESS_MAIN(TestUuencoded)
#include "tst_uuencoded.moc"
