// libFuzzer target: the POP3 dialogue fed any server bytes, in any pieces.
//
// Input layout. Byte 0 sets up the check:
//   bits 0-1  the per-message limit: 0 the real one, else 16, 256 or 4096 bytes
//   bit  2    log in first (greeting, CAPA, USER, PASS replies sent by the
//             harness), so that most inputs reach the STAT and RETR replies
//   bits 3-7  with bit 2: the STAT count the harness announces (0-31); the
//             CAPA reply lists PIPELINING and UIDL when the count is odd
//             (the input then answers UIDL), else is "-ERR"; without bit 2
//             the input must say everything itself
// The rest is a list of steps, each opened by one byte:
//   0x00-0xEF  n: the next n+1 bytes arrive as one piece
//   0xF0 n b   (n+1) KiB of the byte b arrive in one piece (long lines, floods)
//   0xF1       the server closes the connection
//   0xF2       the socket raises an error
//   0xF3       the user starts a new check
//   0xF4       the reply timeout runs out
//   0xF5       the connection becomes encrypted
//   0xF6       the socket refuses the server's certificate
//   0xF7 n     the next n+1 bytes (as UTF-8) become the host field, and the
//              user starts a new check
//   0xF8       the server of the next check is on another machine (or, the
//              next time, on this one again)
//   0xF9 n m   the next n+1 bytes arrive, and the m+1 bytes after them are
//              on the wire behind them: they arrive from inside the client's
//              next write, as QSslSocket's flush announces what it decrypts
//              (or after the first piece, when the client writes nothing)
//   other      the rest of the input arrives one byte at a time
//
// After every step the harness checks what the user and the server can see:
// the client sends only whole commands of the dialogue, asks for messages in
// ascending order, each once, within the count, never ends a check in a
// fault of its own counts ("Fault: ..."), never shows a run of 4 characters of the
// password (a server may echo it, in any reply, in any letter case, as UTF-8
// or as Latin-1, in a reply read either way), shows only boxes of
// a readable size, and keeps every message it stored. A host field connects
// to a host with no spaces, "@" or "/" in it on port 110 or 995, or is
// refused with a box and no connection; a pop3s:// check sends nothing before
// its handshake is done, nor does a plain host on another machine send
// anything but CAPA and STLS before its STLS handshake.

#include "retrieval/cpop3retrieval.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/recordinghost.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// One of these is the password, chosen by the input's length: ASCII,
// Latin-1 letters, and characters beyond Latin-1 and beyond 16 bits.
const QString kPasswords[] = {u"pw-Zq7#x"_s, u"pässwörd"_s, u"Grüße€Ω😀"_s};

// A broken promise: say which, and stop so that libFuzzer keeps the input.
void Fail(int line)
{
    std::fprintf(stderr, "%s:%d: requirement failed\n", __FILE__, line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

void QuietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Harness {
    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval{winsock, host};
    QString password;
    // What the user typed into the host field, case-folded.
    QString typedHosts;
    qsizetype checkedBoxes = 0;
    std::int32_t lastRetr = 0;
    std::int32_t storedCount = 0;
    // A pop3s:// check, and whether its handshake is done.
    bool encryptedCheck = false;
    bool handshakeDone = false;
    // Whether this check's server, and the next one's, is on another machine.
    bool remote = false;
    bool nextRemote = false;

    explicit Harness(const QString &chosen) : password(chosen)
    {
        host.password = password;
        // The input answers CAPA, as any other command: the fake answers
        // nothing by itself.
        winsock.SetDelivery(CFakeTcpClient::Delivery::InsideSend);
    }

    void Start()
    {
        retrieval.StartCheck();
        lastRetr = 0;
        encryptedCheck = winsock.IsEncrypted();
        handshakeDone = false;
        remote = nextRemote;
        winsock.SetPeerLoopback(!remote);
        winsock.ServerAccepts();
        CheckWritten();
    }

    void StartWithHost(const QString &field)
    {
        host.host = field;
        typedHosts += field.toCaseFolded() + u'\n';
        const int connects = winsock.ConnectCount();
        const qsizetype boxes = host.boxes.size();
        Start();
        if (winsock.ConnectCount() == connects) {
            Require(host.boxes.size() == boxes + 1 && !retrieval.IsChecking());
            return;
        }
        const QString &connected = winsock.RemoteHost();
        Require(!connected.isEmpty() && !connected.contains(u'@') && !connected.contains(u'/'));
        for (const QChar c : connected)
            Require(!c.isSpace());
        Require(winsock.RemotePort()
                == (winsock.IsEncrypted() ? CServerAddress::kPop3sPort : CServerAddress::kPop3Port));
    }

    void Send(const QByteArray &bytes, const QByteArray &ahead = {})
    {
        winsock.ServerSends(bytes, ahead);
        CheckWritten();
    }

    // Every line the client wrote is one command of the dialogue.
    void CheckWritten()
    {
        const QByteArray written = winsock.TakeWritten();
        Require(written.isEmpty() || written.endsWith("\r\n"));
        // Nothing goes out before the server's certificate is accepted.
        Require(written.isEmpty() || !encryptedCheck || handshakeDone);
        // A plain host on another machine logs in only over TLS, unless
        // pop3:// chose the clear.
        const bool loginAllowed = !remote || handshakeDone || encryptedCheck
                                  || host.host.trimmed().startsWith(u"pop3://"_s, Qt::CaseInsensitive);
        for (const QByteArray &line : written.split('\n')) {
            if (line.isEmpty())
                continue;
            Require(line.endsWith('\r'));
            const QByteArray command = line.chopped(1);
            Require(!command.contains('\r'));
            if (command.startsWith("RETR ")) {
                bool ok = false;
                const int number = command.sliced(5).toInt(&ok);
                // In ascending order, each once, within the count.
                Require(ok && number > lastRetr && number <= retrieval.MessageCount());
                Require(loginAllowed);
                lastRetr = number;
            } else if (command != "CAPA" && command != "STLS") {
                Require(loginAllowed);
                Require(command.startsWith("USER ") || command == "PASS " + password.toUtf8()
                        || command == "STAT" || command == "QUIT" || command == "UTF8" || command == "UIDL"
                        || command == "LIST");
            }
        }
        Check();
    }

    void Check()
    {
        // Every box is short enough to read, whatever the server sent.
        for (const CRecordingHost::Box &box : std::as_const(host.boxes))
            Require(box.text.size() <= 2048);
        // Each box once, when it is new: the check reads all the input.
        for (; checkedBoxes < host.boxes.size(); ++checkedBoxes) {
            RequireNoPiece(host.boxes[checkedBoxes].text);
            RequireNoPiece(host.boxes[checkedBoxes].title);
        }
        for (const QString &status : std::as_const(host.statuses)) {
            RequireNoPiece(status);
            // Every message asked for is kept, refused or found held.
            Require(!status.startsWith(u"Fault"_s));
        }
        // Nothing stored is ever lost.
        const std::int32_t stored = host.HasMessages() ? host.Messages().Count() : 0;
        Require(stored >= storedCount);
        storedCount = stored;
        host.statuses.clear();
    }

    // No run of 4 characters of the password is shown, in any letter case,
    // in its UTF-8 or Latin-1 spelling, whichever reply it came in (also
    // before PASS: the field's password is the one about to go out), unless
    // the user typed it into the host field, which is not the server's.
    void RequireNoPiece(const QString &text)
    {
        const QString folded = text.toCaseFolded();
        for (qsizetype at = 0; at + 4 <= password.size(); ++at) {
            if (password[at].isLowSurrogate() || password[at + 3].isHighSurrogate())
                continue;
            const QString piece = password.sliced(at, 4);
            for (const QString &spelling : {piece, QString::fromLatin1(piece.toUtf8()),
                                            QString::fromLatin1(piece.toUpper().toUtf8()),
                                            QString::fromLatin1(piece.toLower().toUtf8())}) {
                const QString foldedPiece = spelling.toCaseFolded();
                Require(!folded.contains(foldedPiece) || typedHosts.contains(foldedPiece));
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(QuietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    Harness harness(kPasswords[size % std::size(kPasswords)]);

    const std::uint8_t setup = data[0];
    static constexpr qsizetype kLimits[] = {CPop3ReplyReader::kMaxMessageBytes, 16, 256, 4096};
    harness.retrieval.SetMaxMessageBytes(kLimits[setup & 3]);
    harness.Start();
    if (setup & 4) {
        harness.Send("+OK ready\r\n");
        harness.Send((setup >> 3) % 2 == 1 ? "+OK\r\nPIPELINING\r\nUIDL\r\n.\r\n" : "-ERR\r\n");
        harness.Send("+OK\r\n");
        harness.Send("+OK\r\n");
        harness.Send("+OK " + QByteArray::number(setup >> 3) + " 100\r\n");
    }

    qsizetype at = 1;
    while (at < input.size()) {
        const auto op = static_cast<std::uint8_t>(input[at++]);
        if (op < 0xF0) {
            const qsizetype n = std::min<qsizetype>(op + 1, input.size() - at);
            harness.Send(input.sliced(at, n));
            at += n;
        } else if (op == 0xF0) {
            if (at + 2 > input.size())
                break;
            const qsizetype kib = static_cast<std::uint8_t>(input[at]) + 1;
            harness.Send(QByteArray(kib * 1024, input[at + 1]));
            at += 2;
        } else if (op == 0xF1) {
            harness.winsock.ServerCloses();
            harness.Check();
        } else if (op == 0xF2) {
            harness.winsock.RaiseError(SocketErrors::ConnectionReset, u"Connection reset by peer"_s);
            harness.Check();
        } else if (op == 0xF3) {
            harness.Start();
        } else if (op == 0xF4) {
            harness.retrieval.SetReplyTimeout(std::chrono::milliseconds(0));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            harness.retrieval.SetReplyTimeout(CPop3Retrieval::kReplyTimeout);
            harness.Check();
        } else if (op == 0xF5) {
            // Only a handshake the client asked for is one.
            harness.handshakeDone =
                harness.handshakeDone || harness.encryptedCheck || harness.winsock.StartTlsCount() > 0;
            harness.winsock.ServerEncrypts(u"TLS 1.3"_s);
            harness.CheckWritten();
        } else if (op == 0xF6) {
            harness.winsock.RaiseError(SocketErrors::CertificateRejected, u"The certificate has expired."_s);
            harness.Check();
        } else if (op == 0xF8) {
            harness.nextRemote = !harness.nextRemote;
        } else if (op == 0xF9) {
            if (at + 2 > input.size())
                break;
            const qsizetype first = static_cast<std::uint8_t>(input[at]) + 1;
            const qsizetype second = static_cast<std::uint8_t>(input[at + 1]) + 1;
            at += 2;
            const QByteArray now = input.mid(at, first);
            const QByteArray ahead = input.mid(at + now.size(), second);
            harness.Send(now, ahead);
            at += now.size() + ahead.size();
        } else if (op == 0xF7) {
            if (at >= input.size())
                break;
            const qsizetype n = std::min<qsizetype>(static_cast<std::uint8_t>(input[at]) + 1, input.size() - at - 1);
            harness.StartWithHost(QString::fromUtf8(input.sliced(at + 1, n)));
            at += 1 + n;
        } else {
            while (at < input.size())
                harness.Send(input.sliced(at++, 1));
        }
        // A check that has ended says nothing more to the server.
        if (!harness.retrieval.IsChecking())
            Require(harness.winsock.TakeWritten().isEmpty());
    }
    return 0;
}
