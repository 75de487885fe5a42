#pragma once

#include "reading/readingstop.h"

#include <QString>

// The text of a text/enriched part (RFC 1896) for reading: its text, not
// its markup.
// - Formatting commands ("<bold>", "</bold>": a name of up to 60 letters,
//   digits and "-", in any case) are dropped, and "<<" is a "<". A "<" that
//   starts no command is itself.
// - Line breaks (CR LF, LF or CR) are those of RFC 1896: a single one is a
//   space, and a run of n is n - 1 line breaks; inside <nofill> each one is
//   a line break.
// - What <param> holds (the parameter of the command before it: a colour,
//   a font's name) is not shown.
// - Each line of an <excerpt> starts with "> " ("> > " nested; past 32
//   levels, deeper ones show as the 32nd), as a quoted message's lines do.
// A space left by the text's last single line break is dropped. Lines of
// the result end in CR LF, the last one when the text ends in a line break.
// Linear in the length of text; the quote marks added are at most twice its
// length. Made until stop is due (CReadingStop), looked at every so many
// characters.
[[nodiscard]] QString EnrichedToText(QStringView text, const CReadingStop &stop = CReadingStop());
