#include "reading/cmscontent.h"
#include "tests/reading/cmstestdata.h"

#include <QTest>

using namespace CmsTestData;
using Kind = CCmsContent::Kind;

class TestCmsContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsContentInfo_data();
    void readsContentInfo();
};

void TestCmsContent::readsContentInfo_data()
{
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("content");

    const QByteArray entity("Content-Type: text/plain\r\n\r\nSigned.\r\n");
    QTest::newRow("signed, DER") << Signed(entity) << Kind::Signed << entity;
    QTest::newRow("signed, a content of 70 kB (a length in three bytes)")
        << Signed(QByteArray(70000, 'a')) << Kind::Signed << QByteArray(70000, 'a');
    QTest::newRow("signed, an empty content") << Signed({}) << Kind::Signed << QByteArray();
    // As a streaming signer writes it: the content in pieces, each
    // structure of indefinite length.
    const QByteArray pieces = Indefinite(0x24, Tlv(0x04, entity.first(10)) + Tlv(0x04, entity.sliced(10)));
    QTest::newRow("signed, BER: a constructed OCTET STRING of indefinite length") << SignedWith(pieces)
                                                                                 << Kind::Signed << entity;
    QTest::newRow("signed, BER: pieces inside pieces")
        << SignedWith(Indefinite(0x24, Indefinite(0x24, Tlv(0x04, entity.first(5))) + Tlv(0x04, entity.sliced(5))))
        << Kind::Signed << entity;
    QTest::newRow("signed, BER: every length indefinite") << [&] {
        const QByteArray encap = Indefinite(0x30, kIdData + Indefinite(char(0xa0), pieces));
        return Indefinite(
            0x30, kIdSignedData + Indefinite(char(0xa0), Indefinite(0x30, kVersion1 + kEmptySet + encap + kEmptySet)));
    }() << Kind::Signed << entity;
    QTest::newRow("signed, detached: no content") << SignedWith({}) << Kind::Other << QByteArray();
    QTest::newRow("enveloped") << Enveloped() << Kind::Encrypted << QByteArray();
    QTest::newRow("data alone") << Tlv(0x30, kIdData + Tlv(char(0xa0), Tlv(0x04, entity))) << Kind::Other
                                << QByteArray();

    // What a reader of mail meets when the bytes lie.
    const QByteArray whole = Signed(entity);
    QTest::newRow("empty") << QByteArray() << Kind::Other << QByteArray();
    QTest::newRow("not DER") << QByteArray("Content-Type: text/plain\r\n\r\nhi") << Kind::Other << QByteArray();
    QTest::newRow("cut short") << whole.first(whole.size() - 5) << Kind::Other << QByteArray();
    QTest::newRow("cut in the OID") << whole.first(8) << Kind::Other << QByteArray();
    QTest::newRow("an OCTET STRING longer than the bytes") << [&] {
        QByteArray der = whole;
        der.replace(Tlv(0x04, entity), QByteArray("\x04\x84\x7f\xff\xff\xff") + entity);
        return der;
    }() << Kind::Other << QByteArray();
    QTest::newRow("a length of nine bytes") << QByteArray("\x30\x89\x01\x00\x00\x00\x00\x00\x00\x00\x00", 11)
                                            << Kind::Other << QByteArray();
    QTest::newRow("an indefinite length never ended") << QByteArray(whole).replace(0, 2, "\x30\x80")
                                                      << Kind::Other << QByteArray();
    QTest::newRow("100,000 pieces nested")
        << SignedWith(QByteArray("\x24\x80").repeated(100000) + Tlv(0x04, "x") + QByteArray(200000, '\0'))
        << Kind::Other << QByteArray();
}

void TestCmsContent::readsContentInfo()
{
    QFETCH(QByteArray, der);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, content);
    const CCmsContent read = ReadCmsContent(der);
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.content, content);
    // For a reading that was superseded, nothing is taken out.
    const CCmsContent dropped = ReadCmsContent(der, CReadingStop([] { return true; }, CReadingStop::kNoBound));
    QCOMPARE(dropped.kind, Kind::Other);
    QVERIFY(dropped.content.isEmpty());
}

QTEST_GUILESS_MAIN(TestCmsContent)
#include "tst_cmscontent.moc"
