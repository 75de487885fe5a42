#pragma once

#include "message/cmessagekeeper.h"
#include "retrieval/ccheckrecord.h"
#include "retrieval/cpop3capabilities.h"
#include "retrieval/cpop3connection.h"
#include "retrieval/cendingwords.h"
#include "retrieval/cfetchplan.h"
#include "retrieval/cpop3replyreader.h"
#include "retrieval/cprogressbound.h"
#include "retrieval/cretrievalhost.h"
#include "retrieval/cretrwindow.h"
#include "retrieval/cserveraddress.h"
#include "retrieval/ctcpclient.h"
#include "retrieval/cuidlbook.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>
#include <cstdint>

// The client side of a POP3 dialogue (RFC 1939): ask for the server's
// capabilities with CAPA (RFC 2449), encrypt the connection with STLS
// (RFC 2595) where it must be, send UTF8 (RFC 6856) where the server offers
// it, log in with USER and PASS, ask for the message count with STAT (and,
// where the server lists UIDL, for the messages' unique ids), fetch the
// messages with RETR in ascending order, and log out with QUIT. It never
// deletes anything.
//
// A host typed plainly (CServerAddress::Security::StartTls) is checked
// encrypted unless the peer connected to is this computer: the server must
// list STLS, and the check ends before USER when it does not, when STLS gets
// an error reply, when any byte follows STLS's "+OK" before the handshake
// (RFC 8314 section 4.1: an injected reply), or when the handshake or the
// certificate fails. A "pop3://" host means that encryption is not
// required, not that it is refused: to another machine, a server that
// lists STLS gets it, and the check goes on only as it would for a plain
// host; only a server that does not list STLS gets the login in the clear.
// The capabilities read before TLS are dropped, and CAPA is asked again
// over TLS: only that list counts. What a server says in the clear before
// the STLS it must get is shown as unverified, never as its own words.
//
// Each reply must come in time, counted by what arrives (CProgressBound):
// a one-line reply whole within the reply timeout of being awaited, a
// message or listing at least a kilobyte in every reply timeout.
//
// A server that lists PIPELINING gets USER, PASS and STAT (and UIDL) in one
// write where the connection is encrypted or stays on this computer (never
// a password ahead of its USER's reply in the clear), each reply still
// judged in order; and as many RETR commands at once as CRetrWindow allows,
// the replies read as they come. Any other server gets one command at a
// time.
//
// Which messages are fetched is the fetch plan's (CFetchPlan): a message
// whose unique id this window holds already from the same server and user
// (CUidlBook) is not fetched again, and is listed as if it had been; where
// the session could not keep the whole mailbox (STAT's octets say so), LIST
// gives the sizes and the newest messages that fit are fetched.
//
// It talks through a CTcpClient and reaches its window only through a
// CRetrievalHost. A check that meets a problem shows one message box, when
// it ends. An error reply to one RETR does not end it: the session is still
// sound, so the other messages are fetched, and the box at the end names
// those that could not be. A check that ends with fewer messages kept than
// it asked for, less those refused and those that were copies of held
// ones, is a fault, and says so.
class CPop3Retrieval : public QObject
{
    Q_OBJECT
public:
    // The command (or the connection) whose reply the next data answers.
    //
    // Once a reply has been taken whole (a status line; for CAPA, UIDL,
    // LIST and RETR the response with its lines), one function, NextState,
    // says what comes after it:
    //
    //   reply just taken   what the check knows            next
    //   greeting  +                                        CAPA
    //   CAPA      any      STLS due (AsksStls)             STLS; the end (StlsNotOffered) if not listed
    //   CAPA      any      UTF8 listed                     UTF8
    //   CAPA      any      otherwise                       USER (with PASS, STAT, UIDL, when pipelined)
    //   STLS      +        the handshake, once done        CAPA
    //   UTF8      + or -                                   USER (likewise)
    //   USER      +                                        PASS (out already when pipelined)
    //   PASS      +                                        STAT (likewise)
    //   STAT      + count  UIDL asked, or out already      UIDL
    //   STAT, UIDL         no messages                     QUIT, and "You have not mail."
    //   STAT, UIDL         the mailbox may not fit         LIST
    //   STAT, UIDL         otherwise                       RETR (QUIT when the plan fetches none)
    //   LIST      + or -                                   RETR (likewise)
    //   RETR      + or -   more messages in the plan       RETR (as many as the window allows)
    //   RETR      + or -   the last one                    QUIT
    //   QUIT      +                                        the end (Done, or Incomplete)
    //
    // Any other reply that is not "+" ends the check (ServerError;
    // StlsRefused for STLS); a CAPA reply that is no list is a server
    // without extensions. Every other ending comes of what a reply holds (a
    // count that is no number, a line too long, bytes after STLS's "+OK", a
    // message beyond the session's room) or of the socket.
    enum POP3State : std::int32_t {
        POP3_Connect = 0,
        POP3_USER = 1,
        POP3_PASS = 2,
        POP3_STAT = 3,
        POP3_RETR = 4,
        POP3_QUIT = 6,
        POP3_CAPA = 7,
        POP3_STLS = 8,
        POP3_UTF8 = 9,
        POP3_UIDL = 10,
        POP3_LIST = 11,
    };

    // A mailbox of more messages is not asked for its listings (UIDL,
    // LIST): each takes a line a message, held while it is read, and the
    // session could not keep such a mailbox anyway.
    static constexpr std::int32_t kMaxListedMessages = 1'000'000;
    // How long a one-line reply may take, however it trickles, and how long
    // a message or a listing may take for each CProgressBound::kMinBytes
    // (1 KB) of it, before the check ends.
    static constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(120);
    // How long the connection may take to be made: a host that never
    // answers is given up well before the system's own limit of a minute
    // or more.
    static constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);
    // A pipelining check's RETR commands awaiting their replies: at most
    // this many, and at most this many bytes of them (CRetrWindow).
    static constexpr std::int32_t kRetrWindow = CRetrWindow::kMaxCommands;
    static constexpr qsizetype kMaxUnansweredBytes = CRetrWindow::kMaxBytes;

    CPop3Retrieval(CTcpClient &winsock, CRetrievalHost &host, QObject *parent = nullptr);

    // Closes any old connection and connects to the host of the window's
    // host field: on the POP3 port, or encrypted on the POP3S port for a
    // "pop3s://" address. A field that holds no server's name ends the check
    // with a box before anything is connected. May be called at any time.
    void StartCheck();

    // Ends a running check at once and silently: the connection is dropped,
    // nothing is sent first and no box is shown. For a window that closes.
    void CancelCheck();
    // Ends a running check at the user's word: the connection is dropped,
    // nothing is sent first, what the check kept is listed, and the status
    // line says it was stopped; no box. Does nothing when no check runs.
    void StopCheck();

    [[nodiscard]] POP3State State() const { return mState; }
    [[nodiscard]] bool IsChecking() const { return mChecking; }
    [[nodiscard]] std::int32_t MessageCount() const { return intMessageCount; }
    // The message whose reply is awaited or being received.
    [[nodiscard]] std::int32_t CurrentMessage() const { return intCurrentMessage; }
    // The last message asked for with RETR; beyond CurrentMessage while a
    // pipelining check has several asked for.
    [[nodiscard]] std::int32_t LastRequested() const { return mRecord.lastAsked; }
    // The RETR commands awaiting their replies.
    [[nodiscard]] std::int32_t Outstanding() const { return mRecord.window.Outstanding(); }
    // Whether this check's UTF8 got an error reply (it went on without).
    [[nodiscard]] bool Utf8Refused() const { return mRecord.utf8Refused; }
    // What this check kept and found of the session's messages (its
    // FoundThisCheck and Completed), until the next check starts.
    [[nodiscard]] const CMessageKeeper &Keeper() const { return mKeeper; }
    // Whether the capability list that counts lists PIPELINING.
    [[nodiscard]] bool Pipelining() const { return mConnection.capabilities.Has("PIPELINING"); }
    // The user name this check logged in with, as USER carried it (the
    // field may have changed since); empty before USER.
    [[nodiscard]] const QString &LoginUserName() const { return mRecord.loginUserName; }

    // What one session keeps at most, texts and a cost per message together
    // (CMessageKeeper): 2 GiB, or a quarter of the physical memory when
    // that is less. A message beyond it ends the check; what came before it
    // is kept and listed.
    [[nodiscard]] static qint64 DefaultMaxSessionBytes();

    // Lower limits for tests.
    void SetMaxMessageBytes(qsizetype bytes) { mMaxMessageBytes = bytes; }
    void SetMaxSessionBytes(qint64 bytes) { mKeeper.SetLimit(bytes); }
    // The reply timeout; a lower one counts at once, also for the reply
    // awaited now.
    void SetReplyTimeout(std::chrono::milliseconds timeout);
    // Whether a server that lists UIDL is asked for it (it is, unless a
    // test compares a check without it).
    void SetAsksUidl(bool asks) { mAsksUidl = asks; }
    void SetConnectTimeout(std::chrono::milliseconds timeout) { mConnectTimeout = timeout; }

Q_SIGNALS:
    // The check has ended, however it ended.
    void CheckEnded();

private:
    void OnConnected();
    void OnEncrypted(const QString &protocol);
    void OnDataArrival();
    // Reads what has arrived and answers it.
    void TakeArrival();
    void AfterHandshake(const QString &protocol);
    // The dialogue at work on an event: true for the outermost, whose
    // EndTurn takes what arrived meanwhile.
    [[nodiscard]] bool BeginTurn();
    void EndTurn(bool outer);
    void OnError(int number, const QString &description);
    void OnClosed();
    void OnTimeout();

    void Process();
    // The state that follows the reply just taken (the table above), and
    // the step into it: its command sent, or awaited where it went out
    // already.
    [[nodiscard]] POP3State NextState();
    void Advance();
    // A reply has been taken: the next one is awaited from now on.
    void ReplyAwaited();
    // Takes one whole reply line (with its line break) out of the buffer;
    // false when it has not all arrived yet, or when it is too long, which
    // ends the check.
    [[nodiscard]] bool TakeLine(QByteArray &line);
    void HandleReply(const QByteArray &line);
    void HandleStat(const QByteArray &line);
    // Takes the reply to UIDL or LIST; false while it has not all arrived.
    [[nodiscard]] bool CollectListing();
    // The next reply is a listing (UIDL or LIST) of the mailbox.
    void AwaitListing(POP3State state);
    // Whether the mailbox may be more than the session has room for, so
    // that its sizes decide what is fetched.
    [[nodiscard]] bool NeedsSizes();
    // Makes the fetch plan and asks for its first messages; QUIT when it
    // has none.
    void BeginFetch();
    // Whether this check asks for UIDL, where the count allows listings.
    [[nodiscard]] bool AsksUidl() const;
    // Whether the count allows listings (UIDL, LIST) of the mailbox.
    [[nodiscard]] bool ListingsAsked() const;
    // Whether USER, PASS and STAT go out in one write.
    [[nodiscard]] bool PipelinesLogin() const;
    // Has the keeper count what the collection holds while the login is
    // answered.
    void CountHeldWhileLoggingIn();
    // Whether the counts of the check agree: every message asked for was
    // kept, refused or found held already.
    [[nodiscard]] bool CountsAgree();
    // A reply that is not "+": it ends the check, but for UTF8's "-".
    void HandleRefusal(const QByteArray &line);
    // Takes one multi-line response (to CAPA or RETR); false while it has
    // not all arrived, or when it is beyond its limit, which ends the check.
    [[nodiscard]] bool TakeResponse(QByteArray &statusLine, QByteArray &text);
    // Takes the multi-line reply to UIDL, LIST or RETR, "+" or "-"; false
    // while it has not all arrived, and when it is neither, which ends the
    // check.
    [[nodiscard]] bool TakeAnswer(QByteArray &statusLine, QByteArray &text);
    // Takes the reply to CAPA; false while it has not all arrived.
    [[nodiscard]] bool CollectCapabilities();
    // STLS's "+OK": the handshake starts, unless bytes followed it.
    void StartTls();
    // Whether this check must still be encrypted before it logs in.
    [[nodiscard]] bool NeedsStls() const;
    // Whether this check asks for STLS before it logs in: where it must,
    // and for "pop3://" to another machine where the server lists it.
    [[nodiscard]] bool AsksStls() const;
    // Whether the peer connected to is this computer (the connection's peerLoopback once read).
    [[nodiscard]] bool PeerIsLoopback() const;
    // Sends USER, after both fields are found sendable.
    void BeginLogin();
    [[nodiscard]] bool CollectMessage();
    [[nodiscard]] CMessageKeeper::Kept StoreMessage(QByteArray bytes);
    // Sends RETR for the messages after the last one asked for, as many as
    // the window and the session's room allow (one without PIPELINING).
    void RequestMessages();
    // The reply to the current message is taken: the next one is current.
    void NextMessage();

    // Sends the command whose reply next names, with its argument, and
    // sets the state to next. Between HoldCommands and SendHeldCommands
    // the commands are gathered and go out in one write.
    void SendCommand(POP3State next, const QString &argument = {});
    void HoldCommands() { mConnection.holding = true; }
    void SendHeldCommands();
    // Ends the check when the text of field holds a line break, which
    // cannot be sent; true then.
    [[nodiscard]] bool RefuseLineBreak(EntryField field, const QString &text);
    // A reply as a box may quote it: cut when long, and every password of
    // this run, and the field's, masked (ShownServerReply).
    [[nodiscard]] QString ShownReply(const QByteArray &reply) const;
    // Every password of this run, and the field's.
    [[nodiscard]] QStringList KnownPasswords() const;

    // Ends the check, however it ends (Ending, cendingwords.h).
    // serverWords are the server's reply as shown (ServerError,
    // InvalidReply, StlsRefused) or the socket's description (Network,
    // Tls), socketError the socket's error number. Decides, for each
    // ending, whether the connection is closed and what was kept is
    // listed; the status line and the one box say what EndingWords makes
    // of the facts of the check.
    void End(Ending ending, const QString &serverWords = {}, int socketError = 0,
             ResponseCode serverCode = ResponseCode::None);
    // Ends the check on a server's reply: the reply as shown, and its
    // reason code read from it as it came, before any masking.
    void EndOnReply(Ending ending, const QByteArray &line);
    // The facts of the check as it ends, for its words.
    [[nodiscard]] CEndingFacts Facts(Ending ending, const QString &serverWords, int socketError,
                                     ResponseCode serverCode) const;
    // How this check's connection is protected.
    [[nodiscard]] Protection ConnectionProtection() const;
    // A status line for a check under way; it says so when it is
    // encrypted, or in the clear by the user's choice (ProgressLine).
    void ShowProgress(const QString &status);
    // An encrypted check whose TLS handshake is not done yet.
    [[nodiscard]] bool AwaitingHandshake() const;
    // What the check waits for now.
    [[nodiscard]] Awaited AwaitedReply() const;

    CTcpClient &mWinsock;
    CRetrievalHost &mHost;
    // Fires when a reply may have been awaited too long; mBound decides,
    // on mClock's time since the check began.
    QTimer mTimer;
    QElapsedTimer mClock;
    CProgressBound mBound;
    std::chrono::milliseconds mReplyTimeout = kReplyTimeout;
    std::chrono::milliseconds mConnectTimeout = kConnectTimeout;

    POP3State mState = POP3_Connect;
    bool mChecking = false;
    std::int32_t intMessageCount = 0;
    std::int32_t intCurrentMessage = 0;
    // This check's connection, and what the check has met.
    CPop3Connection mConnection;
    CCheckRecord mRecord;
    // Received bytes not yet consumed: the reply being collected. Its
    // message limit is set before each RETR: the per-message limit, or what
    // the session may still keep when that is less.
    CPop3ReplyReader mReader;
    qsizetype mMaxMessageBytes = CPop3ReplyReader::kMaxMessageBytes;
    // Keeps each message of this check once among those the session holds.
    CMessageKeeper mKeeper;
    // Every password that went out with PASS in this run of the program,
    // each once, to be kept off the screen; held in memory only.
    QStringList mSentPasswords;
    // The unique ids of the messages the window holds, by mailbox, for the
    // window's life.
    CUidlBook mUidlBook;
    bool mAsksUidl = true;
    // The dialogue is at work on an event, and data was announced meanwhile.
    bool mInTurn = false;
    bool mArrivedMeanwhile = false;
};
