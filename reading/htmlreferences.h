#pragma once

#include <QString>

#include <cstdint>

// HTML's character references, decoded as the HTML5 tokenizer decodes them:
// - named ones by the whole table of HTML5 (htmlnamedreferences.h), the
//   longest name the text starts with first: "&notin;" is U+2209, while
//   "&notit;" is "¬it;", since "not" is one of the old names that HTML also
//   reads with no ";";
// - in an attribute, an old name with no ";" followed by "=" or a letter or
//   digit stays as typed ("?a=1&copy=2" is a URL's parameter);
// - numeric ones, decimal or hex, with or without their ";": 128 to 159
//   through the windows-1252 table, 0, surrogates and values past U+10FFFF
//   as U+FFFD;
// - any other "&" is itself, and what follows it is text.
enum class CHtmlReferenceContext : std::uint8_t { Text, Attribute };

// Decodes the reference at html[at] (an "&"), appends it to out, and gives
// the position after it; when there is none, appends the "&" alone and
// gives at + 1.
[[nodiscard]] qsizetype AppendHtmlReference(QStringView html, qsizetype at, QString &out,
                                            CHtmlReferenceContext context);

// An attribute's value as HTML5 reads it: its references decoded by the
// rules of attributes, a NUL as U+FFFD.
[[nodiscard]] QString DecodeHtmlAttribute(QStringView value);
