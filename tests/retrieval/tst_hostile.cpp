// What the user sees when a server misbehaves: a scripted server on loopback
// drives the real TCP client and the POP3 dialogue through bad input, and
// each row names the one box, the last status line, what stays stored and
// whether the list is filled. Nothing may hang: every row is bounded.

#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "message/messagetext.h"
#include "tests/support/pop3conversation.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scriptedserver.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Pop3;

namespace {

// The script expects this name and kPassword on the wire, and the tests put the same values into
// the recording host, so both sides must change together: a client line that differs from the
// script is no longer the one the server waits for.
const QByteArray kUser = "ann";
// Chosen so that no server text below holds it by chance.
const QByteArray kPassword = "s3cr3t-Pw";

// The two messages differ in each header and in the body, so the comparison of the stored texts
// shows which message was kept and in which order.
const QByteArray kOne = "Message-ID: <one@example.org>\r\nFrom: Ann\r\nSubject: First\r\n\r\nHello.\r\n";
const QByteArray kTwo = "Message-ID: <two@example.org>\r\nFrom: Bob\r\nSubject: Second\r\n\r\nBye.\r\n";

constexpr qint64 kMiB = 1024 * 1024;
// Long enough for any row on a loaded machine (a row takes well under a
// second), short enough that a row that hangs fails here, with its name,
// rather than at CTest's timeout.
constexpr int kRowTimeoutMs = 20000;
// The lowered reply timeout of the silence rows: long enough that the good
// replies before the silence never miss it on a loaded machine.
constexpr int kSilenceMs = 1000;

// What a check against a misbehaving server must end with.
struct CHostileRow {
    // Rows fill this struct with designated initialisers, which C++ accepts only in declaration
    // order. A field moved or inserted here therefore decides where a row may name it, and its
    // default must suit the rows that leave it out.
    CPop3Conversation conversation{};
    qint64 maxMessageBytes = 0; // 0: the real limit
    int replyTimeoutMs = 0;     // 0: the real timeout
    // Searched for, not compared whole: only a pattern with ^ and $ pins both ends. When it is
    // empty, icon and title are not looked at.
    QString box{};              // pattern of the one box; empty: no box
    MessageIcon icon = MessageIcon::None;
    // Compared exactly when a box is expected, so a row that leaves it out demands a box with an
    // empty title.
    QString title{};
    // An empty pattern matches any line, so a row that left this out would check nothing here.
    QString status{}; // pattern of the last status line
    // True asks for the list to have been filled exactly once, not merely at least once; false
    // asks for not at all.
    bool listed = false;
    // Order counts. The bytes go through DecodeMessageBytes before they are compared with what the
    // host holds.
    QByteArrayList stored{}; // the texts kept, as bytes
};

// The greeting, CAPA's "-ERR", USER's and PASS's replies, and the STAT command.
CPop3Conversation LogIn(const QByteArray &greeting = "+OK ready")
{
    // Ends on the client's STAT with no reply, so each row goes on with the STAT reply it wants to
    // try, good or bad.
    return Greeting(greeting) + NoCapa() + Login(kUser, kPassword) + Client("STAT");
}

// A whole check of these messages.
CPop3Conversation WholeCheck(const QList<QByteArray> &messages, int chunkSize = 0)
{
    return Pop3::Mailbox(messages, kUser, kPassword, chunkSize);
}

// bytes sent in pieces of piece bytes, one every milliseconds.
CPop3Conversation Trickle(const QByteArray &bytes, int milliseconds, qsizetype piece = 1)
{
    CPop3Conversation conversation;
    // mid() stops at the end of the data, so the last piece may be short. A pause follows each
    // piece, the last one too, so the whole takes the number of pieces times milliseconds. piece
    // must be above 0, or the loop would not advance.
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        conversation += Server(bytes.mid(at, piece)) + Pause(milliseconds);
    return conversation;
}

} // namespace

// A test column carries its values through Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace, and before the column is added.
Q_DECLARE_METATYPE(CHostileRow)

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badServer_data();
    void badServer();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void nothingListening();
};

// A row that expects the client to give up by itself ends its script in Stall(): the server then
// stays connected and silent, so the end of the check is the client's doing and not a hang-up it
// merely noticed. Rows that end in Close() test the hang-up itself.
void TestHostile::badServer_data()
{
    QTest::addColumn<CHostileRow>("row");
    const auto row = [](const char *name, const CHostileRow &fields) { QTest::newRow(name) << fields; };

    const MessageIcon exclamation = MessageIcon::Exclamation;
    const QString pop3Error = u"POP3 Error"_s;
    // This prefix and the one below bring their own ^, so a row only appends what was awaited, and
    // the pattern stays anchored at the start of the box.
    const QString closed = u"^The server closed the connection before it sent "_s;
    const QString silent = u"^The server did not send "_s;

    // The data arrives in any pieces.
    row("bytes one at a time", {.conversation = WholeCheck({kOne, kTwo}, 1),
                                .status = u"^Done: 2 messages"_s,
                                .listed = true,
                                .stored = {kOne, kTwo}});
    // The message ends with CR LF "." CR LF. Chopping 4 bytes leaves the CR at the end of the
    // first arrival; LF "." comes next, then CR LF. The pauses keep the pieces apart, so a search
    // that looks at one arrival at a time would miss the end.
    row("terminator split over three arrivals",
        {.conversation = LogIn() + Server("+OK 1 0\r\n") + Client("RETR 1") + Server(RetrReply(kOne).chopped(4))
                         + Pause(20) + Server("\n.") + Pause(20) + Server("\r\n") + Quit("+OK"),
         .status = u"^Done: 1 message"_s,
         .listed = true,
         .stored = {kOne}});

    // Odd bytes are kept as they came.
    const QByteArray controls = "From: \x01\x1b[2J\x7f\r\nSubject: nul\r\n\r\nA\0B\x07\r\n"_ba;
    // The _ba literals carry their length. Built from a plain char pointer, each text would stop
    // at its first NUL, and the row would send and expect less than it shows.
    row("NUL and control bytes",
        {.conversation = Server("+OK \0\x01\x1b[31m ready\r\n"_ba) + Exchange("CAPA", "-ERR \0what"_ba)
                         + Client("USER " + kUser) + Server("+OK\0\r\n"_ba)
                         + Exchange("PASS " + kPassword, "+OK\x08\x7f") + Stat(1, 0) + Retr(1, controls) + Quit("+OK"),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {controls}});
    // 0xFF cannot occur in UTF-8, so the box is expected to show the bytes as Latin-1, with the
    // NUL as a space. Without "+" at the start the line counts as an error reply and is quoted.
    row("binary greeting", {.conversation = Server("\xff\xfe\0garbage\r\n"_ba) + Stall(),
                            .box = u"^POP3 Error: \u00ff\u00fe garbage\r\n$"_s,
                            .icon = exclamation,
                            .title = pop3Error,
                            .status = u"^POP3 Error"_s});
    // POP3 doubles a dot at the start of a line: "." travels as "..", and "..two" as "...two". The
    // client must take one dot off again, and must not take the "." lines of the text for the end
    // of the message.
    const QByteArray dots = "Subject: dots\r\n\r\n.\r\n..two\r\n.\r\n";
    row("lines that begin with dots",
        {.conversation = WholeCheck({dots}), .status = u"^Done"_s, .listed = true, .stored = {dots}});
    // The "." line follows the status line directly, so the CR LF before the dot is the one that
    // ends the status line. A search for CR LF "." CR LF that began after the status line would
    // never find it. One empty text is expected, which is not the same as no text.
    row("empty message",
        {.conversation = LogIn() + Server("+OK 1 0\r\n") + Exchange("RETR 1", "+OK 0 octets\r\n.") + Quit("+OK"),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {QByteArray()}});

    // Lines that never end.
    row("20 MB greeting with no CR LF",
        {.conversation = Flood("A", 20 * kMiB) + Stall(),
         .box = u"^The server sent a line of more than 64 KB that never ends, in place of its greeting"_s,
         .icon = exclamation,
         .status = u"never ends"_s});
    // The repeated "+OK " begins like a good reply, so only the missing line end is wrong. The
    // bound on a line must hold for the status line of a RETR reply too, and not just the bound on
    // a message.
    row("20 MB RETR status line with no CR LF",
        {.conversation = LogIn() + Server("+OK 1 0\r\n") + Client("RETR 1") + Flood("+OK ", 20 * kMiB) + Stall(),
         .box = u"^The server sent a line of more than 64 KB that never ends, in place of message 1 of 1 "
                "\\(RETR 1\\)"_s,
         .icon = exclamation,
         .status = u"never ends"_s});
    // "+OK ready" reads like a whole greeting, but without a line end it may still go on, so the
    // client has to wait and then time out. The number of seconds is left open, as the row lowers
    // the timeout.
    row("status line with no CR LF, then silence",
        {.conversation = Server("+OK ready") + Stall(),
         .replyTimeoutMs = kSilenceMs,
         .box = silent + u"its greeting within \\d+ seconds, so the connection was closed. Try again later.$"_s,
         .icon = exclamation,
         .status = u"^No answer"_s});
    row("status line with no CR LF, then close", {.conversation = Server("+OK ready") + Close(),
                                                  .box = closed + u"its greeting. Try again later.$"_s,
                                                  .icon = exclamation,
                                                  .status = u"closed the connection"_s});
    // What arrived could already be read as 2 messages of 100 bytes, but a line cut short may have
    // lost digits, so it must not be acted on.
    row("STAT reply with no CR LF, then close", {.conversation = LogIn() + Server("+OK 2 100") + Close(),
                                                 .box = closed + u"the reply to STAT. Try again later.$"_s,
                                                 .icon = exclamation,
                                                 .status = u"closed the connection"_s});

    // Replies that are odd but good.
    row("+ alone",
        {.conversation = Greeting("+") + NoCapa() + Exchange("USER " + kUser, "+") + Exchange("PASS " + kPassword, "+")
                         + Stat(1) + Client("RETR 1") + Server("+\r\n" + OnTheWire(kOne)) + Quit("+"),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {kOne}});
    // A bare "+" is enough where only success matters, but STAT must bring a count, so here it is
    // an error. The box quotes the reply with its CR LF; the status line shows it without.
    row("+ alone as the STAT reply", {.conversation = LogIn() + Server("+\r\n") + Stall(),
                                      .box = u"^POP3 Error: \\+\r\n$"_s,
                                      .icon = exclamation,
                                      .title = pop3Error,
                                      .status = u"^POP3 Error: \\+$"_s});
    // The RETR reply is put together from its own status line and OnTheWire(), so that the status
    // line can be in lower case as well.
    row("lower-case replies",
        {.conversation = Greeting("+ok ready") + Exchange("CAPA", "-err unknown") + Exchange("USER " + kUser, "+ok")
                         + Exchange("PASS " + kPassword, "+ok") + Exchange("STAT", "+ok 1 9") + Client("RETR 1")
                         + Server("+ok\r\n" + OnTheWire(kOne)) + Quit("+ok"),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {kOne}});
    row("lower-case error", {.conversation = Greeting("+ok ready") + Exchange("CAPA", "-err unknown")
                                             + Exchange("USER " + kUser, "-err who?") + Stall(),
                             .box = u"^POP3 Error: -err who\\?\r\n$"_s,
                             .icon = exclamation,
                             .title = pop3Error,
                             .status = u"^POP3 Error"_s});
    // Only the one-line replies and the status line of the RETR reply end in a bare LF. The
    // message itself still has its CR LF line ends and terminator.
    row("LF-only one-line replies",
        {.conversation = Server("+OK ready\n") + Client("CAPA") + Server("-ERR\n") + Client("USER " + kUser)
                         + Server("+OK\n") + Client("PASS " + kPassword) + Server("+OK\n") + Client("STAT")
                         + Server("+OK 1 9\n") + Client("RETR 1") + Server("+OK\n" + OnTheWire(kOne)) + Client("QUIT")
                         + Server("+OK\n"),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {kOne}});
    // A multi-line reply ends with CR LF "." CR LF; one that ends with LF "."
    // LF has not ended, and the wait for it is bounded.
    row("LF-only message", {.conversation = Server("+OK ready\n") + Client("CAPA") + Server("-ERR\n")
                                            + Login(kUser, kPassword) + Client("STAT") + Server("+OK 1 0\n")
                                            + Client("RETR 1") + Server("+OK\nFrom: a\n\nbody\n.\n") + Stall(),
                            .replyTimeoutMs = kSilenceMs,
                            .box = silent + u"message 1 of 1 \\(RETR 1\\) within"_s,
                            .icon = exclamation,
                            .status = u"^No answer"_s});
    // sliced(1) drops the first step of the whole check, its greeting, since this row sends its
    // own. The second line must be thrown away: taken as the reply to the next command, it would
    // shift each later reply by one.
    row("extra line after the greeting",
        {.conversation = Server("+OK ready\r\n+OK more\r\n") + WholeCheck({kOne}).sliced(1),
         .status = u"^Done"_s,
         .listed = true,
         .stored = {kOne}});
    // The junk arrives together with the first message. Left in the buffer, it would pass for the
    // status line of message 2, and the real status line would end up in the text.
    row("extra data after a message",
        {.conversation = LogIn() + Server("+OK 2 0\r\n") + Client("RETR 1") + Server(RetrReply(kOne) + "+OK junk\r\n")
                         + Retr(2, kTwo) + Quit("+OK"),
         .status = u"^Done: 2"_s,
         .listed = true,
         .stored = {kOne, kTwo}});
    // The first line answers QUIT and what follows is ignored, even the unfinished "-ERR". An
    // empty mailbox still fills the list, with nothing in it, so listed is true while stored is
    // empty.
    row("extra data after the QUIT reply",
        {.conversation = LogIn() + Server("+OK 0 0\r\n") + Client("QUIT") + Server("+OK bye\r\nGARBAGE\r\n-ERR"),
         .box = u"^You have not mail.$"_s,
         .icon = MessageIcon::Information,
         .status = u"^Done: 0 messages"_s,
         .listed = true});

    // Messages that never end.
    row("flood with no terminator",
        {.conversation = LogIn() + Server("+OK 1 0\r\n") + Client("RETR 1") + Server("+OK\r\n")
                         + Flood("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n", 64 * kMiB) + Stall(),
         .maxMessageBytes = kMiB,
         .box = u"^Message 1 of 1 is larger than 1 MB, more than any real mail, so it was not kept"_s,
         .icon = exclamation,
         .status = u"too large"_s});
    // The flood is a single endless line, but it comes after the status line, so the box must name
    // the limit on a message and not the 64 KB limit on a line. The message that arrived before it
    // stays.
    row("flood after a message was stored",
        {.conversation = LogIn() + Server("+OK 2 0\r\n") + Retr(1, kOne) + Client("RETR 2")
                         + Server("+OK\r\nSubject: big\r\n\r\n") + Flood("y", 64 * kMiB) + Stall(),
         .maxMessageBytes = kMiB,
         .box = u"^Message 2 of 2 is larger than 1 MB"_s,
         .icon = exclamation,
         .status = u"too large"_s,
         .listed = true,
         .stored = {kOne}});

    // Closes and silence.
    row("close before any greeting", {.conversation = Close(),
                                      .box = closed + u"its greeting. Try again later.$"_s,
                                      .icon = exclamation,
                                      .status = u"closed the connection"_s});
    // The second message breaks off after 40 bytes of its reply. Only whole messages are kept and
    // counted, hence "1 of 2", and the list is still filled with the first.
    row("close in the middle of a message",
        {.conversation = LogIn() + Server("+OK 2 0\r\n") + Retr(1, kOne) + Client("RETR 2")
                         + Server(RetrReply(kTwo).first(40)) + Close(),
         .box = closed + u"message 2 of 2 \\(RETR 2\\). 1 of 2 messages arrived and are kept. Try again later.$"_s,
         .icon = exclamation,
         .status = u"closed the connection"_s,
         .listed = true,
         .stored = {kOne}});
    // The message was complete before QUIT, so the missing reply is reported but takes nothing
    // back.
    row("close instead of the QUIT reply",
        {.conversation = LogIn() + Server("+OK 1 0\r\n") + Retr(1, kOne) + Client("QUIT") + Close(),
         .box = closed + u"the reply to QUIT. 1 of 1 messages arrived and are kept. Try again later.$"_s,
         .icon = exclamation,
         .status = u"closed the connection"_s,
         .listed = true,
         .stored = {kOne}});
    row("silence before the greeting", {.conversation = Stall(),
                                        .replyTimeoutMs = kSilenceMs,
                                        .box = silent + u"its greeting within"_s,
                                        .icon = exclamation,
                                        .status = u"^No answer"_s});
    // Written out step by step, because LogIn() already answers PASS, and the silence has to begin
    // before that reply.
    row("silence after PASS", {.conversation = Greeting("+OK") + NoCapa() + Exchange("USER " + kUser, "+OK")
                                               + Client("PASS " + kPassword) + Stall(),
                               .replyTimeoutMs = kSilenceMs,
                               .box = silent + u"the reply to PASS within"_s,
                               .icon = exclamation,
                               .status = u"^No answer"_s});
    // No message is whole when the silence begins, so there is nothing to keep and the list is not
    // filled, unlike the rows where one message had already arrived.
    row("silence in the middle of a message", {.conversation = LogIn() + Server("+OK 2 0\r\n") + Client("RETR 1")
                                                               + Server(RetrReply(kOne).first(30)) + Stall(),
                                               .replyTimeoutMs = kSilenceMs,
                                               .box = silent + u"message 1 of 2 \\(RETR 1\\) within"_s,
                                               .icon = exclamation,
                                               .status = u"^No answer"_s});

    // A byte now and then keeps a connection from falling silent: a line
    // must still be whole in time, and a message keep coming (a kilobyte in
    // every reply timeout).
    const QString tooSlow = u"^The server was sending "_s;
    // 4 + 60 + 2 = 66 bytes, one every 50 ms, take about 3.3 s against a timeout of 1 s. A timer
    // started afresh by each byte would never run out, so the bound has to cover the line as a
    // whole.
    row("a greeting that trickles",
        {.conversation = Trickle("+OK " + QByteArray(60, 'x') + "\r\n", 50),
         .replyTimeoutMs = kSilenceMs,
         .box = tooSlow + u"its greeting too slowly: it had not all come within \\d+ seconds"_s,
         .icon = exclamation,
         .status = u"too slowly"_s});
    // 68 bytes at 50 ms each take about 3.4 s. The padding is zeros, so the reply would be a valid
    // one if it came in time, and only its pace is at fault.
    row("a STAT reply that trickles", {.conversation = LogIn() + Trickle("+OK 1 " + QByteArray(60, '0') + "\r\n", 50),
                                       .replyTimeoutMs = kSilenceMs,
                                       .box = tooSlow + u"the reply to STAT too slowly"_s,
                                       .icon = exclamation,
                                       .status = u"too slowly"_s});
    // The status line comes at once, so the bound on a line is met and the pace of the message is
    // what counts: one byte every 50 ms is about 20 bytes in the 1 s timeout, far below 1 KB.
    row("a message that trickles",
        {.conversation =
             LogIn() + Server("+OK 1 0\r\n") + Client("RETR 1") + Server("+OK\r\n") + Trickle(OnTheWire(kOne), 50),
         .replyTimeoutMs = kSilenceMs,
         .box = tooSlow + u"message 1 of 1 \\(RETR 1\\) too slowly: less than 1 KB came in"_s,
         .icon = exclamation,
         .status = u"too slowly"_s});
    // Slower than any one-line reply may be (about 3 s against a bound of
    // 2 s), but a kilobyte and more in every quarter of the bound, so that a
    // loaded machine's late piece does not end it.
    const QByteArray long24k =
        "Subject: long\r\n\r\n" + QByteArray("0123456789abcdef0123456789abcdef\r\n").repeated(720);
    // The text is 17 + 720 * 34 = 24497 bytes, which makes 12 pieces of up to 2048 bytes, or 12 *
    // 250 ms = 3 s. This passes the 2 s timeout as a whole, yet each 2 s bring about 16 KB, so the
    // check must go on to the end.
    row("a message that keeps coming", {.conversation = LogIn() + Server("+OK 1 0\r\n") + Client("RETR 1")
                                                        + Trickle(RetrReply(long24k), 250, 2048) + Quit("+OK"),
                                        .replyTimeoutMs = 2 * kSilenceMs,
                                        .status = u"^Done: 1 message"_s,
                                        .listed = true,
                                        .stored = {long24k}});

    // Error replies and bad counts.
    // A message the server cannot return does not keep the others back.
    row("-ERR to RETR",
        {.conversation = LogIn() + Server("+OK 3 0\r\n") + Retr(1, kOne) + Err("RETR 2", "-ERR no such message")
                         + Retr(3, kTwo) + Quit("+OK"),
         .box =
             u"^POP3 Error: -ERR no such message\r\nMessage 2 of 3 could not be retrieved; the others are listed.$"_s,
         .icon = exclamation,
         .title = pop3Error,
         .status = u"^Done: 3 messages on the server; 2 listed. 1 could not be retrieved.$"_s,
         .listed = true,
         .stored = {kOne, kTwo}});
    // Each text follows "+OK ", so " 1 0" makes two spaces and "" leaves no count at all.
    // 99999999999 is above 2147483647, the largest 32-bit signed number, and must be refused
    // rather than wrapped round.
    for (const char *count : {"many 100", "-1 0", "1x 0", " 1 0", "0x10 0", "99999999999 0", ""}) {
        const QByteArray reply = "+OK " + QByteArray(count) + "\r\n";
        // The box must quote the reply unchanged, CR LF included. escape() is needed because the
        // "+" of "+OK" would otherwise be an operator of the pattern.
        QTest::addRow("garbage STAT count \"%s\"", count)
            << CHostileRow{.conversation = LogIn() + Server(reply) + Stall(),
                           .box = u"^POP3 Error: "_s + QRegularExpression::escape(QString::fromLatin1(reply)) + u'$',
                           .icon = exclamation,
                           .title = pop3Error,
                           .status = u"^POP3 Error"_s};
    }
    // 2147483647 is 2^31 - 1, the largest count that fits a 32-bit signed number. It is taken at
    // its word: message 1 is fetched and kept, and the totals in the box show the count unchanged.
    row("huge STAT count, then close",
        {.conversation = LogIn() + Server("+OK 2147483647 0\r\n") + Retr(1, kOne) + Client("RETR 2") + Close(),
         .box = closed
                + u"message 2 of 2147483647 \\(RETR 2\\). 1 of 2147483647 messages arrived and are kept. "
                  "Try again later.$"_s,
         .icon = exclamation,
         .status = u"closed the connection"_s,
         .listed = true,
         .stored = {kOne}});
    // The server stays connected after its refusal, so the check must end on the "-ERR" itself and
    // not wait for a close.
    row("-ERR greeting", {.conversation = Greeting("-ERR too busy") + Stall(),
                          .box = u"^POP3 Error: -ERR too busy\r\n$"_s,
                          .icon = exclamation,
                          .title = pop3Error,
                          .status = u"^POP3 Error"_s});
}

// Runs one row from start to end: the script is loaded, a real check runs over loopback, and only
// after CheckEnded are the connection, the box, the status lines and the stored texts examined.
// The macros return from the function at the first failure, so later lines may rely on what
// earlier ones checked.
void TestHostile::badServer()
{
    QFETCH(CHostileRow, row);

    CScriptedServer server;
    QVERIFY(server.Listen());
    server.SetScript(row.conversation);
    CQtTcpClient winsock;
    // The port is known only once the server listens, so Listen() has to come first.
    winsock.SetPortOverride(server.Port());
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    host.userName = QString::fromLatin1(kUser);
    host.password = QString::fromLatin1(kPassword);
    // Declared after the client and the host it works with, so it is destroyed before them.
    CPop3Retrieval retrieval(winsock, host);
    // Zero leaves the limit of the class itself in force; the same goes for the timeout below.
    if (row.maxMessageBytes > 0)
        retrieval.SetMaxMessageBytes(row.maxMessageBytes);
    if (row.replyTimeoutMs > 0)
        retrieval.SetReplyTimeout(std::chrono::milliseconds(row.replyTimeoutMs));
    // The spy records only what is emitted after it is made, so it must exist before StartCheck(),
    // in case a check ends at once.
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);

    retrieval.StartCheck();
    // Runs the event loop while it waits, which the client and the server both need to make
    // progress in this one thread.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);
    // The status line told what was awaited while the check ran.
    QVERIFY2(host.statuses.size() >= 2, qPrintable(host.statuses.join(u" | "_s)));
    QVERIFY(host.statuses.first().startsWith(u"Connecting to 127.0.0.1"_s));
    // The connection is closed once the check has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!server.ClientConnected(), kRowTimeoutMs);
    // One connection for the whole check: a client that quietly tried again after an error would
    // fail here.
    QCOMPARE(server.Connections(), 1);
    QVERIFY2(server.Failures().isEmpty(), qPrintable(server.Failures().join(u"; "_s)));

    if (row.box.isEmpty()) {
        // value(0) gives a default box when the list is empty, where an index would be out of
        // range.
        QVERIFY2(host.boxes.isEmpty(), qPrintable(host.boxes.value(0).text));
    } else {
        QCOMPARE(host.boxes.size(), 1);
        const QRegularExpression pattern(row.box);
        QVERIFY2(pattern.match(host.boxes[0].text).hasMatch(), qPrintable(host.boxes[0].text));
        QCOMPARE(host.boxes[0].icon, row.icon);
        QCOMPARE(host.boxes[0].title, row.title);
    }
    // last() is valid here because at least two status lines were required above.
    QVERIFY2(QRegularExpression(row.status).match(host.statuses.last()).hasMatch(), qPrintable(host.statuses.last()));
    QCOMPARE(host.listCount, row.listed ? 1 : 0);
    QStringList texts;
    // Rows that keep nothing leave texts empty, which then has to equal an empty expected list.
    if (host.HasMessages()) {
        for (const CMessagePtr &message : host.Messages())
            texts << message->MessageText();
    }
    QStringList expected;
    // Decoded by the same function as mail text, so rows can give raw bytes, NUL and controls
    // included, and still be compared with strings.
    for (const QByteArray &text : std::as_const(row.stored))
        expected << DecodeMessageBytes(text);
    QCOMPARE(texts, expected);

    // Checked in all rows, since any of these errors might quote what passed between client and
    // server.
    for (const CRecordingHost::Box &shown : std::as_const(host.boxes))
        QVERIFY(!shown.text.contains(host.password) && !shown.title.contains(host.password));
    for (const QString &line : std::as_const(host.statuses))
        QVERIFY(!line.contains(host.password));
}

// A server may echo what it was sent; the password is still never shown.
void TestHostile::passwordNeverShown_data()
{
    QTest::addColumn<QByteArray>("reply"); // the reply to PASS

    // The first row echoes the password alone, the second the whole command line, so hiding must
    // not depend on what stands before it.
    QTest::newRow("-ERR echoing the password") << QByteArray("-ERR wrong password " + kPassword + "\r\n");
    QTest::newRow("-ERR echoing the PASS line") << QByteArray("-ERR PASS " + kPassword + " refused\r\n");
}

void TestHostile::passwordNeverShown()
{
    QFETCH(QByteArray, reply);
    CScriptedServer server;
    QVERIFY(server.Listen());
    server.SetScript(Greeting("+OK") + NoCapa() + Exchange("USER " + kUser, "+OK") + Client("PASS " + kPassword)
                     + Server(reply) + Stall());
    CQtTcpClient winsock;
    winsock.SetPortOverride(server.Port());
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    host.password = QString::fromLatin1(kPassword);
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);

    QCOMPARE(host.boxes.size(), 1);
    // Shows that the reply is still quoted. Without this, a box that left out the server's words
    // altogether would pass the check below.
    QVERIFY(host.boxes[0].text.startsWith(u"POP3 Error: -ERR"_s));
    QVERIFY2(!host.boxes[0].text.contains(host.password), qPrintable(host.boxes[0].text));
    for (const QString &line : std::as_const(host.statuses))
        QVERIFY2(!line.contains(host.password), qPrintable(line));
}

void TestHostile::nothingListening()
{
    // A port that was free a moment ago.
    quint16 port = 0;
    {
        // Port 0 lets the system choose a free port. It has to be read while the probe listens;
        // the end of the block then closes the probe, so that connections to the port are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    CQtTcpClient winsock;
    winsock.SetPortOverride(port);
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);
    QCOMPARE(host.boxes.size(), 1);
    // Only the heading and the error number are fixed; the wording after the line break is free to
    // change.
    QVERIFY2(host.boxes[0].text.startsWith(u"Winsock Error: #%1\r\n"_s.arg(SocketErrors::ConnectionRefused)),
             qPrintable(host.boxes[0].text));
    // A failed connection shows a box without an icon, unlike the protocol errors above, which
    // carry an exclamation mark.
    QCOMPARE(host.boxes[0].icon, MessageIcon::None);
    QCOMPARE(host.listCount, 0);
}

// Sockets, timers and the waiting macros need an event loop but no window, so a core application
// is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
