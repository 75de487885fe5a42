#pragma once

#include "reading/readingstop.h"

#include <QString>

// The text of an HTML document for reading, made without fetching anything.
// The markup is read by the rules of the WHATWG HTML tokenizer
// (htmltokenizer.h), so that the text is the one a browser would show:
// - tags are dropped; comments, and script, style, title, iframe, noembed
//   and noframes leave nothing; textarea, xmp and plaintext show their text
//   as typed;
// - an element whose inline style says display: none (or a visibility that
//   hides it, htmlstyle.h), or that has the hidden attribute, shows nothing,
//   nor does anything in it, up to where a browser's parser ends it (its
//   end tag, an end tag of an element around it, or a start tag that closes
//   it, as <p> closes a <p>); nor does the content of a <template>;
// - block elements and <br> become line breaks, with at most one empty line
//   in a row outside <pre>; paragraphs and headings are set apart by one
//   (inside a list, by a line break; a block right after an item's marker
//   starts no line of its own; a line of no-break spaces alone, as editors
//   write empty paragraphs, is an empty line); an <hr> is a line of its own
//   drawn with "─";
// - list items start with "* ", or in an <ol> with "1. ", "2. " ... (from its
//   start attribute, or an item's value; counted down in a reversed list,
//   from its number of items when it has no start), as letters or Roman
//   numerals when the list's type (or the item's) is "a", "A", "i" or "I";
//   a list inside a list is indented by three spaces; each line of a
//   <blockquote> starts with "> " ("> > " nested); past 32 levels, deeper
//   ones show as the 32nd;
// - <q> is set in quotation marks, “…”, and ‘…’ inside another;
// - an image reads as its alt text, and as nothing when it has none;
// - table cells are set apart by a space; runs of white space collapse to
//   one space except inside <pre>;
// - character references are decoded (htmlreferences.h).
// A link keeps its target after its label, "label (https://example.org/)"
// (what a target shows, and when, is in htmllinks.h). A link that shows no
// text, such as an image with no alt, shows its target where it stands, on
// a line of its own when it comes after a line break. The target closes any
// bidi embedding, override or isolate left open on its line before it, so
// that it reads as it is. A link opened before the last one closed, or
// never closed, shows its target too.
//
// Linear in the length of html; memory linear too, the markers, rules and
// quotation marks added at most twice the length of html. Any input gives a
// result. Lines end in CR LF. Made until stop is due (CReadingStop), looked
// at every so many tags.
[[nodiscard]] QString HtmlToText(QStringView html, const CReadingStop &stop = CReadingStop());
