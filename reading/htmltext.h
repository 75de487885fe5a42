#pragma once

#include "reading/readingstop.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The text of an HTML document for reading, made without fetching anything.
// The markup is read by the rules of the WHATWG HTML tokenizer, so that the
// text is the one a browser would show:
// - tags are dropped; comments end at "-->", "--!>", "<!-->" or "<!--->";
// - script, style, title, iframe, noembed and noframes leave nothing, up to
//   their own end tag ("</script" followed by white space, "/" or ">"; a
//   script's "<!-- <script>" section as HTML5 reads it), or to the end when
//   there is none; textarea, xmp and plaintext show their text as typed;
// - block elements and <br> become line breaks, with at most one empty line
//   in a row outside <pre>; paragraphs and headings are set apart by one
//   (inside a list, by a line break; a block right after an item's marker
//   starts no line of its own; a line of no-break spaces alone, as editors
//   write empty paragraphs, is an empty line);
// - list items start with "* ", or in an <ol> with "1. ", "2. " ... (from its
//   start attribute, or an item's value); a list inside a list is indented
//   by three spaces; each line of a <blockquote> starts with "> " ("> > "
//   nested); past 32 levels, deeper ones show as the 32nd;
// - table cells are set apart by a space; runs of white space collapse to
//   one space except inside <pre>;
// - character references are decoded: the common named ones (an unknown name
//   stays as typed; in an attribute, a name with no ";" before "=" or a
//   letter stays too), and every numeric one, 128 to 159 through the
//   windows-1252 table, 0, surrogates and values past U+10FFFF as U+FFFD.
// A link keeps its target after its label, "label (https://example.org/)",
// unless the label is the target itself or the target only points inside
// the page. The target shown has controls, line breaks and invisible
// formatting characters (bidi controls among them) removed, white space
// inside it %-escaped as a browser sends it (UTF-8), and any bidi
// embedding, override or isolate left open on its line is closed before it,
// so it reads as it is. A link opened before the last one closed, or never
// closed, shows its target too.
//
// Linear in the length of html; memory linear too, the markers and quote
// marks added at most twice the length of html. Any input gives a result.
// Lines end in CR LF. Made until stop is due (CReadingStop), looked at every
// so many tags.
[[nodiscard]] QString HtmlToText(QStringView html, const CReadingStop &stop = CReadingStop());

// The charset an HTML document declares of its own bytes, for a part whose
// MIME header names none: a byte order mark, else the first <meta charset>
// or <meta http-equiv="Content-Type" content="...; charset=..."> found by the
// HTML5 prescan of the first 1,024 bytes (a <meta> inside a comment does not
// count), named as HtmlMetaCharset names it (UTF-16 named in a <meta> reads
// as UTF-8, and US-ASCII, Latin-1 and x-user-defined as windows-1252, as
// HTML5 says). Empty when there is none.
[[nodiscard]] QByteArray HtmlDeclaredCharset(QByteArrayView bytes);
