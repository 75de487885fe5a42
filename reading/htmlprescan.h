#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The charset an HTML document declares of its own bytes, for a part whose
// MIME header names none: a byte order mark, else the first <meta charset>
// or <meta http-equiv="Content-Type" content="...; charset=..."> found by the
// HTML5 prescan of the first 1,024 bytes (a <meta> inside a comment does not
// count), named as HtmlMetaCharset names it (UTF-16 named in a <meta> reads
// as UTF-8, and US-ASCII, Latin-1 and x-user-defined as windows-1252, as
// HTML5 says). Empty when there is none.
[[nodiscard]] QByteArray HtmlDeclaredCharset(QByteArrayView bytes);
