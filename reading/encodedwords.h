#pragma once

#include <QString>
#include <QStringView>

// RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=", a
// language after the charset allowed, RFC 2231 section 5) in an
// unstructured header value or a parameter, decoded.
//
// The words are found here, and each word's payload is decoded on its own
// by GMime's base64 or quoted-printable primitives (a B word padded on its
// own ends there, the next word starts anew). The bytes of adjacent words
// in one charset (by any of its names: one converter reads them) are
// joined before the one conversion of their charset (DecodeInCharset: an
// unknown charset reads as UTF-8, else windows-1252), so that a character
// split across two words reads whole. White space between two adjacent
// encoded words is dropped (section 6.2); a word found inside other text is
// decoded too, as mail is written, and so is a Q word holding raw spaces or
// TABs (PHP writes them), as Python's email reads it, where no "?" but
// that of its "?=" follows its first space. A malformed word (an unknown
// encoding, no closing "?=", white space in a B word or other than spaces
// and TABs in a Q word, characters outside printable ASCII inside it,
// base64 that does not end as base64 does) stays as typed. Control
// characters the words decode to (CR, LF, TAB ...) read as spaces, so a
// decoded value stays on one line.
//
// Linear in the size of value; any value gives a result.
[[nodiscard]] QString DecodeEncodedWords(QStringView value);

// Where a prefix of value that would end at cut (at most most) may end so
// that it ends inside no encoded word that DecodeEncodedWords decodes: at
// cut where that falls inside none; at the end of the word it falls into,
// where that is within the first most characters; else before that word.
// A value of more than most characters is taken to be the start of a
// longer text: where it ends inside what may be a word, that word goes on
// past most. A value of at most most characters is all of its text: a
// word it does not close is none. What a prefix cut there decodes to is
// the start of what value decodes to (but for a character split across
// the words on either side of the cut).
//
// Linear in the size of value.
[[nodiscard]] qsizetype EncodedWordCut(QStringView value, qsizetype cut, qsizetype most);
