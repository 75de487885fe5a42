#pragma once

#include <QByteArray>

// CMS ContentInfos put together by hand for the tests (RFC 5652): the
// structure alone, with no signer, certificate or key in it.
namespace CmsTestData {

// A TLV in DER: tag, length (short or long form), content.
inline QByteArray Tlv(char tag, const QByteArray &content)
{
    QByteArray length;
    if (content.size() < 0x80) {
        length += char(content.size());
    } else {
        for (qsizetype rest = content.size(); rest > 0; rest >>= 8)
            length.prepend(char(rest & 0xff));
        length.prepend(char(0x80 | length.size()));
    }
    return tag + length + content;
}

// A constructed TLV in BER's indefinite form, ended by two zero bytes.
inline QByteArray Indefinite(char tag, const QByteArray &content)
{
    return tag + QByteArray("\x80") + content + QByteArray(2, '\0');
}

inline const QByteArray kIdData = Tlv(0x06, QByteArray("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01"));
inline const QByteArray kIdSignedData = Tlv(0x06, QByteArray("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02"));
inline const QByteArray kIdEnvelopedData = Tlv(0x06, QByteArray("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03"));
inline const QByteArray kAes128Cbc = Tlv(0x30, Tlv(0x06, QByteArray("\x60\x86\x48\x01\x65\x03\x04\x01\x02")));
inline const QByteArray kVersion1 = Tlv(0x02, QByteArray("\x01"));
inline const QByteArray kEmptySet = Tlv(0x31, {});

// A ContentInfo of SignedData whose encapContentInfo holds eContent, a TLV
// given whole (an OCTET STRING in any of its forms; empty: detached).
inline QByteArray SignedWith(const QByteArray &eContent)
{
    const QByteArray encap = Tlv(0x30, kIdData + (eContent.isEmpty() ? QByteArray() : Tlv(char(0xa0), eContent)));
    const QByteArray signedData = Tlv(0x30, kVersion1 + kEmptySet + encap + kEmptySet);
    return Tlv(0x30, kIdSignedData + Tlv(char(0xa0), signedData));
}

// The same with content as one OCTET STRING in DER.
inline QByteArray Signed(const QByteArray &content)
{
    return SignedWith(Tlv(0x04, content));
}

// A ContentInfo of EnvelopedData with no recipient.
inline QByteArray Enveloped()
{
    const QByteArray encrypted = Tlv(0x30, kIdData + kAes128Cbc + Tlv(char(0x80), QByteArray(16, 'x')));
    return Tlv(0x30,
               kIdEnvelopedData + Tlv(char(0xa0), Tlv(0x30, Tlv(0x02, QByteArray(1, '\0')) + kEmptySet + encrypted)));
}

} // namespace CmsTestData
