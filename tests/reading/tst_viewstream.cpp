// The parser reading a message where it is kept (ViewStream): parts whose
// content is a view of the kept bytes, read as GMime reads them, and a parse
// that ends once its request is superseded.
#include "reading/contentbytes.h"
#include "reading/gmimeobjects.h"
#include "reading/readingstop.h"
#include "reading/viewstream.h"

#include <QTest>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kHead = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";

// A multipart body of count parts in turn plain, base64 and
// quoted-printable, after a few bytes that are not the body's.
QByteArray Body(int count)
{
    QByteArray body = "not the body";
    for (int i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0:
            body += "--b\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + " as it is.\r\n";
            break;
        case 1:
            body += "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    + ("Part " + QByteArray::number(i) + " in base64.").toBase64() + "\r\n";
            break;
        default:
            body += "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=\r\n=C3=9Fe "
                    + QByteArray::number(i) + "\r\n";
            break;
        }
    }
    return body + "--b--\r\n";
}

CGObjectPtr<GMimeMessage> Parse(const QByteArray &body, const CReadingStop &stop)
{
    const CGObjectPtr<GMimeStream> stream =
        ViewStream({CHeldBytes{kHead, 0, kHead.size()}, CHeldBytes{body, 12, body.size() - 12}}, stop);
    const CGObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return CGObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), ParserOptions()));
}

GMimeMultipart *Top(const CGObjectPtr<GMimeMessage> &message)
{
    GMimeObject *top = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    return top && GMIME_IS_MULTIPART(top) ? GMIME_MULTIPART(top) : nullptr;
}

// What GMime's data wrapper writes out of a part's content.
QByteArray WrapperBytes(GMimePart *part)
{
    const CGObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out.get());
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(array->data), static_cast<qsizetype>(array->len));
}

} // namespace

class TestViewStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each part's content is a view of the body (nothing copied), the bytes
    // GMime reads through the stream.
    void partsAreViews()
    {
        const QByteArray body = Body(30);
        const CGObjectPtr<GMimeMessage> message = Parse(body, CReadingStop());
        GMimeMultipart *top = Top(message);
        QVERIFY(top);
        QCOMPARE(g_mime_multipart_get_count(top), 30);
        for (int i = 0; i < 30; ++i) {
            GMimePart *part = GMIME_PART(g_mime_multipart_get_part(top, i));
            QByteArray held;
            const CEncodedContent content = EncodedContentOf(part, held);
            QVERIFY(held.isNull());
            const auto at = [](const char *byte) { return reinterpret_cast<quintptr>(byte); };
            const qsizetype offset = static_cast<qsizetype>(at(content.bytes.data()) - at(body.constData()));
            QVERIFY(offset > 12 && offset + content.bytes.size() <= body.size());
            const QByteArray decoded = CContentBytes::Whole(content);
            QCOMPARE(decoded, WrapperBytes(part));
            QVERIFY(decoded.contains(QByteArray::number(i)));
        }
    }

    // Once superseded, the stream ends: the parse stops at its next read,
    // with the parts read by then.
    void endsWhenSuperseded()
    {
        constexpr int kParts = 20000;
        const QByteArray body = Body(kParts);
        QCOMPARE(g_mime_multipart_get_count(Top(Parse(body, CReadingStop({}, 10)))), kParts);
        std::atomic<int> looks = 0;
        const CGObjectPtr<GMimeMessage> message = Parse(body, CReadingStop([&looks] { return ++looks > 2; }, 10));
        GMimeMultipart *top = Top(message);
        QVERIFY(top);
        QVERIFY2(g_mime_multipart_get_count(top) < kParts / 20,
                 qPrintable(QString::number(g_mime_multipart_get_count(top))));
    }
};

QTEST_GUILESS_MAIN(TestViewStream)
#include "tst_viewstream.moc"
