#pragma once

#include "message/cmessagekeeper.h"
#include "retrieval/cpop3capabilities.h"
#include "retrieval/cendingwords.h"
#include "retrieval/cpop3replyreader.h"
#include "retrieval/cretrievalhost.h"
#include "retrieval/cserveraddress.h"
#include "retrieval/ctcpclient.h"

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
// it, log in with USER and PASS, ask for the message count with STAT, fetch
// every message with RETR 1 .. n, and log out with QUIT. It never deletes
// anything.
//
// A host typed plainly (CServerAddress::Security::StartTls) is checked
// encrypted unless the peer connected to is this computer: the server must
// list STLS, and the check ends before USER when it does not, when STLS gets
// an error reply, when any byte follows STLS's "+OK" before the handshake
// (RFC 8314 section 4.1: an injected reply), or when the handshake or the
// certificate fails. The capabilities read before TLS are dropped, and CAPA
// is asked again over TLS: only that list counts.
//
// A server that lists PIPELINING gets up to kRetrWindow RETR commands at
// once, of at most kMaxUnansweredBytes together, so that neither side can
// block writing while the other does; the replies are read as they come,
// in order. Any other server gets one RETR at a time.
//
// It talks through a CTcpClient and reaches its window only through a
// CRetrievalHost. A check that meets a problem shows one message box, when
// it ends. An error reply to one RETR does not end it: the session is still
// sound, so the other messages are fetched, and the box at the end names
// those that could not be.
class CPop3Retrieval : public QObject
{
    Q_OBJECT
public:
    // The command (or the connection) whose reply the next data answers.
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
    };

    static constexpr quint16 kPop3Port = CServerAddress::kPop3Port;
    static constexpr quint16 kPop3sPort = CServerAddress::kPop3sPort;
    // How long a reply may take, with nothing arriving, before the check ends.
    static constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(120);
    // How long the connection may take to be made: a host that never
    // answers is given up well before the system's own limit of a minute
    // or more.
    static constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);
    // A pipelining check's RETR commands awaiting their replies: at most
    // this many, and at most this many bytes of them. The replies are read
    // while commands go out, and 1 KB of commands fits any socket buffer,
    // so neither side waits on a write for the other to read. Measured
    // (1,000 messages of 4 KB from Dovecot, behind a 50 ms round trip):
    // 6.7 s with 8 outstanding, 1.2 s with 64, 0.85 s with 100, against
    // 52 s one at a time.
    static constexpr std::int32_t kRetrWindow = 100;
    static constexpr qsizetype kMaxUnansweredBytes = 1024;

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
    [[nodiscard]] std::int32_t LastRequested() const { return mLastRequested; }
    // Whether this check's UTF8 got an error reply (it went on without).
    [[nodiscard]] bool Utf8Refused() const { return mUtf8Refused; }
    // What this check kept and found of the session's messages (its
    // FoundThisCheck and Completed), until the next check starts.
    [[nodiscard]] const CMessageKeeper &Keeper() const { return mKeeper; }
    // Whether the capability list that counts lists PIPELINING.
    [[nodiscard]] bool Pipelining() const { return mCapabilities.Has("PIPELINING"); }

    // What one session keeps at most, texts and a cost per message together
    // (CMessageKeeper): 2 GiB, or a quarter of the physical memory when
    // that is less. A message beyond it ends the check; what came before it
    // is kept and listed.
    [[nodiscard]] static qint64 DefaultMaxSessionBytes();

    // Lower limits for tests.
    void SetMaxMessageBytes(qsizetype bytes) { mMaxMessageBytes = bytes; }
    void SetMaxSessionBytes(qint64 bytes) { mKeeper.SetLimit(bytes); }
    void SetReplyTimeout(std::chrono::milliseconds timeout);
    void SetConnectTimeout(std::chrono::milliseconds timeout) { mConnectTimeout = timeout; }

Q_SIGNALS:
    // The check has ended, however it ended.
    void CheckEnded();

private:
    void OnConnected();
    void OnEncrypted(const QString &protocol);
    void OnDataArrival();
    void OnError(int number, const QString &description);
    void OnClosed();
    void OnTimeout();

    void Process();
    // Takes one whole reply line (with its line break) out of the buffer;
    // false when it has not all arrived yet, or when it is too long, which
    // ends the check.
    [[nodiscard]] bool TakeLine(QByteArray &line);
    void HandleReply(const QByteArray &line);
    void HandleStat(const QByteArray &line);
    // A reply that is not "+": it ends the check, but for UTF8's "-".
    void HandleRefusal(const QByteArray &line);
    // Takes one multi-line response (to CAPA or RETR); false while it has
    // not all arrived, or when it is beyond its limit, which ends the check.
    [[nodiscard]] bool TakeResponse(QByteArray &statusLine, QByteArray &text);
    // Takes the reply to CAPA; false while it has not all arrived.
    [[nodiscard]] bool CollectCapabilities();
    // After the capabilities: STLS, UTF8 or the login, whichever is next.
    void AfterCapabilities();
    // STLS's "+OK": the handshake starts, unless bytes followed it.
    void StartTls();
    // Whether this check must still be encrypted before it logs in.
    [[nodiscard]] bool NeedsStls() const;
    // Whether the peer connected to is this computer (mPeerLoopback once read).
    [[nodiscard]] bool PeerIsLoopback() const;
    // Sends USER, after both fields are found sendable.
    void BeginLogin();
    [[nodiscard]] bool CollectMessage();
    [[nodiscard]] CMessageKeeper::Kept StoreMessage(QByteArray bytes);
    // Sends RETR for the messages after the last one asked for, as many as
    // the window and the session's room allow (one without PIPELINING).
    void RequestMessages();
    // How many bytes the RETR command for this message takes.
    [[nodiscard]] static qsizetype RetrBytes(std::int32_t number);
    // The reply to the current message is taken: the next one is current.
    void NextMessage();

    // Sends the command whose reply next names, with its argument, and
    // sets the state to next.
    void SendCommand(POP3State next, const QString &argument = {});
    // Ends the check when the text of field holds a line break, which
    // cannot be sent; true then.
    [[nodiscard]] bool RefuseLineBreak(EntryField field, const QString &text);
    // A reply as a box may quote it: cut when long, and every password of
    // this run, and the field's, masked (ShownServerReply).
    [[nodiscard]] QString ShownReply(const QByteArray &reply) const;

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
    // Fires when a reply may have been awaited too long; the time since the
    // last command or data decides.
    QTimer mTimer;
    QElapsedTimer mSinceActivity;
    std::chrono::milliseconds mReplyTimeout = kReplyTimeout;
    std::chrono::milliseconds mConnectTimeout = kConnectTimeout;
    // The connection of this check is made.
    bool mConnected = false;

    POP3State mState = POP3_Connect;
    bool mChecking = false;
    std::int32_t intMessageCount = 0;
    std::int32_t intCurrentMessage = 0;
    // Received bytes not yet consumed: the reply being collected. Its
    // message limit is set before each RETR: the per-message limit, or what
    // the session may still keep when that is less.
    CPop3ReplyReader mReader;
    qsizetype mMaxMessageBytes = CPop3ReplyReader::kMaxMessageBytes;
    // Keeps each message of this check once among those the session holds.
    CMessageKeeper mKeeper;
    // The messages of this check whose RETR had an error reply: how many,
    // the first few of them (a long list would only fill the box), and the
    // first such reply as shown.
    static constexpr qsizetype kNamedUnretrieved = 5;
    std::int32_t mUnretrievedCount = 0;
    QList<std::int32_t> mUnretrieved;
    QString mFirstRetrError;
    ResponseCode mFirstRetrErrorCode = ResponseCode::None;
    // Whether this check has shown "You have not mail.".
    bool mNoMailTold = false;
    // Why the program ended a check on its own: what the host field's text
    // lacks (CServerAddress::Parse), or which field holds a line break.
    QString mHostProblem;
    EntryField mRefusedField = EntryField::UserName;
    // The message that would have taken the session beyond its limit.
    std::int32_t mFullAt = 0;
    // Every password that went out with PASS in this run of the program,
    // each once, to be kept off the screen; held in memory only.
    QStringList mSentPasswords;
    // Where this check connects.
    CServerAddress mServer;
    // The capabilities the server listed; after STLS, those listed over TLS.
    CPop3Capabilities mCapabilities;
    // STLS's "+OK" came and the handshake was asked for.
    bool mStlsStarted = false;
    // Whether the peer of this check's connection is this computer, as read
    // once the connection was made: a closed socket has no peer to ask.
    std::optional<bool> mPeerLoopback;
    // The server refused UTF8; the check went on without it.
    bool mUtf8Refused = false;
    // RETR commands sent and not yet answered, and their bytes.
    std::int32_t mLastRequested = 0;
    std::int32_t mOutstanding = 0;
    qsizetype mUnansweredBytes = 0;
    // Whether this check's connection is encrypted yet, and with which TLS
    // version; false and empty before, and for a plain connection.
    bool mHandshakeDone = false;
    QString mEncryption;
};
