#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Keeps passwords off the screen when a box or the status line quotes what
// a server sent. A server may echo a password, whole or in part, in any
// reply: its greeting (of a later check too), the reply to PASS, an error
// reply to RETR; it may cut it, change its letter case, or recode it from
// UTF-8 into Latin-1.
//
// In the text, every run of 4 or more consecutive characters of a password
// (or, of a password shorter than 4, the whole password) is replaced by
// "********", whatever its letter case, in the password's UTF-8 or Latin-1
// spelling and whichever way the reply's bytes were read. Runs that touch
// or overlap become one mask, and a mask is always 8 characters, so that
// it tells nothing of the length of what it hides. The time taken grows
// with the text's length plus the passwords' (a suffix automaton of each
// spelling), however the text is made.
[[nodiscard]] QString MaskPasswords(const QString &text, const QStringList &passwords);

// A server's reply as a box may quote it: its bytes read as UTF-8 when they
// are valid UTF-8, else as Latin-1, every password masked, and a reply
// longer than 1,024 characters cut there with "…" (a reply is at most 512
// octets; a longer one that came whole is shown cut, so that the box stays
// readable).
[[nodiscard]] QString ShownServerReply(QByteArrayView reply, const QStringList &passwords);
