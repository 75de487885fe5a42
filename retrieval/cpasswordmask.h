#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Keeps passwords off the screen when a box or the status line quotes what
// a server sent. A server may echo a password, whole or in part, in any
// reply: its greeting (of a later check too), the reply to PASS, an error
// reply to RETR; it may cut it, change its letter case, recode it from
// UTF-8 into Latin-1, or write it so that a plain search misses what the
// eye reads: with an invisible or separating character between its
// letters, decomposed, in fullwidth letters, or backwards inside a
// right-to-left override.
//
// The text is matched as the eye reads it: each grapheme cluster in its NFKD
// form and case-folded, with control characters, white space (and the blank
// braille pattern, drawn as a space) and default-ignorable code points
// (zero-width space, word joiner, soft hyphen, bidi controls ...) left out.
// Every run of 4 or more consecutive characters of a password so read (or,
// of a password shorter than 4, the whole password), forwards or backwards,
// in the password's UTF-8 or Latin-1 spelling and whichever way the reply's
// bytes were read, is replaced by "********" in the text, together with all
// that the eye did not see between its characters. Runs that touch or
// overlap become one mask, and a mask is always 8 characters, so that it
// tells nothing of the length of what it hides. A password that reads as
// nothing (white space or invisible characters only) is masked wherever it
// stands whole, as it was typed or with its control characters as spaces.
// The time taken grows with the text's length plus the passwords' (a suffix
// automaton of each spelling, a long grapheme cluster read in pieces),
// however the text is made.
[[nodiscard]] QString MaskPasswords(const QString &text, const QStringList &passwords);

// A server's reply as a box may quote it: its bytes read as UTF-8 when they
// are valid UTF-8, else as Latin-1, each control character and bidi
// control as a space (WithoutControls) but for the CR LF or LF that ends
// it, every password masked, and a reply longer than 1,024 characters cut
// there with "…" (a reply is at most 512 octets; a longer one that came
// whole is shown cut, so that the box stays readable).
[[nodiscard]] QString ShownServerReply(QByteArrayView reply, const QStringList &passwords);
