#include "reading/charsetlabels.h"
#include "reading/charsettext.h"
#include "reading/gmimeobjects.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(CCharsetReader)

class TestCharsetLabels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelsNameTheirConverter_data();
    void labelsNameTheirConverter();
    void everyLabelOnceEveryConverterAtHand();
    void windows1252IsIconvs();
    void htmlMetaCharset_data();
    void htmlMetaCharset();
};

void TestCharsetLabels::labelsNameTheirConverter_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<CCharsetReader>("reader");
    QTest::addColumn<QByteArray>("iconvName");

    const auto row = [](const char *name, const char *label, const char *encoding, CCharsetReader reader,
                        const char *iconvName) {
        QTest::newRow(name) << QByteArray(label) << QByteArray(encoding) << reader << QByteArray(iconvName);
    };
    using enum CCharsetReader;
    row("JavaMail's name of CP932", "Windows-31J", "Shift_JIS", Iconv, "CP932");
    row("trimmed, any case", " \tSJIS\r\n", "Shift_JIS", Iconv, "CP932");
    row("ISO-2022-JP: this program's", "iso-2022-jp", "ISO-2022-JP", Iso2022Jp, nullptr);
    row("EUC-JP: this program's", "cseucpkdfmtjapanese", "EUC-JP", EucJp, nullptr);
    row("gb2312 as GB18030", "GB2312", "GBK", Iconv, "GB18030");
    row("EUC-KR as Windows' superset", "ks_c_5601-1987", "EUC-KR", Iconv, "CP949");
    row("Big5 as CP950", "big5", "Big5", Iconv, "CP950");
    row("Big5-HKSCS as itself", "Big5-HKSCS", "Big5", Iconv, "BIG5-HKSCS");
    row("Latin-1 as windows-1252", "iso_8859-1:1987", "windows-1252", Iconv, "CP1252");
    row("ASCII: UTF-8, else windows-1252", "us-ascii", "windows-1252", Utf8Lines, nullptr);
    row("UTF-8", "unicode-1-1-utf-8", "UTF-8", Utf8Lines, nullptr);
    row("UTF-16: little-endian", "utf-16", "UTF-16LE", Iconv, "UTF-16LE");
    row("UTF-7, mail's", "unicode-1-1-utf-7", "UTF-7", Iconv, "UTF-7");
    row("not the web's: iconv's own", "iso-2022-kr", "", Utf8Lines, nullptr);
    row("no label", "", "", Utf8Lines, nullptr);
    row("longer than any label", "iso-8859-1-and-then-a-good-deal-more", "", Utf8Lines, nullptr);
}

void TestCharsetLabels::labelsNameTheirConverter()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, encoding);
    QFETCH(CCharsetReader, reader);
    QFETCH(QByteArray, iconvName);

    const std::optional<CCharsetLabel> found = FindCharsetLabel(label);
    QCOMPARE(found.has_value(), !encoding.isEmpty());
    if (!found)
        return;
    QCOMPARE(QByteArrayView(found->encoding.data(), qsizetype(found->encoding.size())), encoding);
    QCOMPARE(found->converter.reader, reader);
    QCOMPARE(QByteArray(found->converter.iconvName), iconvName);
    const CCharsetConverter converter = ConverterForCharset(label.constData());
    QCOMPARE(converter.reader, reader);
    QCOMPARE(QByteArray(converter.iconvName), iconvName);
}

// The table's labels are distinct, and every converter it names is one this
// machine's iconv has, under that very name: GMime passes it on unchanged.
void TestCharsetLabels::everyLabelOnceEveryConverterAtHand()
{
    const std::vector<CCharsetLabel> &labels = CharsetLabels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const CCharsetLabel &row = labels[i];
        const QByteArray label(row.label.data(), qsizetype(row.label.size()));
        QCOMPARE(label, label.toLower().trimmed());
        if (i > 0)
            QVERIFY2(labels[i - 1].label < row.label, label.constData());
        QVERIFY(FindCharsetLabel(label));
        if (row.converter.reader != CCharsetReader::Iconv)
            continue;
        QVERIFY2(OpenToUtf8(row.converter.iconvName), row.converter.iconvName);
        QCOMPARE(QByteArray(g_mime_charset_iconv_name(row.converter.iconvName)).toUpper(),
                 QByteArray(row.converter.iconvName));
    }
    // The names GMime gives: "gb2312" is its "GBK", which the table holds too.
    QCOMPARE(QByteArray(ConverterForCharset("x-gbk").iconvName), "GB18030");
    QCOMPARE(QByteArray(ConverterForCharset("x-no-such-charset").iconvName), "x-no-such-charset");
}

// The characters DecodeLines gives 0x80 to 0x9F are those of iconv's
// CP1252; the bytes it has none for stay as Latin-1 reads them.
void TestCharsetLabels::windows1252IsIconvs()
{
    for (int byte = 0x80; byte <= 0x9f; ++byte) {
        const char bytes[] = {char(byte), '\0'};
        const QString ours = DecodeWindows1252(QByteArrayView(bytes, 1));
        const QString iconvs = DecodeInCharset(QByteArrayView(bytes, 1), "windows-1252");
        QCOMPARE(ours, iconvs);
        QCOMPARE(ours == QString(QChar(byte)),
                 byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d);
        QCOMPARE(WithC1AsWindows1252(QString(QChar(byte))), ours);
    }
}

void TestCharsetLabels::htmlMetaCharset_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("charset");

    QTest::newRow("its encoding's name") << QByteArray("Windows-31J") << QByteArray("shift_jis");
    QTest::newRow("ASCII as windows-1252") << QByteArray("US-ASCII") << QByteArray("windows-1252");
    QTest::newRow("UTF-16 as UTF-8") << QByteArray("utf-16be") << QByteArray("utf-8");
    QTest::newRow("x-user-defined as windows-1252") << QByteArray("x-user-defined") << QByteArray("windows-1252");
    QTest::newRow("not in the table: as it is") << QByteArray("ISO-2022-KR") << QByteArray("iso-2022-kr");
}

void TestCharsetLabels::htmlMetaCharset()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, charset);
    QCOMPARE(HtmlMetaCharset(label), charset);
}

QTEST_GUILESS_MAIN(TestCharsetLabels)
#include "tst_charsetlabels.moc"
