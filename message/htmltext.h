#pragma once

#include <QString>

// The text of an HTML document for reading, made without fetching anything:
// tags are dropped, the contents of script, style and title elements too;
// block elements and <br> become line breaks, list items start with "* ",
// table cells are set apart by a space; runs of white space collapse to one
// space except inside <pre>; character references are decoded (the common
// named ones and every numeric one; an unknown name stays as typed). A link
// keeps its target after its label, "label (https://example.org/)", unless
// the label is the target itself or the target only points inside the page.
//
// Linear in the length of html; any input gives a result. Lines end in CR LF.
[[nodiscard]] QString HtmlToText(QStringView html);
