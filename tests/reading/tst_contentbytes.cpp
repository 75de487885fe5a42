// A part's content decoded a slice at a time (CContentBytes): the bytes are
// those GMime's data wrapper writes out, however the content is cut.
#include "reading/contentbytes.h"
#include "reading/gmimeobjects.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets the C enum travel through a test data column, so that QFETCH can hand it back as its own
// type.
Q_DECLARE_METATYPE(GMimeContentEncoding)

namespace {

// What GMime's data wrapper writes out of bytes in encoding.
QByteArray WrapperBytes(const QByteArray &bytes, GMimeContentEncoding encoding)
{
    (void)ParserOptions();
    const CGObjectPtr<GMimeStream> source(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const CGObjectPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(source.get(), encoding));
    const CGObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper.get(), out.get());
    // The array belongs to the stream, which is released on return, so the result has to be a copy
    // of its own.
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(array->data), static_cast<qsizetype>(array->len));
}

// Lines of filler up to about bytes, so that what follows them comes where
// GMime's filter ends one read of 4,096 bytes and begins the next.
QByteArray Filler(qsizetype bytes)
{
    QByteArray filler;
    // Adds 19-byte lines while at least 20 bytes are wanted, so once a line is added the rest is 1
    // to 19 "x" with no line break. For 4,090 bytes that is 215 lines (4,085 bytes) and 5 "x":
    // what follows starts inside a line, not on a fresh one.
    while (filler.size() + 20 <= bytes)
        filler += "a line before it.\r\n";
    return filler + QByteArray(bytes - filler.size(), 'x');
}

} // namespace

// Holds CContentBytes against GMime itself: the rows give only an encoding and the encoded bytes,
// and the expected content is worked out by WrapperBytes() at run time. A new row therefore needs
// no expected value.
class TestContentBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asGMimeWritesIt_data()
    {
        QTest::addColumn<GMimeContentEncoding>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        // The literal is cut after \x9f because the "e" that follows is a hex digit and would be
        // taken into the escape.
        const QByteArray text = QByteArray("Gr\xc3\xbc\xc3\x9f"
                                           "e, a line of text that goes on for a while.\r\n")
                                    .repeated(300);
        QTest::newRow("base64 in lines") << GMIME_CONTENT_ENCODING_BASE64 << text.toBase64() + "\r\n";
        QByteArray lines;
        // 57 bytes make 76 base64 characters (57 / 3 * 4). As 57 is a multiple of three, no line
        // but the last could end in padding.
        for (qsizetype at = 0; at < text.size(); at += 57)
            lines += text.mid(at, 57).toBase64() + "\r\n";
        QTest::newRow("base64 in 76-character lines") << GMIME_CONTENT_ENCODING_BASE64 << lines;
        QTest::newRow("base64 with junk, padding inside and none at the end")
            << GMIME_CONTENT_ENCODING_BASE64 << QByteArray("SGVs*bG8=\r\nIHdv!cmxk\r\n==QUJD\r\nQUI");
        // Repeated to pass 4,096 bytes, so escapes and soft breaks also come at other places in a
        // read. Only the last "=" ends the content; the earlier ones are followed by "Gr".
        QTest::newRow("quoted-printable")
            << GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
            << QByteArray("Gr=C3=BC=C3=9Fe, soft=\r\n break, =3d lower =c3=a9, bad =ZZ and =\r\nend=").repeated(80);
        QTest::newRow("quoted-printable ending in half an escape")
            << GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE << QByteArray("text =C");
        QTest::newRow("uuencode after lines, data after its end")
            << GMIME_CONTENT_ENCODING_UUENCODE
            << QByteArray("preamble\r\nbegin 644 hi.txt\r\n#2&DA\r\n`\r\nend\r\nbegin 644 two.txt\r\n#2&DA\r\n");
        // "begin " takes bytes 4,090 to 4,095, so the first read ends right after it and the rest
        // of the line comes with the second.
        QTest::newRow("uuencode's begin line across a read")
            << GMIME_CONTENT_ENCODING_UUENCODE << Filler(4090) + "begin 644 a.txt\r\n#2&DA\r\n`\r\nend\r\n";
        QTest::newRow("uuencode's begin line starting a read inside a line")
            << GMIME_CONTENT_ENCODING_UUENCODE << Filler(4096) + "begin 644 b.txt\r\n#2&DA\r\n`\r\nend\r\n";
        // The begin line (17 bytes), 582 data lines of 7 and the "`" line of 3 make 4,094 bytes:
        // "en" ends the first read and "d" begins the second. The data line after the end shows
        // whether the end was seen.
        QTest::newRow("uuencode's end line across a read")
            << GMIME_CONTENT_ENCODING_UUENCODE
            << "begin 644 d.txt\r\n" + QByteArray("#2&DA\r\n").repeated(582) + "`\r\nend\r\n#2&DA\r\n";
        QTest::newRow("uuencode with no begin line")
            << GMIME_CONTENT_ENCODING_UUENCODE << QByteArray("#2&DA\r\nend\r\n");
        QTest::newRow("uuencode's begin line with no line break")
            << GMIME_CONTENT_ENCODING_UUENCODE << QByteArray("x\r\nbegin 644 c");
        QTest::newRow("8bit as it is") << GMIME_CONTENT_ENCODING_8BIT << text;
        QTest::newRow("none declared") << GMIME_CONTENT_ENCODING_DEFAULT << QByteArray("=C3 as typed\r\n");
    }
    void asGMimeWritesIt()
    {
        QFETCH(GMimeContentEncoding, encoding);
        QFETCH(QByteArray, bytes);
        const QByteArray expected = WrapperBytes(bytes, encoding);
        QCOMPARE(CContentBytes::Whole({bytes, encoding}), expected);
        // One and three bytes are less than an escape or a base64 group of four, so state has to
        // last from one slice to the next; 1 MiB holds any row's content whole.
        for (const qsizetype sliceBytes :
             {qsizetype(1), qsizetype(3), qsizetype(77), qsizetype(4096), qsizetype(1) << 20}) {
            CContentBytes reader({bytes, encoding}, sliceBytes);
            QByteArray sliced;
            // Only an empty optional ends the loop; a slice of no bytes would not.
            while (const std::optional<QByteArrayView> slice = reader.Next()) {
                // A small slice size does not bound the slice by itself: at 1 byte asked for, up
                // to 4,099 may come.
                QVERIFY(slice->size() <= std::max<qsizetype>(sliceBytes, 4096) + 3);
                sliced += *slice;
            }
            QVERIFY2(sliced == expected, qPrintable(u"slices of %1"_s.arg(sliceBytes)));
            // Once at its end, the reader has to stay there when asked again.
            QVERIFY(!reader.Next());
        }
    }
};

QTEST_GUILESS_MAIN(TestContentBytes)
#include "tst_contentbytes.moc"
