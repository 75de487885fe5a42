#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMetaType>

#include <cstdint>

class CFakeTcpClient;

// A POP3 conversation as the wire carries it, step by step: what the server
// sends and what the client must write, in order. Both fakes play it: Play
// on a CFakeTcpClient, byte by byte, and CScriptedServer over loopback. No
// fake answers a command by itself, so what a conversation shows is all the
// wire carries.
//
// The protocol's steps are named after its commands; each is the client's
// line and the server's reply:
//
//     Greeting() + NoCapa() + Login() + Stat(1) + Retr(1, text) + Quit()
//
// is a whole check of a server that knows no extensions, and
//
//     Greeting() + Capa("USER PIPELINING") + Pipelined(Login() + Stat(1)) + ...
//
// one whose USER, PASS and STAT go out in one write ahead of their replies.
struct CPop3Step {
    enum class Kind {
        // The server sends bytes (in pieces of chunkSize, 0 for one piece).
        Server,
        // The client writes one line (bytes without its CR LF).
        Client,
        // The TLS handshake is done (Play only).
        Handshake,
        // The server closes the connection.
        Close,
        // The socket reports an error of this number (Play only).
        SocketError,
        // The server waits, then goes on (CScriptedServer only).
        Pause,
        // The server holds the connection open and says nothing more.
        Stall,
        // The server sends bytes over and over, total bytes in all, as fast as
        // the client reads (CScriptedServer only): lines and messages that
        // never end.
        Flood,
    };
    Kind kind = Kind::Server;
    QByteArray bytes;
    int chunkSize = 0;
    int number = 0; // SocketError: the error; Pause: milliseconds
    qint64 total = 0;
};
using CPop3Conversation = QList<CPop3Step>;
Q_DECLARE_METATYPE(CPop3Conversation)

namespace Pop3 {

// The steps themselves.
CPop3Conversation Server(const QByteArray &bytes, int chunkSize = 0);
CPop3Conversation Client(const QByteArray &line);
CPop3Conversation Handshake();
CPop3Conversation Close();
CPop3Conversation SocketError(int number);
CPop3Conversation Pause(int milliseconds);
CPop3Conversation Stall();
CPop3Conversation Flood(const QByteArray &pattern, qint64 total);

// A command and its one-line reply (CR LF added to both).
CPop3Conversation Exchange(const QByteArray &command, const QByteArray &reply);

// The server's greeting, with CR LF added.
CPop3Conversation Greeting(const QByteArray &line = "+OK POP3 ready");
// CAPA, and the list of these capabilities (separated by spaces).
CPop3Conversation Capa(const QByteArray &tags);
// CAPA, and the "-ERR" of a server that knows no extensions.
CPop3Conversation NoCapa();
// STLS and its reply (the handshake is a step of its own).
CPop3Conversation Stls(const QByteArray &reply = "+OK Begin TLS negotiation");
// USER and PASS, each with its reply.
CPop3Conversation Login(const QByteArray &user = "ann", const QByteArray &password = "secret",
                        const QByteArray &passReply = "+OK logged in");
// STAT, and its reply: the count, and the octets when given.
CPop3Conversation Stat(std::int32_t count, qint64 octets = -1);
// UIDL, and the listing of these ids by number from 1.
CPop3Conversation Uidl(const QByteArrayList &ids);
// LIST, and the listing of these sizes by number from 1.
CPop3Conversation List(const QList<qint64> &sizes);
// RETR of message number, and the message, dot-stuffed and terminated.
CPop3Conversation Retr(std::int32_t number, const QByteArray &text);
// QUIT and its reply.
CPop3Conversation Quit(const QByteArray &reply = "+OK bye");
// A command and an error reply to it.
CPop3Conversation Err(const QByteArray &command, const QByteArray &reply = "-ERR no");
// The same steps, the client's all in one write ahead of the server's
// replies: a client that pipelines them (RFC 2449 section 6.6).
CPop3Conversation Pipelined(const CPop3Conversation &steps);

// The conversation up to and with the client's line command, whose reply
// a test then gives; none of it for an empty command (the greeting's turn).
CPop3Conversation Until(const CPop3Conversation &conversation, const QByteArray &command);

// The reply to RETR of a message: its status line, the message dot-stuffed,
// and the terminator.
QByteArray RetrReply(const QByteArray &text);
// A message as it goes on the wire: dot-stuffed, with its terminator.
QByteArray OnTheWire(const QByteArray &message);

// A whole check of a server that knows no extensions: the greeting, NoCapa,
// the login, STAT with the count, every RETR with its message (in pieces of
// chunkSize), QUIT, and the close.
CPop3Conversation Mailbox(const QList<QByteArray> &messages, const QByteArray &user = "ann",
                          const QByteArray &password = "secret", int chunkSize = 0);

// Plays the conversation on the fake: each server step arrives as one
// DataArrival, and each run of client steps must be exactly what the client
// wrote since the step before it; a server step that no client step comes
// before must find nothing written (but at the start, where what a test
// wrote earlier is its own to read). What the client writes after the last
// step is left unread.
//
// With CFakeTcpClient::Delivery::InsideSend, a server step that the client
// answers is sent with the server's next step on the wire behind it, so
// that this one arrives from inside the client's answer; the client must
// still write what each step says, in order.
void Play(CFakeTcpClient &winsock, const CPop3Conversation &conversation);

} // namespace Pop3
