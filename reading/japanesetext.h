#pragma once

#include "reading/readingstop.h"

#include <QByteArrayView>
#include <QString>

// Japanese text in ISO-2022-JP (RFC 1468) and EUC-JP, read as Windows and
// the web read them: JIS X 0208 with the rows Windows adds to it (NEC's
// row 13: "①" to "⑳", "Ⅰ" to "Ⅹ", "㈱", "№" ...; the NEC-selected IBM
// kanji of rows 89 to 92), half-width katakana (ISO-2022-JP's "ESC ( I",
// EUC-JP's 0x8E), JIS X 0201 Roman ("ESC ( J": "¥", "‾") and, in EUC-JP,
// JIS X 0212 (0x8F). No converter of iconv's reads these: its ISO-2022-JP
// and EUC-JP refuse row 13, and every byte after a refused one is read out
// of step, as other kanji.
//
// The characters are those of iconv's own tables, read once: JIS X 0208 is
// CP932's (the same characters at other bytes), JIS X 0212 is EUC-JP-MS's.
//
// A byte that is not of the charset is read as Latin-1, and a pair that has
// no character as its two bytes; where the web takes bytes as one error (in
// EUC-JP, a lead byte and the 8-bit byte after it that make no character),
// so are they taken here, so that the bytes after them are read in step as
// the web reads them. Control characters and spaces read as themselves in
// any shift state, and an escape that follows another with nothing between
// is no error (adjacent encoded words, joined, hold just that). Past
// kMaxRefusedBytes such bytes in one text, the rest of it is read by
// DecodeLines, as any other charset's. Linear in the bytes. Made until stop
// is due (CReadingStop), looked at every CReadingStop::kSlice bytes.
[[nodiscard]] QString DecodeIso2022Jp(QByteArrayView bytes, const CReadingStop &stop = CReadingStop());
[[nodiscard]] QString DecodeEucJp(QByteArrayView bytes, const CReadingStop &stop = CReadingStop());
