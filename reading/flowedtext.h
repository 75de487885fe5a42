#pragma once

#include "reading/readingstop.h"

#include <QString>

// Whether the trailing space of a flowed line is the sender's (delsp=no)
// or was added to mark the soft break (delsp=yes), RFC 3676 section 4.2.
enum class CFlowedDelSp { No, Yes };

// The text of a format=flowed body (RFC 3676) for reading: each run of
// flowed lines (a line ending in a space) is joined with the line after
// it into one line, as long as the quote depth stays the same.
//
// - Quote depth is the count of ">" a line begins with; a change of depth
//   ends a paragraph even after a flowed line (section 4.5). Quoted lines
//   keep their depth marks, written ">" for each level and then one space
//   ("> text", ">> text").
// - One space after the quote marks is space-stuffing and is removed
//   (section 4.4).
// - The signature separator "-- " stays a line of its own (section 4.3),
//   and the paragraph before it ends there.
// - With delsp=yes the trailing space of a flowed line is removed before
//   the joining, so a word broken across two lines reads whole.
//
// Lines of text may end in CR LF or LF; lines of the result end in CR LF,
// the last one only when text ends with a line break. Linear in the length
// of text. Made until stop is due (CReadingStop), a slice of lines at a time.
[[nodiscard]] QString FlowedToText(QStringView text, CFlowedDelSp delsp, const CReadingStop &stop = CReadingStop());
