#pragma once

#include "bench/mailboxdigest.h"
#include "message/cmessages.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CQtTcpClient;

// What the program's two clients in the benchmark share: fetch_pellomar
// (the dialogue with a stand-in for the window) and window_check (the real
// window): their command line, the TCP client set up for it, and the
// comparison of what the window's collection holds with the mailbox that
// was delivered.
//
//   CLIENT HOST PORT USER PASSWORD [--ca FILE] [--remote] [--expect FILE]
//          [--second-check MAILDIR]
//
// HOST is the host field's text as a user types it: a plain name (checked
// with STLS on another machine), pop3s://name or pop3://name. PORT replaces
// the POP3 or POP3S port. --ca: the certificates of FILE are the only
// authorities trusted, instead of the system's; the certificate is verified
// against the name typed, as always. --remote: the peer counts as another
// machine, so that a plain name on 127.0.0.1 is checked with STLS, as it
// would be across a network. --expect: the digest of the mailbox
// (MailboxDigest) that the collection must match, every message in its
// place. --second-check: two checks in one process, as a user checks again
// in the same window; between them every file in MAILDIR/tmp is moved into
// MAILDIR/new, as a delivery agent delivers, and the first check expects
// the mailbox without them.
namespace BenchCheck {

struct Options {
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    std::optional<QList<QSslCertificate>> authorities;
    bool remote = false;
    // The mailbox, read from --expect's file; empty without it.
    std::vector<MailboxDigest::Entry> expected;
    QString secondCheckMaildir;
};

// The options, or nothing with *error set (a usage line or what is wrong).
[[nodiscard]] std::optional<Options> Parse(const QStringList &arguments, QString *error);

// The client as these options ask.
void Configure(CQtTcpClient &client, const Options &options);

// Moves the files staged in maildir/tmp into maildir/new; how many, or
// nothing with *error set.
[[nodiscard]] std::optional<int> DeliverStaged(const QString &maildir, QString *error);
// How many files maildir/tmp holds.
[[nodiscard]] int StagedCount(const QString &maildir);

// What a check left in the collection, against the mailbox.
struct Verdict {
    std::int32_t announced = 0; // the count STAT gave
    std::int32_t expected = 0;  // the mailbox's messages
    std::int32_t held = 0;      // the collection's messages
    std::int32_t found = 0;     // of the mailbox's messages, those held anywhere
    std::int32_t inPlace = 0;   // those held at their own position
    std::int32_t firstWrong = 0; // the first position that does not hold its message; 0 for none
    // Every message held, in its place, and nothing else; and STAT
    // announced them all.
    [[nodiscard]] bool Sound() const
    {
        return announced == expected && held == expected && inPlace == expected;
    }
    // "announced=A expected=E held=H found=F in_place=K", with prefix before each name.
    [[nodiscard]] QString Fields(const QString &prefix = {}) const;
};

// text on one line, for a field of a figures line: line breaks become
// spaces and double quotes single ones.
[[nodiscard]] QString OneLine(QString text);

// Compares the collection, in its order, with the mailbox's digest.
[[nodiscard]] Verdict Compare(const CMessages &messages, std::int32_t announced,
                              std::span<const MailboxDigest::Entry> expected);

} // namespace BenchCheck
