#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A POP3 server on 127.0.0.1 that plays a script, in the test's own thread:
// send bytes (whole or in pieces), expect a line from the client, pause,
// close. Every connection plays the script given for it (the last script
// repeats for later connections).
//
// The script is the whole conversation. A line that differs from the one
// expected, and a line the client sends after the script's end or while the
// server stalls, is recorded in Failures() and the script goes on. An
// expected line that never came, by the time the next connection comes or
// the server goes, is recorded too, as is a script given for a connection
// that never came; when the server goes, the current test fails with every
// failure recorded (unless it has failed already).
//
// A script that expects no CAPA plays a server of RFC 1939 alone: a CAPA
// from the client is answered "-ERR" by the server itself, wherever it
// comes, and is not among ReceivedLines (CapaAnswered counts them).
class CScriptedServer : public QObject
{
    Q_OBJECT
public:
    struct Step {
        enum class Kind { Send, Expect, Pause, Close, Stall, Flood };
        Kind kind = Kind::Send;
        QByteArray data;   // Send: the bytes; Expect: the line without CR LF; Flood: the pattern
        int chunkSize = 0; // Send: pieces of this many bytes, 0 for one piece
        int milliseconds = 0;
        qint64 total = 0; // Flood: how many bytes in all
    };
    using Script = QList<Step>;

    static Step Send(const QByteArray &data, int chunkSize = 0) { return {Step::Kind::Send, data, chunkSize, 0}; }
    static Step Expect(const QByteArray &line) { return {Step::Kind::Expect, line, 0, 0}; }
    static Step Pause(int milliseconds) { return {Step::Kind::Pause, {}, 0, milliseconds}; }
    static Step Close() { return {Step::Kind::Close, {}, 0, 0}; }
    // Holds the connection open and says nothing more.
    static Step Stall() { return {Step::Kind::Stall, {}, 0, 0}; }
    // The pattern over and over, total bytes in all, written as fast as the
    // client reads, while it stays connected. For lines and messages that
    // never end.
    static Step Flood(const QByteArray &pattern, qint64 total) { return {Step::Kind::Flood, pattern, 0, 0, total}; }

    // Greeting, USER, PASS, STAT with the count, every RETR with its message
    // (dot-stuffed and terminated here), QUIT and its reply.
    static Script Mailbox(const QList<QByteArray> &messages, const QByteArray &user = "ann",
                          const QByteArray &password = "secret", int chunkSize = 0);
    // A message as it goes on the wire: dot-stuffed, with its terminator.
    static QByteArray OnTheWire(const QByteArray &message);

    explicit CScriptedServer(QObject *parent = nullptr);
    ~CScriptedServer() override;

    [[nodiscard]] bool Listen();
    [[nodiscard]] quint16 Port() const { return mServer.serverPort(); }
    void SetScripts(const QList<Script> &scripts) { mScripts = scripts; }
    void SetScript(const Script &script) { mScripts = {script}; }

    [[nodiscard]] int Connections() const { return mConnections; }
    // Every line the client sent, over all connections, without CR LF, but
    // the CAPA lines the server answered by itself.
    [[nodiscard]] const QList<QByteArray> &ReceivedLines() const { return mReceived; }
    [[nodiscard]] int CapaAnswered() const { return mCapaAnswered; }
    // The failures recorded so far, and the expected lines of the current
    // connection that have not come yet.
    [[nodiscard]] QStringList Failures() const;
    // True when the current connection's script has run to its end.
    [[nodiscard]] bool ScriptDone() const { return mDone; }
    // True while a client is connected (until the server sees it go).
    [[nodiscard]] bool ClientConnected() const
    {
        return mClient && mClient->state() == QAbstractSocket::ConnectedState;
    }

private:
    void OnNewConnection();
    void Run();
    void OnReadyRead();
    void OnBytesWritten();
    // Answers the CAPA lines at the start of the input, for a script that
    // expects none.
    void AnswerCapa();
    // The expected lines of the current script that have not come.
    [[nodiscard]] QStringList Unmet() const;
    // Complete lines that no step expects.
    void TakeUnexpectedLines(const char *where);

    QTcpServer mServer;
    QPointer<QTcpSocket> mClient;
    QList<Script> mScripts;
    Script mScript;
    qsizetype mStep = 0;
    // How much of the current Send or Flood step has been written.
    qint64 mWritten = 0;
    QByteArray mInput;
    QList<QByteArray> mReceived;
    QStringList mFailures;
    int mConnections = 0;
    int mCapaAnswered = 0;
    bool mAnswersCapa = true;
    bool mWaitingForLine = false;
    bool mDone = false;
    bool mRunning = false;
};
