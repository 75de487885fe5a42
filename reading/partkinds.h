#pragma once

#include "reading/cmscontent.h"
#include "reading/flowedtext.h"
#include "reading/gmimeobjects.h"
#include "reading/readingstop.h"

#include <QStringList>

#include <gmime/gmime.h>

#include <optional>

// How the MIME walk reads some kinds of part, apart from the walk itself.

// The type a part whose Content-Type is not valid (no "/", or an empty type
// or subtype: "text; charset=us-ascii") is read as: text/plain, its
// parameters kept, as RFC 2045 section 5.2 says. Null for a valid one. The
// part itself is left as parsed: setting a type on it would make GMime
// write its header anew, which never ends for some parameters.
[[nodiscard]] CGObjectPtr<GMimeContentType> PlainTypeOfInvalid(GMimeObject *object);

// A message that cannot be read here: multipart/encrypted (OpenPGP, RFC
// 3156), and application/pkcs7-mime or x-pkcs7-mime (S/MIME, RFC 8551)
// whose smime-type is enveloped-data or authenticated-enveloped-data, or
// which has no smime-type and a name ending in ".p7m".
[[nodiscard]] bool IsEncrypted(GMimeObject *object);
// The one line shown for it.
[[nodiscard]] QString EncryptedLine();

// An S/MIME part (application/pkcs7-mime or x-pkcs7-mime) whose smime-type
// does not name encrypted data: whatever its smime-type and name say, it
// may hold signed data.
[[nodiscard]] bool MayBeOpaqueSigned(GMimeObject *object);
// What such a part holds, read from its content (ReadCmsContent); nothing
// for any other part. What the bytes are decides: a part labelled
// signed-data that holds EnvelopedData is encrypted, one named .p7m with no
// smime-type may be signed. Nothing either once stop is superseded: the
// content is decoded a slice at a time with a look at it, and not read at
// all then.
[[nodiscard]] std::optional<CCmsContent> Pkcs7Content(GMimeObject *object, const CReadingStop &stop);
// The one line shown above the content of an opaque-signed part.
[[nodiscard]] QString SignedLine();

// A report meant to be read as text: message/delivery-status and
// message/disposition-notification (RFC 3464, RFC 8098) and their
// "global-" forms (RFC 6533).
[[nodiscard]] bool IsReport(GMimeContentType *type);

// A text/plain part with nothing but white space (or nothing) in it, the
// no-break space among it.
[[nodiscard]] bool IsBlankText(GMimePart *part);

// A text/plain part in format=flowed (RFC 3676), and its delsp.
[[nodiscard]] std::optional<CFlowedDelSp> FlowedFormat(GMimeContentType *type);

// A calendar part: text/calendar or application/ics, inline or attached.
[[nodiscard]] bool IsCalendar(GMimeObject *object);
// Its summary lines (CalendarText::Summary), its content decoded from its
// transfer encoding and read in its charset as text parts are; one line
// saying why for a part larger than CalendarText::kMaxCalendarBytes, which
// is never decoded.
[[nodiscard]] QStringList CalendarLines(GMimePart *part);

// The bytes of a part's content, its transfer encoding decoded.
[[nodiscard]] QByteArray DecodedContent(GMimePart *part);
