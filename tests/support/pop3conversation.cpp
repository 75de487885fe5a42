/*
 * Builds POP3 conversations as lists of steps and plays them on a fake socket. The step builders
 * return lists, so tests join them with +, and the command builders combine Client and Server
 * steps. Play has Events merge neighbouring client steps into single writes, then walks the result
 * in order, feeding the server's steps to the fake and comparing what the client wrote with each
 * write. Client lines carry no CR LF until Events adds it, while server bytes go out as they
 * stand, so builders of replies add their own.
 */
#include "tests/support/pop3conversation.h"

#include "tests/support/faketcpclient.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace Pop3 {

namespace {

CPop3Conversation Step(CPop3Step::Kind kind, const QByteArray &bytes = {}, int chunkSize = 0, int number = 0,
                       qint64 total = 0)
{
    CPop3Step step;
    step.kind = kind;
    step.bytes = bytes;
    step.chunkSize = chunkSize;
    step.number = number;
    step.total = total;
    return {step};
}

// Latin-1 maps each byte to one character, so a failure message can show bytes that are not valid
// UTF-8.
QString Shown(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes).replace(u"\r\n"_s, u"\\r\\n"_s);
}

} // namespace

CPop3Conversation Server(const QByteArray &bytes, int chunkSize)
{
    return Step(CPop3Step::Kind::Server, bytes, chunkSize);
}

CPop3Conversation Client(const QByteArray &line)
{
    return Step(CPop3Step::Kind::Client, line);
}

CPop3Conversation Handshake()
{
    return Step(CPop3Step::Kind::Handshake);
}

CPop3Conversation Close()
{
    return Step(CPop3Step::Kind::Close);
}

CPop3Conversation SocketError(int number)
{
    return Step(CPop3Step::Kind::SocketError, {}, 0, number);
}

CPop3Conversation Pause(int milliseconds)
{
    return Step(CPop3Step::Kind::Pause, {}, 0, milliseconds);
}

CPop3Conversation Stall()
{
    return Step(CPop3Step::Kind::Stall);
}

CPop3Conversation Flood(const QByteArray &pattern, qint64 total)
{
    return Step(CPop3Step::Kind::Flood, pattern, 0, 0, total);
}

CPop3Conversation Exchange(const QByteArray &command, const QByteArray &reply)
{
    return Client(command) + Server(reply + "\r\n");
}

CPop3Conversation Greeting(const QByteArray &line)
{
    return Server(line + "\r\n");
}

CPop3Conversation Capa(const QByteArray &tags)
{
    QByteArray reply = "+OK Capability list follows\r\n";
    for (const QByteArray &tag : tags.split(' '))
        reply += tag + "\r\n";
    return Client("CAPA") + Server(reply + ".\r\n");
}

CPop3Conversation NoCapa()
{
    return Exchange("CAPA", "-ERR unknown command");
}

CPop3Conversation Stls(const QByteArray &reply)
{
    return Exchange("STLS", reply);
}

CPop3Conversation Login(const QByteArray &user, const QByteArray &password, const QByteArray &passReply)
{
    return Exchange("USER " + user, "+OK") + Exchange("PASS " + password, passReply);
}

// Negative octets leave the size out: Stat(2) replies "+OK 2" and Stat(2, 300) replies "+OK 2
// 300". Zero is a size and is written.
CPop3Conversation Stat(std::int32_t count, qint64 octets)
{
    return Exchange("STAT", "+OK " + QByteArray::number(count) + (octets >= 0 ? " " + QByteArray::number(octets) : ""));
}

CPop3Conversation Uidl(const QByteArrayList &ids)
{
    QByteArray listing = "+OK\r\n";
    for (qsizetype i = 0; i < ids.size(); ++i)
        listing += QByteArray::number(i + 1) + ' ' + ids[i] + "\r\n";
    return Client("UIDL") + Server(listing + ".\r\n");
}

CPop3Conversation List(const QList<qint64> &sizes)
{
    QByteArray listing = "+OK\r\n";
    for (qsizetype i = 0; i < sizes.size(); ++i)
        listing += QByteArray::number(i + 1) + ' ' + QByteArray::number(sizes[i]) + "\r\n";
    return Client("LIST") + Server(listing + ".\r\n");
}

CPop3Conversation Retr(std::int32_t number, const QByteArray &text)
{
    return Client("RETR " + QByteArray::number(number)) + Server(RetrReply(text));
}

CPop3Conversation Quit(const QByteArray &reply)
{
    return Exchange("QUIT", reply);
}

CPop3Conversation Err(const QByteArray &command, const QByteArray &reply)
{
    return Exchange(command, reply);
}

// Keeps the order within each half: USER, +OK, PASS, +OK becomes USER, PASS, +OK, +OK. The
// commands now stand side by side, which is what makes Events join them into one write. A step
// that is not the client's, a Close for instance, lands among the replies.
CPop3Conversation Pipelined(const CPop3Conversation &steps)
{
    CPop3Conversation commands;
    CPop3Conversation replies;
    for (const CPop3Step &step : steps)
        (step.kind == CPop3Step::Kind::Client ? commands : replies).append(step);
    return commands + replies;
}

// Compares with the line as the step holds it, so command has no CR LF, and stops at the first
// match when the same line occurs twice.
CPop3Conversation Until(const CPop3Conversation &conversation, const QByteArray &command)
{
    if (command.isEmpty())
        return {};
    for (qsizetype i = 0; i < conversation.size(); ++i) {
        if (conversation[i].kind == CPop3Step::Kind::Client && conversation[i].bytes == command)
            return conversation.first(i + 1);
    }
    // qFail only records the failure and does not leave the function, so a value must still be
    // returned.
    QTest::qFail(qPrintable(u"no \"%1\" in the conversation"_s.arg(Shown(command))), __FILE__, __LINE__);
    return conversation;
}

// The octet count is that of the message before stuffing and without the terminator: ".a\r\n" is
// announced as 4 octets though 8 bytes follow.
QByteArray RetrReply(const QByteArray &text)
{
    return "+OK " + QByteArray::number(text.size()) + " octets\r\n" + OnTheWire(text);
}

QByteArray OnTheWire(const QByteArray &message)
{
    QByteArray wire;
    wire.reserve(message.size() + 16);
    bool lineStart = true;
    for (const char c : message) {
        if (lineStart && c == '.')
            wire += '.';
        wire += c;
        lineStart = c == '\n';
    }
    // The terminator counts only on a line of its own, so text with an unfinished last line gets
    // CR LF first: "a" becomes "a\r\n.\r\n". An empty message goes out as the terminator only.
    if (!wire.isEmpty() && !wire.endsWith("\r\n"))
        wire += "\r\n";
    wire += ".\r\n";
    return wire;
}

CPop3Conversation Mailbox(const QList<QByteArray> &messages, const QByteArray &user, const QByteArray &password,
                          int chunkSize)
{
    CPop3Conversation conversation =
        Greeting() + NoCapa() + Login(user, password) + Stat(std::int32_t(messages.size()));
    for (qsizetype i = 0; i < messages.size(); ++i)
        conversation += Client("RETR " + QByteArray::number(i + 1)) + Server(RetrReply(messages[i]), chunkSize);
    return conversation + Quit() + Close();
}

namespace {

// A conversation as the fake plays it: each run of client steps joined into
// the one write it must be.
struct CEvent {
    CPop3Step step;
    // When true, step.bytes holds one or more lines, each with its CR LF; otherwise step is as the
    // conversation gave it.
    bool write = false;
};

QList<CEvent> Events(const CPop3Conversation &conversation)
{
    QList<CEvent> events;
    for (const CPop3Step &step : conversation) {
        if (step.kind != CPop3Step::Kind::Client) {
            events.append({step, false});
            continue;
        }
        // Two writes never stand next to each other in the result, since a further client step is
        // added to the last one. Play counts on that when it looks at the events around a server
        // step.
        if (events.isEmpty() || !events.last().write)
            events.append({Step(CPop3Step::Kind::Client).first(), true});
        events.last().step.bytes += step.bytes + "\r\n";
    }
    return events;
}

bool IsServerData(const CEvent &event)
{
    return !event.write && event.step.kind == CPop3Step::Kind::Server;
}

} // namespace

// A failed check returns from Play alone, so a caller that must stop then has to ask QTest whether
// the test has failed.
void Play(CFakeTcpClient &winsock, const CPop3Conversation &conversation)
{
    const QList<CEvent> events = Events(conversation);
    const bool inside = winsock.DeliveryMode() == CFakeTcpClient::Delivery::InsideSend;
    // What the client wrote that no write step has taken yet, and the step
    // that was sent ahead.
    QByteArray written;
    // With InsideSend, take greeting (0), USER (1), +OK (2), PASS (3), +OK (4). Event 0 is sent
    // with event 2 behind it, and sentAhead is 2. At event 1 the client may have written both USER
    // and PASS; only USER is taken off. Event 2 is skipped, and event 3 finds PASS still in
    // written.
    qsizetype sentAhead = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const CEvent &event = events[i];
        if (event.write) {
            written += winsock.TakeWritten();
            const QByteArray &expected = event.step.bytes;
            // The answer to a step sent ahead may follow this one's.
            if (i + 1 == sentAhead) {
                QVERIFY2(written.startsWith(expected),
                         qPrintable(u"step %1: wrote \"%2\""_s.arg(i).arg(Shown(written))));
                written.remove(0, expected.size());
            } else {
                QVERIFY2(written == expected, qPrintable(u"step %1: wrote \"%2\", not \"%3\""_s.arg(i).arg(
                                                  Shown(written), Shown(expected))));
                written.clear();
            }
            continue;
        }
        if (i == sentAhead)
            continue;
        // A step of the server's that no write comes before: the client
        // answered the one before it with nothing.
        if (i > 0 && !events[i - 1].write) {
            written += winsock.TakeWritten();
            QVERIFY2(written.isEmpty(), qPrintable(u"step %1: wrote \"%2\", not nothing"_s.arg(i).arg(Shown(written))));
        }
        const CPop3Step &step = event.step;
        switch (step.kind) {
        case CPop3Step::Kind::Server: {
            QByteArray ahead;
            if (inside && step.chunkSize <= 0 && i + 2 < events.size() && events[i + 1].write
                && IsServerData(events[i + 2]) && events[i + 2].step.chunkSize <= 0) {
                ahead = events[i + 2].step.bytes;
                sentAhead = i + 2;
            }
            if (step.chunkSize <= 0) {
                winsock.ServerSends(step.bytes, ahead);
                break;
            }
            // In pieces: nothing is answered until the last has come.
            for (qsizetype at = 0; at < step.bytes.size(); at += step.chunkSize) {
                // Ten bytes in pieces of 4 go out as 4, 4 and 2. Silence is checked after the
                // first two; what follows the last is left for the next event to judge.
                winsock.ServerSends(step.bytes.mid(at, step.chunkSize));
                if (at + step.chunkSize < step.bytes.size())
                    QVERIFY2(winsock.TakeWritten().isEmpty(), qPrintable(u"step %1, at byte %2"_s.arg(i).arg(at)));
            }
            break;
        }
        case CPop3Step::Kind::Handshake:
            winsock.ServerEncrypts(u"TLS 1.3"_s);
            break;
        case CPop3Step::Kind::Close:
            winsock.ServerCloses();
            break;
        case CPop3Step::Kind::SocketError:
            winsock.RaiseError(step.number, u"the socket's words"_s);
            break;
        case CPop3Step::Kind::Client:
        case CPop3Step::Kind::Pause:
        case CPop3Step::Kind::Stall:
        case CPop3Step::Kind::Flood:
            QFAIL(qPrintable(u"step %1: a step only a server on loopback plays"_s.arg(i)));
        }
    }
    // Looks only at bytes already taken and does not ask the fake for more, so that later writes
    // stay there for the test.
    QVERIFY2(written.isEmpty(), qPrintable(Shown(written)));
}

} // namespace Pop3
