#pragma once

#include <QString>

// How a link reads in the text of an HTML document: its label, then its
// target in parentheses, "label (https://example.org/)".

// The target as it is shown, from the href's value (references decoded):
// controls, line and paragraph separators and invisible formatting
// characters (the bidi embeddings, overrides, isolates and marks among them)
// removed, so that it reads as it is; white space at its ends trimmed, and
// inside it %-escaped as a browser sends it (UTF-8), so that no target reads
// as two ("https://a.example/ (https://b.example/)").
[[nodiscard]] QString ShownLinkTarget(QStringView href);

// Whether a link's target is shown after its label (both as shown, the
// label trimmed): not when there is none, when it only points inside the
// page ("#top") or runs a script ("javascript:"), or when the label says it
// already (the target itself, or a mailto: target's address).
[[nodiscard]] bool IsLinkTargetShown(QStringView target, QStringView label);
