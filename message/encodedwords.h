#pragma once

#include <QString>
#include <QStringView>

// RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") in an
// unstructured header value, decoded in their charsets; white space
// between two adjacent encoded words is dropped (section 6.2). A malformed
// encoded word stays as typed. Linear in the size of value; any value gives
// a result.
[[nodiscard]] QString DecodeEncodedWords(QStringView value);
