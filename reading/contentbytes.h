#pragma once

#include "reading/readingstop.h"

#include <QByteArray>
#include <QByteArrayView>

#include <gmime/gmime.h>

#include <optional>

// The content of a part as it travels: its bytes (a view of bytes that
// whoever holds the message keeps) and its transfer encoding (RFC 2045
// section 6).
struct CEncodedContent {
    QByteArrayView bytes;
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
};

// The bytes a content decodes to, a slice at a time: base64,
// quoted-printable and uuencode by GMime's decoders (g_mime_encoding_step,
// as GMime's own decoding filter steps them), any other encoding as it
// is, each slice then a view of the content itself, never copied. The
// bytes are those GMime's data wrapper writes out, whatever the slices.
//
// A reader holds one slice of decoded bytes at a time, so that a part of
// any size is looked through with a slice of memory.
class CContentBytes
{
public:
    // Slices of about sliceBytes encoded bytes (at least 1); of uuencode,
    // whole reads of GMime's filter (4,096 bytes), as it finds the end line
    // only inside one.
    CContentBytes(CEncodedContent content, qsizetype sliceBytes);

    // The next decoded bytes, from one slice of the encoded ones: they may
    // be none (a slice of soft line breaks decodes to nothing); nothing at
    // all once every byte was given. Valid until the next call or until
    // this reader is destroyed.
    [[nodiscard]] std::optional<QByteArrayView> Next();

    // The decoded bytes of the whole content at once, in one array (no
    // other copy is made on the way).
    [[nodiscard]] static QByteArray Whole(CEncodedContent content);
    // The same, with a look at stop before each slice: nothing once it is
    // superseded, what was decoded by then left (LeaveIfSuperseded).
    [[nodiscard]] static std::optional<QByteArray> Whole(CEncodedContent content, const CReadingStop &stop);

    // Whether content in encoding is decoded (base64, quoted-printable,
    // uuencode), rather than given as it is.
    [[nodiscard]] static bool Decodes(GMimeContentEncoding encoding);

private:
    // Where uudecode starts: after the first "begin " line, as GMime's
    // filter finds it; -1 for none.
    static qsizetype UudecodeStart(QByteArrayView bytes);
    [[nodiscard]] bool Decodes() const { return Decodes(mContent.encoding); }

    CEncodedContent mContent;
    qsizetype mSliceBytes;
    qsizetype mAt = 0;
    GMimeEncoding mState{};
    bool mEnded = false;
    QByteArray mOut;
};
