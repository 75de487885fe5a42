#include "reading/contentbytes.h"

#include <algorithm>

namespace {

constexpr QByteArrayView kBegin("begin ");
// GMime's filter reads the data wrapper's stream this many bytes at a time.
constexpr qsizetype kFilterRead = 4096;

} // namespace

CContentBytes::CContentBytes(CEncodedContent content, qsizetype sliceBytes)
    : mContent(content), mSliceBytes(std::max<qsizetype>(1, sliceBytes))
{
    if (!Decodes())
        return;
    g_mime_encoding_init_decode(&mState, mContent.encoding);
    if (mContent.encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        mAt = UudecodeStart(mContent.bytes);
        if (mAt < 0) {
            mAt = mContent.bytes.size();
            mEnded = true;
        }
        mState.state |= GMIME_UUDECODE_STATE_BEGIN;
    }
}

bool CContentBytes::Decodes(GMimeContentEncoding encoding)
{
    switch (encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        return true;
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
        return false;
    }
    return false;
}

qsizetype CContentBytes::UudecodeStart(QByteArrayView bytes)
{
    // GMime's filter looks for the begin line from the start of each read
    // (or from a line it held back, one that may be a begin line and whose
    // line break is not in the read yet), a line at a time.
    constexpr qsizetype kRead = kFilterRead;
    const qsizetype size = bytes.size();
    qsizetype heldFrom = -1;
    for (qsizetype readStart = 0; readStart < size; readStart += kRead) {
        const qsizetype end = std::min(size, readStart + kRead);
        qsizetype at = heldFrom >= 0 ? heldFrom : readStart;
        heldFrom = -1;
        while (at < end) {
            const qsizetype left = end - at;
            if (left < kBegin.size()) {
                if (bytes.sliced(at, left) == kBegin.first(left))
                    heldFrom = at;
                break;
            }
            if (bytes.sliced(at, kBegin.size()) == kBegin) {
                const qsizetype lineFeed = bytes.first(end).indexOf('\n', at);
                if (lineFeed >= 0)
                    return lineFeed + 1;
                heldFrom = at;
                break;
            }
            const qsizetype lineFeed = bytes.first(end).indexOf('\n', at);
            at = lineFeed < 0 ? end : lineFeed + 1;
        }
    }
    return -1;
}

std::optional<QByteArrayView> CContentBytes::Next()
{
    if (mEnded)
        return std::nullopt;
    const QByteArrayView bytes = mContent.bytes;
    qsizetype take = std::min(mSliceBytes, bytes.size() - mAt);
    if (mContent.encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        // Its end line is found only inside one read: the slices end where
        // the filter's reads end.
        const qsizetype reads = std::max<qsizetype>(1, mSliceBytes / kFilterRead);
        take = std::min(bytes.size(), (mAt / kFilterRead + reads) * kFilterRead) - mAt;
    }
    QByteArrayView out;
    if (!Decodes()) {
        if (take == 0) {
            mEnded = true;
            return std::nullopt;
        }
        out = bytes.sliced(mAt, take);
    } else {
        // At the end, a decoder's flush is one more step on no bytes,
        // which gives none; past a uuencoded file's end line, GMime's
        // filter decodes nothing more.
        if (take == 0 || (mContent.encoding == GMIME_CONTENT_ENCODING_UUENCODE
                          && (mState.state & GMIME_UUDECODE_STATE_END))) {
            mEnded = true;
            return std::nullopt;
        }
        const char *in = bytes.data() + mAt;
        mOut.resize(static_cast<qsizetype>(g_mime_encoding_outlen(&mState, static_cast<std::size_t>(take))) + 16);
        const std::size_t made = g_mime_encoding_step(&mState, in, static_cast<std::size_t>(take), mOut.data());
        out = QByteArrayView(mOut).first(static_cast<qsizetype>(made));
    }
    mAt += take;
    return out;
}

QByteArray CContentBytes::Whole(CEncodedContent content)
{
    return *Whole(content, CReadingStop());
}

std::optional<QByteArray> CContentBytes::Whole(CEncodedContent content, const CReadingStop &stop)
{
    QByteArray whole;
    CContentBytes reader(content, qsizetype(1) << 20);
    // Base64 carries three bytes in four characters; the other decodings
    // make no more bytes than they read.
    whole.reserve(content.encoding == GMIME_CONTENT_ENCODING_BASE64 ? content.bytes.size() / 4 * 3 + 3
                                                                     : content.bytes.size());
    while (const std::optional<QByteArrayView> slice = reader.Next()) {
        if (stop.Superseded()) {
            stop.LeaveIfSuperseded(whole);
            return std::nullopt;
        }
        whole += *slice;
    }
    return whole;
}
