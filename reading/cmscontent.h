#pragma once

#include "reading/readingstop.h"

#include <QByteArray>
#include <QByteArrayView>

// What a CMS ContentInfo holds (RFC 5652; S/MIME's application/pkcs7-mime
// carries one, in DER or BER, PKCS #7 as well): read with OpenSSL's
// decoder, which bounds the nesting and checks every length against the
// bytes. Nothing is verified and nothing is decrypted.
struct CCmsContent {
    enum class Kind {
        // SignedData with its content inside (not detached).
        Signed,
        // EnvelopedData, AuthEnvelopedData or EncryptedData: readable
        // only with a key.
        Encrypted,
        // Anything else: not a ContentInfo, another type, a SignedData
        // with no content (certificates only, or a detached signature).
        Other,
    };
    Kind kind = Kind::Other;
    // Of Signed: the bytes of encapContentInfo's eContent (the signed MIME
    // entity), the pieces of a constructed OCTET STRING joined.
    QByteArray content;
};

// Once stop is superseded after the decoder has run, Other, with nothing
// copied.
[[nodiscard]] CCmsContent ReadCmsContent(QByteArrayView der, const CReadingStop &stop = {});
