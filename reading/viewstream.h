#pragma once

#include "reading/contentbytes.h"
#include "reading/gmimeobjects.h"
#include "reading/readingstop.h"

#include <QByteArray>

#include <gmime/gmime.h>

#include <initializer_list>

// Bytes of an array that is kept alive with them (shared, not copied).
struct CHeldBytes {
    QByteArray holder;
    qsizetype start = 0;
    qsizetype size = 0;
};

// A GMime stream that reads pieces of bytes one after the other, where they
// are: the store's copy of a message is never copied for the parser, and
// the parts GMime makes of it keep their content as views of it (the
// parser keeps a part's content as a substream, this stream's own kind).
// Once stop is superseded, the stream ends: the parser stops at its next
// read, a few kilobytes on.
[[nodiscard]] CGObjectPtr<GMimeStream> ViewStream(std::initializer_list<CHeldBytes> pieces, const CReadingStop &stop);

// The content of a part as it travels, and its transfer encoding. Of a
// part parsed from a ViewStream, a view of the stream's bytes, valid while
// the part is; of any other, its bytes copied into held.
[[nodiscard]] CEncodedContent EncodedContentOf(GMimePart *part, QByteArray &held);
