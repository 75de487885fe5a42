#pragma once

#include "retrieval/cretrievalhost.h"
#include "retrieval/ctcpclient.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>

// The words of a check: what the status line and the one message box say
// when a check ends, and the status line while it runs. The dialogue
// (CPop3Retrieval) gathers the facts of the check and decides what is done
// (closing, listing); every word the user reads about it is made here, from
// those facts alone, so that each ending can be read and tested as a table
// of facts and words.

// How a check ends.
enum class Ending {
    Done,           // the server answered QUIT
    ServerError,    // a reply that is not "+" (to RETR: neither "+" nor "-")
    InvalidReply,   // a "+" reply that cannot be read
    LineTooLong,    // a reply line that never ends
    Closed,         // the server closed the connection
    TimedOut,       // no reply came in time
    TooLarge,       // a message beyond the message limit
    SessionFull,    // a message beyond what the session keeps: fullAt
    FieldRefused,   // the user name or password cannot be sent: refusedField
    HostRefused,    // the host field names no server: hostProblem
    Network,        // a socket error
    Tls,            // a failed TLS handshake or a refused certificate
    StlsNotOffered, // encryption is required and the capabilities lack STLS
    StlsRefused,    // STLS got an error reply
    StlsInjected,   // bytes came after STLS's "+OK", before the handshake,
                    // in the clear or in place of the handshake
    Tampered,       // the encrypted connection broke: bytes that are no TLS,
                    // or TLS that fails, after the handshake
    SessionChanged, // the server began to set the TLS session up again, or
                    // its certificate changed, after the handshake
    Stopped,        // the user stopped the check (Escape)
    Cancelled,      // the window closes
    Incomplete,     // the server answered QUIT, but messages asked for are
                    // neither kept, refused nor held already
};

// The entry field whose text cannot be sent.
enum class EntryField { UserName, Password };

// How the connection of a check is protected.
enum class Protection {
    Plain,       // a plain host whose peer is this machine: nothing leaves it
    ImplicitTls, // "pop3s://": TLS from the first byte
    Stls,        // a plain host on another machine, or "pop3://" to a server
                 // that lists STLS: STLS, then TLS
    Unencrypted, // "pop3://" to a server that does not list STLS: in the
                 // clear, by the user's choice
};

// What the check waited for when it ended.
enum class Awaited { Connection, Greeting, Handshake, Capa, Stls, Utf8, User, Pass, Stat, Uidl, List, Retr, Quit };

// The reason code of an error reply (RFC 3206, in the syntax of RFC 2449).
enum class ResponseCode { None, Auth, InUse, LoginDelay, SysTemp, SysPerm, Other };

// The facts of a check as it ends.
struct CEndingFacts
{
    Ending ending = Ending::Done;
    // The server's reply as shown (ServerError, InvalidReply), or the
    // socket's description (Network, Tls).
    QString serverWords;
    // Whether serverWords came in the clear on a check that was to be
    // encrypted (a greeting that is an error reply, before STLS): anyone on
    // the network could have written them.
    bool unverified = false;
    // The passwords a certificate's text is masked for: the one in the
    // field and those sent in this run (the server's replies in
    // serverWords are masked already).
    QStringList passwords;
    // The socket's error number (Network, Tls): SocketErrors.
    int socketError = 0;
    // What the certificate was found to be (CertificateRejected).
    CRefusedCertificate certificate;
    // Where the check connects: the host as the socket takes it (an IPv6
    // address without brackets) and the port.
    QString host;
    quint16 port = 110;
    Protection protection = Protection::Plain;
    // Whether the TLS handshake is done, and the TLS version it agreed.
    bool encrypted = false;
    QString tlsVersion;
    Awaited awaited = Awaited::Greeting;
    // Whether USER has gone out in this check.
    bool loginSent = false;
    // TimedOut: whether some of the reply came, too slowly (else none did),
    // and the bytes a message or listing must bring in every replyTimeout.
    bool tooSlow = false;
    qint64 minProgressBytes = 0;
    // The messages on the server, the one whose reply was awaited or being
    // received, and how many of this check's were received and kept when it
    // ended (Closed).
    std::int32_t messageCount = 0;
    std::int32_t currentMessage = 0;
    std::int32_t receivedCount = 0;
    // Whether the check had begun retrieving (Closed says what it kept).
    bool retrieving = false;
    // The messages the session lists at the end (Done, Incomplete).
    qsizetype listedCount = 0;
    // What became of the mailbox's messages (Done, Incomplete): asked for
    // with RETR; of those, kept (added to the collection) and found held
    // already (copies: the same Message-ID and text); not asked for,
    // because held already by their unique ids, or left on the server, the
    // oldest, for want of room (the newest that fit were fetched).
    std::int32_t askedCount = 0;
    std::int32_t keptCount = 0;
    std::int32_t copyCount = 0;
    std::int32_t heldByIdCount = 0;
    std::int32_t leftOldestCount = 0;
    // The messages whose RETR had an error reply: how many, the first few,
    // and the first such reply as shown.
    std::int32_t unretrievedCount = 0;
    QList<std::int32_t> unretrieved;
    QString firstRetrError;
    // The reason codes of the replies in serverWords and firstRetrError,
    // read from the replies as they came: a masked run of a password may
    // hide a code's letters in the words shown.
    ResponseCode serverCode = ResponseCode::None;
    ResponseCode firstRetrErrorCode = ResponseCode::None;
    // Whether the check has shown "You have not mail.": one box per check.
    bool noMailTold = false;
    EntryField refusedField = EntryField::UserName;
    // What the host field's text lacks (HostRefused).
    QString hostProblem;
    std::int32_t fullAt = 0;
    qint64 sessionLimit = 0;
    qsizetype maxMessageBytes = 0;
    std::chrono::milliseconds replyTimeout{0};
    // How long a connection may take to be made (TimedOut awaiting the
    // Connection).
    std::chrono::milliseconds connectTimeout{0};
};

// A certificate's box stays shorter than this, however many names, and how
// long, the certificate holds.
inline constexpr qsizetype kMaxBoxCharacters = 1500;

// What the user reads when a check ends. An empty box is no box.
struct CEndingWords
{
    QString status;
    QString box;
    MessageIcon icon = MessageIcon::Exclamation;
    QString title;
};

// The words of the ending the facts describe.
[[nodiscard]] CEndingWords EndingWords(const CEndingFacts &facts);

// The box for a socket error that comes when no check waits for it.
[[nodiscard]] QString LateSocketErrorBox(int number, const QString &description);

// A status line of a check (under way, or the "Done" line with the TLS
// version): first, so that a line cut short still says it, whether the
// connection is encrypted, or in the clear by the user's choice.
[[nodiscard]] QString ProgressLine(Protection protection, bool encrypted, const QString &status,
                                   const QString &tlsVersion = {});

// What a running check's status line shows after its progress, however
// short the progress is cut: how to stop the check.
[[nodiscard]] QString StopHint();

// The reason code that begins the text of an error reply ("-ERR [SYS/TEMP]
// ..."), read case-insensitively; a hierarchical code counts by its known
// levels (RFC 2449 section 8: "[SYS/TEMP/DISK]" is SYS/TEMP).
[[nodiscard]] ResponseCode ReadResponseCode(QStringView reply);

// A host as typed after "pop3s://" or "pop3://": an IPv6 address in brackets.
[[nodiscard]] QString TypedHost(const QString &host);
